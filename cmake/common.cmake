# The compiler and interpreter settings of every extension module of the
# project: the plug-in's (../CMakeLists.txt) and the paper table's engine
# (../papertable-dist/CMakeLists.txt). Included right after project().

# The checkout's root, where the shared sources are.
get_filename_component(BRINDLE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)

find_package(Python 3.12 REQUIRED COMPONENTS Interpreter Development.Module)

# A cross build for Windows (cmake/mingw-w64-x86_64.cmake) gets no extension
# suffix from FindPython; the 64-bit Windows interpreter's is cpXY-win_amd64.
if(CMAKE_CROSSCOMPILING AND WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8 AND NOT Python_SOABI)
  set(Python_SOABI "cp${Python_VERSION_MAJOR}${Python_VERSION_MINOR}-win_amd64")
endif()

# A cross build links the interpreter's import library by name from the build
# folder: ld's Windows script orders the import tables by each library's path,
# so an absolute one would make the modules' bytes depend on where the checkout is.
if(CMAKE_CROSSCOMPILING AND WIN32 AND NOT MSVC)
  get_filename_component(BRINDLE_PYTHON_IMPLIB "${Python_LIBRARY}" NAME)
  configure_file("${Python_LIBRARY}" "${CMAKE_BINARY_DIR}/${BRINDLE_PYTHON_IMPLIB}" COPYONLY)
  string(REGEX REPLACE "^lib(.*)\\.a$" "\\1" BRINDLE_PYTHON_IMPLIB "${BRINDLE_PYTHON_IMPLIB}")
endif()
function(brindle_link_python target)
  if(DEFINED BRINDLE_PYTHON_IMPLIB)
    set_property(TARGET ${target} PROPERTY LINK_LIBRARIES "")
    target_include_directories(${target} PRIVATE ${Python_INCLUDE_DIRS})
    target_link_options(${target} PRIVATE -L.)
    target_link_libraries(${target} PRIVATE ${BRINDLE_PYTHON_IMPLIB})
  endif()
endfunction()

# The static C runtime: the modules are copied into hosts that may lack the
# C++ runtime DLL (msvcp140.dll). Set before any target is created.
set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")

if(MSVC)
  set(BRINDLE_WARNINGS /W4 /permissive- /fp:precise)
else()
  # Contraction into FMA would change the exact two-product used by the rounding.
  set(BRINDLE_WARNINGS -Wall -Wextra -Wpedantic -ffp-contract=off)
endif()

# Test builds only: every target below is compiled with AddressSanitizer and
# UndefinedBehaviorSanitizer, and undefined behaviour aborts at once. The ASan
# runtime must be preloaded into the interpreter (`make test-sanitize`).
option(BRINDLE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(BRINDLE_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "BRINDLE_SANITIZE needs GCC or Clang")
  endif()
  set(BRINDLE_SANITIZERS -fsanitize=address,undefined,float-cast-overflow)
  add_compile_options(${BRINDLE_SANITIZERS} -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(${BRINDLE_SANITIZERS})
endif()

# Test builds only: the recursion guard that interpreters without a count of
# C levels on the thread state get (3.14 on), forced on older ones, so that
# the tests run it where that interpreter is not at hand (`make test-guard`).
option(BRINDLE_PUBLIC_RECURSION_GUARD
       "Guard calls with Py_EnterRecursiveCall alone, as on interpreters from 3.14" OFF)
if(BRINDLE_PUBLIC_RECURSION_GUARD)
  add_compile_definitions(PYXX_PUBLIC_RECURSION_GUARD=1)
endif()

# The odds engine of the paper table: the strategy's stake progression over
# whole sessions, on worker threads.
function(brindle_add_odds_module)
  find_package(Threads REQUIRED)
  python_add_library(_brindle_odds MODULE WITH_SOABI
    ${BRINDLE_ROOT}/src/odds/module.cpp ${BRINDLE_ROOT}/src/odds/monte_carlo.cpp
    ${BRINDLE_ROOT}/src/odds/floor.cpp ${BRINDLE_ROOT}/src/odds/convolution.cpp
    ${BRINDLE_ROOT}/src/odds/exact.cpp ${BRINDLE_ROOT}/src/odds/steps.cpp
    ${BRINDLE_ROOT}/src/odds/live_module.cpp ${BRINDLE_ROOT}/src/odds/live_search.cpp
    ${BRINDLE_ROOT}/src/odds/source_files.cpp)
  target_compile_options(_brindle_odds PRIVATE ${BRINDLE_WARNINGS})
  brindle_link_python(_brindle_odds)
  target_link_libraries(_brindle_odds PRIVATE Threads::Threads)
endfunction()
