/* pyconfig.h for building extension modules for the official 64-bit Windows
   CPython with a GCC cross compiler (cmake/mingw-w64-x86_64.cmake). Only the
   facts of the target that the public headers read are set here: 64-bit
   Windows is LLP64 (long stays 32 bits, wchar_t is 16 bits), and the
   interpreter lives in pythonXY.dll, whose API the modules import. */
#ifndef Py_CONFIG_H
#define Py_CONFIG_H

#if !defined(_WIN64)
#error "this pyconfig.h is for 64-bit Windows targets only"
#endif

#define MS_WIN32
#define MS_WIN64
#define MS_WINDOWS
#define NT_THREADS
#define WITH_THREAD
#define PLATFORM "win32"

/* The interpreter is a DLL: its functions and data are dllimport. */
#define Py_ENABLE_SHARED 1
#define MS_COREDLL 1
#define HAVE_DECLSPEC_DLL

/* Type sizes and alignments. */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_WCHAR_T 2
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF_HKEY 8
/* The interpreter's pid_t is an int (MSVC has none of its own). */
#define SIZEOF_PID_T SIZEOF_INT
#define ALIGNOF_SIZE_T 8
/* The allocator was built with MSVC, whose max_align_t is a double. */
#define ALIGNOF_MAX_ALIGN_T 8

/* Py_ssize_t: the signed type of size_t's width (64 bits, not long). */
typedef long long Py_ssize_t;
#define HAVE_PY_SSIZE_T 1
#define PY_SSIZE_T_MAX 0x7fffffffffffffffLL

#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1
#define HAVE_WCHAR_H 1
#define WITH_DOC_STRINGS 1
#define WITH_PYMALLOC 1

#endif /* Py_CONFIG_H */
