// Whether the calling thread has stack left for one more call of an exported
// function. The interpreter's recursion check counts levels, and a count that
// fits a 1 MiB stack overflows a thread started with less: the platform knows
// the thread's real bounds, read once per thread.
#pragma once

#include "ref.hpp"  // Python.h, which brings the platform's thread API on POSIX

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace pyxx {

#if defined(__SANITIZE_ADDRESS__)
#define PYXX_STACK_GUARD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PYXX_STACK_GUARD_ASAN 1
#endif
#endif

// Room kept free below the current frame: what a call of ours and whatever it
// calls take up to the next exported function's check (the interpreter's own
// frames, a host callable, the standard library's C code), and the guard
// pages. AddressSanitizer's red zones make our frames several times larger.
#ifdef PYXX_STACK_GUARD_ASAN
inline constexpr std::uintptr_t stack_margin = std::uintptr_t{128} << 10;
#else
inline constexpr std::uintptr_t stack_margin = std::uintptr_t{64} << 10;
#endif

// The lowest address of the calling thread's stack, or 0 where the platform
// does not say.
inline std::uintptr_t thread_stack_low() {
#if defined(_WIN32)
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return static_cast<std::uintptr_t>(low);
#elif defined(__linux__) && defined(_POSIX_THREADS)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return 0;
    }
    void* base = nullptr;
    std::size_t size = 0;
    const int failed = pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    return failed != 0 ? 0 : reinterpret_cast<std::uintptr_t>(base);
#else
    return 0;
#endif
}

// The address below which a call does not begin: read on the thread's first
// call, as the bounds never change while it runs.
inline std::uintptr_t stack_floor() {
    thread_local const std::uintptr_t floor = [] {
        const std::uintptr_t low = thread_stack_low();
        return low == 0 ? 0 : low + stack_margin;
    }();
    return floor;
}

// Whether the current frame lies above the floor. A local's address stands
// for the frame; under the sanitizer it is kept on the real stack, which
// otherwise holds locals on a stack of its own, for frames that outlive their
// call.
#ifdef PYXX_STACK_GUARD_ASAN
[[gnu::no_sanitize_address, gnu::noinline]]
#endif
inline bool stack_left() {
    volatile char here = 0;
    return reinterpret_cast<std::uintptr_t>(&here) > stack_floor();
}

}  // namespace pyxx
