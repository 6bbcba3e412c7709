// The back-off of a peer that leaves a synchronous request unanswered: each time-out doubles the
// rest before the next try (up to MSG_BACKOFF_MAX_MS), an answer ends it.
#pragma once

#include <cstdint>

// Longest rest between two tries of a peer that never answers.
inline constexpr uint32_t MSG_BACKOFF_MAX_MS = 60000;

struct msg_backoff {
    uint32_t step_ms;  // the current rest; 0 while the peer answers
    int64_t until_ms;  // monotonic time before which no request is tried
};

// After a time-out: the rest doubles, from first_ms, up to MSG_BACKOFF_MAX_MS. Returns it.
inline uint32_t msg_backoff_failed(msg_backoff *b, int64_t now_ms, uint32_t first_ms)
{
    uint32_t step = b->step_ms == 0 ? first_ms : b->step_ms * 2;
    b->step_ms = step < MSG_BACKOFF_MAX_MS ? step : MSG_BACKOFF_MAX_MS;
    b->until_ms = now_ms + b->step_ms;
    return b->step_ms;
}

// An answer came: the next failure starts again from the first rest.
inline void msg_backoff_answered(msg_backoff *b)
{
    b->step_ms = 0;
    b->until_ms = 0;
}

// True while a request must not be tried (it fails at once instead of waiting).
inline bool msg_backoff_resting(const msg_backoff *b, int64_t now_ms)
{
    return b->step_ms != 0 && now_ms < b->until_ms;
}
