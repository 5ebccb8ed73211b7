/* The probe library's two calls: its own inet_aton, and the file that name bound to. */
#ifndef PROBE_H
#define PROBE_H

int probe_inet_aton(const char *text, unsigned char out[4]);
const char *probe_inet_aton_library(void);

#endif
