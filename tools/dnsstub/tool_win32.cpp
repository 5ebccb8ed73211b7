#include "tool_platform.h"

#include <cstdio>
#include <cstdlib>
#include <io.h>

const char *system_resolv_conf() { return nullptr; }

void set_environment(const char *name, const std::string &value) { _putenv_s(name, value.c_str()); }

// The C runtime of Windows buffers fully when asked for line buffering.
void order_standard_streams() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

bool stderr_is_terminal() { return _isatty(2) != 0; }
