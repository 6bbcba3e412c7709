// Core: hardware management's files: the board's console baud-rate file.
#pragma once

// Writes rate (the whole file, no newline) to the board's baud-rate file, made 0644 when missing.
// False when it cannot be opened, written whole or closed.
bool pal_hw_baudrate_write(const char *rate);
