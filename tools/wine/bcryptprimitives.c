/* Test set-up only (never shipped): wine 8.0 has no bcryptprimitives.dll,
   whose ProcessPrng the Rust standard library calls for random bytes (mypy's
   ast_serialize needs it). This stand-in, placed beside the test interpreter,
   draws them from advapi32's RtlGenRandom. */
#include <windows.h>

BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T length) {
    while (length > 0) {
        ULONG chunk = length > 0x10000000 ? 0x10000000 : (ULONG)length;
        if (!SystemFunction036(data, chunk)) {
            return FALSE;
        }
        data += chunk;
        length -= chunk;
    }
    return TRUE;
}
