"""Run at every start of the test interpreter under wine 8.0 (test set-up
only: tools/windows.py copies it beside python.exe; never shipped)."""

import _winapi

# wine 8.0 has no kernel32.CopyFile2, which shutil.copyfile uses when _winapi
# offers it; without it shutil copies the bytes itself.
if hasattr(_winapi, "CopyFile2"):
    del _winapi.CopyFile2


def _under_wine_8() -> bool:
    """The workarounds below are for wine 8.0's gaps, nothing else."""
    import ctypes

    ntdll = ctypes.WinDLL("ntdll")
    if not hasattr(ntdll, "wine_get_version"):
        return False
    ntdll.wine_get_version.restype = ctypes.c_char_p
    return ntdll.wine_get_version().startswith(b"8.")


def _give_ucrtbase_its_complex_parts() -> None:
    """wine 8.0's ucrtbase exports crealf, cimagf, creal, cimag and cpow as
    stubs that abort the process; numpy 2 (the only numpy for CPython 3.13)
    calls the first four, and every numpy calls cpow for a complex power with
    a whole exponent of 100 or more. Their export entries are pointed at code
    written into a page just above the DLL (an export entry is an offset from
    the DLL's base): two instructions each for the parts, and for cpow a jump
    to the one in wine_cpow.dll (tools/wine/cpow.c), beside python.exe."""
    import ctypes
    import os
    import struct
    import sys

    if not _under_wine_8():
        return
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.VirtualAlloc.restype = ctypes.c_void_p
    kernel32.VirtualAlloc.argtypes = [
        ctypes.c_void_p,
        ctypes.c_size_t,
        ctypes.c_ulong,
        ctypes.c_ulong,
    ]
    kernel32.VirtualProtect.argtypes = [
        ctypes.c_void_p,
        ctypes.c_size_t,
        ctypes.c_ulong,
        ctypes.POINTER(ctypes.c_ulong),
    ]
    base = ctypes.WinDLL("ucrtbase")._handle

    def u32(address):
        return struct.unpack("<I", ctypes.string_at(address, 4))[0]

    nt = base + u32(base + 0x3C)
    size_of_image = u32(nt + 24 + 56)
    exports = base + u32(nt + 24 + 112)  # PE32+: the first data directory
    count, functions, names, ordinals = struct.unpack("<4I", ctypes.string_at(exports + 24, 16))
    # The Win64 ABI passes the 8-byte _Fcomplex in rcx and returns a float in xmm0.
    code = {
        b"crealf": bytes.fromhex("660f6ec1c3"),  # movd xmm0, ecx; ret
        b"cimagf": bytes.fromhex("48c1e920660f6ec1c3"),  # shr rcx, 32; movd xmm0, ecx; ret
        # The 16-byte _Dcomplex comes by reference in rcx; the double goes back in xmm0.
        b"creal": bytes.fromhex("f20f1001c3"),  # movsd xmm0, [rcx]; ret
        b"cimag": bytes.fromhex("f20f104108c3"),  # movsd xmm0, [rcx + 8]; ret
    }
    stand_in = os.path.join(os.path.dirname(sys.executable), "wine_cpow.dll")
    if os.path.exists(stand_in):
        cpow = ctypes.cast(ctypes.CDLL(stand_in).stand_in_cpow, ctypes.c_void_p).value
        code[b"cpow"] = b"\x48\xb8" + struct.pack("<Q", cpow) + b"\xff\xe0"  # movabs rax; jmp rax
    page = None
    for step in range(1, 4096):
        hint = (base + size_of_image + step * 0x10000) & ~0xFFFF
        page = kernel32.VirtualAlloc(hint, 0x1000, 0x3000, 0x40)  # commit+reserve, rwx
        if page:
            break
    if not page or page - base >= 1 << 32:
        return
    offset = 0
    for i in range(count):
        name = ctypes.string_at(base + u32(base + names + 4 * i))
        if name not in code:
            continue
        ordinal = struct.unpack("<H", ctypes.string_at(base + ordinals + 2 * i, 2))[0]
        entry = base + functions + 4 * ordinal
        ctypes.memmove(page + offset, code[name], len(code[name]))
        old = ctypes.c_ulong()
        kernel32.VirtualProtect(entry, 4, 0x04, ctypes.byref(old))  # read-write
        ctypes.memmove(entry, struct.pack("<I", page + offset - base), 4)
        kernel32.VirtualProtect(entry, 4, old.value, ctypes.byref(old))
        offset += 16


_give_ucrtbase_its_complex_parts()


def _let_locking_say_why_it_failed() -> None:
    """wine 8.0's _locking fails without setting errno, so msvcrt.locking
    raises OSError with whatever errno held before (0 in a fresh thread), where
    Windows gives EACCES for a region another process holds (EDEADLOCK once
    LK_LOCK has given up). The wrapper clears errno first and, should the call
    fail with it still clear, raises what Windows would."""
    import ctypes
    import errno
    import msvcrt
    import os

    if not _under_wine_8():
        return
    errno_of_thread = ctypes.CDLL("ucrtbase")._errno
    errno_of_thread.restype = ctypes.POINTER(ctypes.c_int)
    locking = msvcrt.locking

    def locking_that_sets_errno(fd, mode, nbytes, /):
        errno_of_thread().contents.value = 0
        try:
            return locking(fd, mode, nbytes)
        except OSError as e:
            if e.errno != 0:
                raise
            code = errno.EDEADLOCK if mode in (msvcrt.LK_LOCK, msvcrt.LK_RLCK) else errno.EACCES
            raise OSError(code, os.strerror(code)) from None

    msvcrt.locking = locking_that_sets_errno


_let_locking_say_why_it_failed()
