// Placeholder until the host lookup lands.
#include "dnsstub.h"
#include "platform/platform.h"

extern "C" DNSSTUB_API dnsstub_hostent *DNSSTUB_CALL gethostbyname_nt(const char *) {
    os_set_error_wsa(WSAHOST_NOT_FOUND);
    return nullptr;
}
