// Configuration text buffer: configuration writers build their running-configuration text
// line by line here, then hand every line to the session's output function.
#pragma once

#include <cstdint>

struct vector;

// printf-like output of a session: (output argument, format, ...) -> length or negative.
using cfgbuf_output_fn = int (*)(void *arg, const char *format, ...);

struct cfgbuf {
    vector *lines;      // heap strings, in order
    uint32_t open_len;  // length of the last line while it does not end with "\n", else 0
    uint32_t cur;       // vector index of the open line
};

// Empties and returns buf, or allocates a new buffer when buf is NULL.
cfgbuf *cfgbuf_new(cfgbuf *buf);
// Frees every line; no line is open afterwards.
void cfgbuf_reset(cfgbuf *buf);
// Formats at most 511 characters; appends them to the open line or starts a new one. The line
// stays open while the text added last does not end in "\n". Lines have no length cap.
void cfgbuf_printf(cfgbuf *buf, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Calls out(arg, "%s", line) for every line in order and frees it.
void cfgbuf_flush(cfgbuf *buf, cfgbuf_output_fn out, void *arg);
// Frees the vector and the record, not the lines.
void cfgbuf_free(cfgbuf *buf);
// Frees the lines, the vector and the record.
void cfgbuf_destroy(cfgbuf *buf);
