/* A C89 host of the installed report header: one lookup, then the cause and each
 * attempt's outcome as the report gives them. */
#include <dnsstub.h>
#include <dnsstub_report.h>

#include <stdio.h>

int main(int argc, char **argv) {
    dnsstub_report report;
    struct in_addr server;
    int i;
    if (argc != 3 || res_init() != 0 || !inet_aton(argv[2], &server) ||
        res_addnameserver(&server) != 0)
        return 2;
    res_config(1, 1);
    gethostbyname_nt(argv[1]);
    if (dnsstub_lookup_report(&report, sizeof report) != sizeof report) return 1;
    printf("cause %s %d\n", dnsstub_cause_word(report.cause), report.code);
    for (i = 0; i < report.attempt_count; ++i)
        printf("  %s %s\n", dnsstub_outcome_word(report.attempts[i].outcome),
               report.attempts[i].rcode >= 0 ? dnsstub_rcode_name(report.attempts[i].rcode) : "-");
    return 0;
}
