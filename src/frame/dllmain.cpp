// The DLL entry point. Loading sets up nothing: every static starts at its initial value,
// Winsock is started by res_init and a thread's storage is made at its first lookup.
// What the threads' lookups took is given back by the library's TLS callback
// (platform/win32.cpp), which a host linking the static library runs as well.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
