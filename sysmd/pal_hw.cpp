// Hardware management's files: the board's console baud-rate file.
#include "sysmd/pal_hw.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/file_read.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_root.h"

// Overwrites the baud-rate file in place with a single write, so a short count is a failure and is
// not retried.
bool pal_hw_baudrate_write(const char *rate)
{
    std::string path = pal_sysroot(SYSMD_BAUDRATE_BOARD_FILE);
    int fd = pal_file_open_regular(AT_FDCWD, path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    // Runs even when the open failed, so rate must never be null.
    size_t len = strlen(rate);
    bool ok = fd >= 0 && write(fd, rate, len) == static_cast<ssize_t>(len);
    if (fd >= 0 && close(fd) != 0) ok = false;
    return ok;
}
