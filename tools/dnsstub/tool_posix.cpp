#include "tool_platform.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

const char *system_resolv_conf() { return "/etc/resolv.conf"; }

void set_environment(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

void order_standard_streams() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }
