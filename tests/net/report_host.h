/* The C89 host's two readers of the lookup report (report_host.c). */
#ifndef REPORT_HOST_H
#define REPORT_HOST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "CAUSE CODE SOURCE" and each attempt as " udp:OUTCOME:RCODE", then " kept N" and the
 * limits that dropped addresses; 0, or -1 when the copy or its zeroed rows are wrong. */
int report_host_read(char *out, size_t size);

/* The same lookup read as a host built with a smaller struct: 0 when it got exactly its
 * prefix, equal to the whole report's, and nothing past it. */
int report_host_read_older(int *cause, int *code, int *search_cause);

#ifdef __cplusplus
}
#endif

#endif
