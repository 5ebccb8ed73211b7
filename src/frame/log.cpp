// The event-log reporter and the trace call.
#include "frame/frame.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace dnsstub {

namespace {

// Counts characters already placed, so the last step of the copy loop can start at 251 and add 23,
// reaching 274.
constexpr int TEMPLATE_TAKE = 252;
constexpr int EXPANSION_SIZE = 52;
constexpr int EXPANSION_LONGEST = 23; // "error code = 4294967295"
// Room past the 252-character mark for one whole expansion or pair, so a template is
// never cut inside either.
constexpr int TEMPLATE_SIZE = 256 + EXPANSION_LONGEST + 1;
static_assert(TEMPLATE_TAKE + EXPANSION_LONGEST < TEMPLATE_SIZE);
constexpr int RECORD_SIZE = 1028;
constexpr const char *MODULE_PATH = ".\\log";
constexpr const char *EVENT_SOURCE = "DNS";

// The top two bits carry the severity as in Windows event identifiers: 3 for error, 2 for warning,
// 1 for information.
constexpr std::uint32_t ERROR_EVENT_ID = 0xC0000001;
constexpr std::uint32_t WARNING_EVENT_ID = 0x80000002;
constexpr std::uint32_t INFO_EVENT_ID = 0x40000003;

enum class event_kind { error, warning, info };

// Indexed by priority, 0 to 7. Only 4 gives a warning; 5, which the answer parser passes, is
// reported as information.
constexpr event_kind priority_events[8] = {
    event_kind::error,   event_kind::error, event_kind::error, event_kind::error,
    event_kind::warning, event_kind::info,  event_kind::info,  event_kind::info,
};

void trace_vprint(std::FILE *stream, const char *format, va_list args) {
    os_error_guard keep;
    os_sigpipe_hold quiet;
    std::vfprintf(stream, format, args);
}

// Reads the error code itself, so it must be called straight after the failing call, before
// anything can replace that code.
void report_failure(const char *call, int line) {
    os_sigpipe_hold quiet;
    std::printf("%s: Error %d from %s     on line %d\n", MODULE_PATH, os_get_error(), call, line);
}

// Registers the source, reports and deregisters: nothing is kept between reports.
void report_event(std::uint16_t type, int register_line, int report_line, std::uint32_t id,
                  int count, const char **strings) {
    os_event_source source = os_event_register(EVENT_SOURCE);
    // A failed registration does not end the report: the calls below still run with the null
    // source, so one event can print two failure lines.
    if (source == nullptr) report_failure("RegisterEventSource", register_line);
    if (!os_event_report(source, type, id, count, strings))
        report_failure("ReportEvent", report_line);
    os_event_deregister(source);
}

void report_error_event(std::uint32_t id, int count, const char **strings) {
    // The two numbers are fixed text for the failure lines, register first and report second; they
    // do not follow the lines of this file.
    report_event(OS_EVENT_ERROR, 145, 157, id, count, strings);
}

void report_warning_event(std::uint32_t id, int count, const char **strings) {
    report_event(OS_EVENT_WARNING, 120, 132, id, count, strings);
}

void report_info_event(std::uint32_t id, int count, const char **strings) {
    report_event(OS_EVENT_INFORMATION, 95, 107, id, count, strings);
}

// The caller's format with %m expanded, cut at its first newline and after 252
// characters; a lone percent at the end is dropped rather than left to vsnprintf.
void build_template(const char *format, char (&out)[TEMPLATE_SIZE]) {
    int placed = 0;
    const char *p = format;
    while (*p != '\0' && *p != '\n' && placed < TEMPLATE_TAKE) {
        if (*p != '%') {
            out[placed++] = *p++;
            continue;
        }
        if (p[1] == '\0' || p[1] == '\n') break;
        if (p[1] == 'm') {
            char expansion[EXPANSION_SIZE];
            // The code is read anew for each %m and before the flush below. Error 5 gives "error
            // code = 5", so n is 14; the text holds no percent sign that the later vsnprintf could
            // take for a conversion.
            int n = std::snprintf(expansion, sizeof expansion, "error code = %u",
                                  static_cast<unsigned>(os_get_error()));
            {
                os_sigpipe_hold quiet;
                std::fflush(stdout);
            }
            for (int i = 0; i < n; ++i)
                out[placed++] = expansion[i];
        } else {
            // Both characters are copied together so that an escaped percent stays whole: in "%%m"
            // the pair is taken first and the m is then plain text, not an expansion.
            out[placed++] = p[0];
            out[placed++] = p[1];
        }
        p += 2;
    }
    out[placed] = '\0';
}

} // namespace

void log_message(int priority, const char *format, ...) {
    char tmpl[TEMPLATE_SIZE];
    // Comes before the other work because %m reads the current error code; a caller that wants a
    // particular code sets it just before the call.
    build_template(format, tmpl);
    char record[RECORD_SIZE];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1027 characters and a NUL.
    std::vsnprintf(record, sizeof record, tmpl, args);
    va_end(args);
    // Keeps the table index within its eight entries; any other priority is dropped without an
    // event, though its text has already been built.
    if (priority < 0 || priority > 7) return;
    const char *strings[1] = {record};
    switch (priority_events[priority]) {
    case event_kind::error:
        report_error_event(ERROR_EVENT_ID, 1, strings);
        break;
    case event_kind::warning:
        report_warning_event(WARNING_EVENT_ID, 1, strings);
        break;
    case event_kind::info:
        report_info_event(INFO_EVENT_ID, 1, strings);
        break;
    }
}

void trace_print(const lookup_context &cx, const char *format, ...) {
    if (!trace_on(cx)) return;
    va_list args;
    va_start(args, format);
    trace_vprint(stdout, format, args);
    va_end(args);
}

void trace_print_to(const lookup_context &cx, std::FILE *stream, const char *format, ...) {
    if (!trace_on(cx)) return;
    va_list args;
    va_start(args, format);
    trace_vprint(stream, format, args);
    va_end(args);
}

// Has no context to ask whether tracing is on, so the caller decides that first, as the options
// walk does with its debug flag.
void trace_write(const char *format, ...) {
    va_list args;
    va_start(args, format);
    trace_vprint(stdout, format, args);
    va_end(args);
}

} // namespace dnsstub
