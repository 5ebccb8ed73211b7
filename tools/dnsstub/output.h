// Standard output, with every write and flush checked: a full disk or a reader gone
// (SIGPIPE ignored) must not pass for success.
#pragma once

#include <string>

// Writes `text` to standard output unless a write has failed before; false once one has.
bool put_output(const std::string &text);

// Flushes standard output; false once any write or flush has failed, the library's own
// trace lines included.
bool flush_output();

// Whether a write or flush failed, and why.
bool output_failed();
const std::string &output_error();
