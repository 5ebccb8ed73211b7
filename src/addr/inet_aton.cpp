// Placeholder until inet_aton lands.
#include "dnsstub.h"

extern "C" DNSSTUB_API int DNSSTUB_CALL inet_aton(const char *, struct in_addr *) { return 0; }
