/* A host DLL that links the static library and looks one numeric name up; built with
 * HOST_OWN_DLLMAIN it has an entry point of its own, as most DLLs have. */
#include "dnsstub.h"

#include <windows.h>

#ifdef HOST_OWN_DLLMAIN
static LONG attached;

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) InterlockedIncrement(&attached);
    return TRUE;
}
#endif

__declspec(dllexport) int host_lookup(void) {
    struct hostent *h = gethostbyname_nt("10.0.0.1");
    return h != NULL && h->h_length == 4 ? 0 : WSAGetLastError();
}
