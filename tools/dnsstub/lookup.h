// One name looked up: the host entry and the library's report of the lookup, copied out
// before the thread's next lookup overwrites them.
#pragma once

#include "dnsstub_report.h"

#include <string>
#include <vector>

struct lookup_result {
    std::string query;
    int code = 0;
    std::string name;
    std::vector<std::string> aliases;
    int family = 0;
    int length = 0;
    int asked_family = 0; // -b: the family this half looked for (JSON's family of a failure)
    std::vector<std::string> addresses;
    double elapsed_ms = 0;
    dnsstub_report report{};
};

lookup_result look_up(const char *name);
