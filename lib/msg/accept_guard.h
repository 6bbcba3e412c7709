// What the listeners of the message server and the show socket share about accept() failures:
// which ones repeat until something else changes, and how long a listener rests after one.
#pragma once

#include <cerrno>
#include <cstdint>

// A listener whose accept() failed for lack of descriptors or memory stops watching its socket
// for this long: the pending connection would make select() report it ready at once again.
inline constexpr int32_t ACCEPT_PAUSE_USEC = 100000;

// Failures that the next accept() would repeat at once (descriptor limits, kernel memory).
inline bool accept_error_repeats(int err)
{
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}
