# Cross build for 64-bit Windows with Debian's mingw-w64 GCC (`make wheel-windows`).
# The Python headers and import library are given on the command line:
# -DPython_INCLUDE_DIR (headers with cmake/windows/pyconfig.h) and
# -DPython_LIBRARY (libpythonXY.a made from pythonXY.dll).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(BRINDLE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRINDLE_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${BRINDLE_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${BRINDLE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BRINDLE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The C++ runtime and GCC's support library linked in, so the modules need no
# DLL beyond the interpreter's and the system's.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -s")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -s")

# Reproducible: no link time stamp in the PE header, and source paths relative
# to the checkout, so the same commit gives the same bytes wherever it is built.
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")
string(APPEND CMAKE_MODULE_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")
set(CMAKE_CXX_FLAGS_INIT "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
