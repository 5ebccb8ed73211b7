/* A C89 host of the lookup report: it reads the report through the public headers alone,
 * as a program built against the installed library does, and tells what it read as one
 * line of text for the test to compare. */
#include <dnsstub.h>
#include <dnsstub_report.h>

#include <stdio.h>
#include <string.h>

#include "report_host.h"

static void append(char *out, size_t size, const char *text) {
    size_t used = strlen(out);
    if (used + 1 < size) {
        strncpy(out + used, text, size - used - 1);
        out[size - 1] = '\0';
    }
}

int report_host_read(char *out, size_t size) {
    dnsstub_report report;
    char part[96];
    int i;
    memset(&report, 0xA5, sizeof report);
    if (dnsstub_lookup_report(&report, sizeof report) != sizeof report) return -1;
    if (report.size != sizeof report) return -1;
    out[0] = '\0';
    sprintf(part, "%s %d %s", dnsstub_cause_word(report.cause), report.code,
            dnsstub_source_word(report.source));
    append(out, size, part);
    for (i = 0; i < report.attempt_count && i < DNSSTUB_REPORT_ATTEMPTS; ++i) {
        const dnsstub_report_attempt *a = &report.attempts[i];
        const char *rcode = a->rcode >= 0 ? dnsstub_rcode_name(a->rcode) : "-";
        sprintf(part, " %s:%s:%s:%s", a->tcp ? "tcp" : "udp", a->query_type_name,
                dnsstub_outcome_word(a->outcome), rcode != NULL ? rcode : "?");
        append(out, size, part);
        if (a->outcome == DNSSTUB_OUTCOME_UNDERSIZED) {
            sprintf(part, "(%d)", a->size);
            append(out, size, part);
        }
    }
    if (report.source == DNSSTUB_SOURCE_DNS || report.dropped_by != 0) {
        sprintf(part, " kept %d", report.addresses_kept);
        append(out, size, part);
        if (report.dropped_by & DNSSTUB_DROPPED_ENTRY_SLOTS) append(out, size, " slots");
        if (report.dropped_by & DNSSTUB_DROPPED_ENTRY_TEXT) append(out, size, " text");
        if (report.dropped_by & DNSSTUB_DROPPED_REPLY_BUFFER) append(out, size, " reply");
    }
    /* Rows past the counts are zeroed, whatever earlier lookups left in them. */
    for (i = report.attempt_count; i < DNSSTUB_REPORT_ATTEMPTS; ++i)
        if (report.attempts[i].outcome != 0 || report.attempts[i].port != 0) return -1;
    for (i = report.search_count; i < DNSSTUB_REPORT_SEARCHES; ++i)
        if (report.searches[i].query_type != 0 || report.searches[i].cause != 0) return -1;
    return 0;
}

/* The report as a host built before the attempts were added saw it: a struct that ends
 * after the searches. */
struct older_report {
    unsigned int size;
    int code;
    int cause;
    int source;
    int server_count;
    int through_alias;
    int addresses_found;
    int addresses_kept;
    int dropped_by;
    int search_count;
    int attempt_count;
    int attempts_dropped;
    dnsstub_report_search searches[DNSSTUB_REPORT_SEARCHES];
};

int report_host_read_older(int *cause, int *code, int *search_cause) {
    struct {
        struct older_report report;
        unsigned char after[64];
    } buffer;
    dnsstub_report whole;
    size_t i;
    memset(&buffer, 0xA5, sizeof buffer);
    if (dnsstub_lookup_report((dnsstub_report *)(void *)&buffer.report, sizeof buffer.report) !=
        sizeof buffer.report)
        return -1;
    if (buffer.report.size != sizeof buffer.report) return -1;
    for (i = 0; i < sizeof buffer.after; ++i)
        if (buffer.after[i] != 0xA5) return -1;
    /* The prefix holds what the whole report holds. */
    if (dnsstub_lookup_report(&whole, sizeof whole) != sizeof whole) return -1;
    if (memcmp((const char *)&whole + sizeof whole.size,
               (const char *)&buffer.report + sizeof whole.size,
               sizeof buffer.report - sizeof whole.size) != 0)
        return -1;
    /* Too small for even the size field: nothing is written. */
    if (dnsstub_lookup_report(&whole, sizeof whole.size - 1) != 0) return -1;
    if (dnsstub_lookup_report(NULL, sizeof whole) != 0) return -1;
    *cause = buffer.report.cause;
    *code = buffer.report.code;
    *search_cause = buffer.report.search_count > 0
                        ? buffer.report.searches[buffer.report.search_count - 1].cause
                        : -1;
    return 0;
}
