// A C++ host whose own global functions and variables have the signatures of the
// library's internal ones: the static archive must link beside them.
#include <dnsstub.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

int resolver_settings[64];
int last_answer_authoritative = 7;

void log_message(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    resolver_settings[0] = priority + static_cast<int>(std::strlen(format));
    va_end(args);
}

void trace_print(const char *format, ...) {
    resolver_settings[1] = static_cast<int>(std::strlen(format));
}

int main() {
    log_message(1, "x");
    trace_print("yz");
    dnsstub_hostent *entry = gethostbyname_nt("192.0.2.1");
    if (entry == nullptr || std::strcmp(entry->h_name, "192.0.2.1") != 0) return 1;
    std::printf("c++ host %d %d\n", resolver_settings[0] + resolver_settings[1],
                last_answer_authoritative);
    return 0;
}
