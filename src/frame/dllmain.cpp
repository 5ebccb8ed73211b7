// The DLL entry point. Loading and unloading set up and tear down nothing: every static
// starts at its initial value and Winsock is started by res_init.
#include "platform/platform.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
