// The DLL entry point. Loading sets up nothing: every static starts at its initial value,
// Winsock is started by res_init and a thread's storage is made at its first lookup.
// What the threads' lookups took is given back as they end and as the DLL is unloaded.
#include "platform/platform.h"

#include <windows.h>

namespace dnsstub {

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_THREAD_DETACH:
        os_thread_block_release();
        break;
    case DLL_PROCESS_DETACH:
        // A process on its way out (reserved set) has stopped its other threads where they
        // stood, perhaps inside the heap: its memory goes with it untouched.
        if (reserved == nullptr) os_thread_blocks_release_all();
        break;
    default:
        break;
    }
    return TRUE;
}

} // namespace dnsstub
