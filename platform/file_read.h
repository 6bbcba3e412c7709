// Reading a regular file whole, with its permission bits (what a rewrite keeps).
#pragma once

#include <sys/types.h>

#include <string>

// The text and mode of the regular file at abs_path (resolved under the system root). 0, or -1
// when it cannot be opened or read or is not a regular file.
int pal_file_read_regular(const char *abs_path, std::string *text, mode_t *mode);
