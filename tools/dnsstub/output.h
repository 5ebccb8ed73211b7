// Standard output, with every write and flush checked: a full disk or a reader gone
// (SIGPIPE ignored) must not pass for success.
#pragma once

#include <cstdio>
#include <string>

// Sends what follows to `stream` (what standard output was, once the library's trace was
// pointed at standard error) instead of standard output.
void set_output_stream(std::FILE *stream);

// Writes `text` to standard output unless a write has failed before; false once one has.
bool put_output(const std::string &text);

// Flushes standard output; false once any write or flush has failed, the library's own
// trace lines included.
bool flush_output();

// The last flush: false, with one line on standard error saying why, when anything
// written to standard output was lost.
bool finish_output();

bool output_failed();
