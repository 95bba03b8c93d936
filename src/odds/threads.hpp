// The few threading pieces the engine needs. The Windows cross compiler's
// C++ library has no std::thread (its win32 thread model), so there they are
// the system's own; elsewhere the standard library's.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif

namespace brindle::odds {

// The system refused a new thread (too little address space, too many
// threads); what() is its reason.
class ThreadNotStarted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

#ifdef _WIN32

class Mutex {
public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* native() { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class Condition {
public:
    // Waits (the mutex held) until notified or `ms` milliseconds passed.
    void wait_for(Mutex& m, unsigned ms) { SleepConditionVariableSRW(&cv_, m.native(), ms, 0); }
    void wait(Mutex& m) { SleepConditionVariableSRW(&cv_, m.native(), INFINITE, 0); }
    void notify_all() { WakeAllConditionVariable(&cv_); }

private:
    CONDITION_VARIABLE cv_ = CONDITION_VARIABLE_INIT;
};

class Thread {
public:
    template <class F>
    explicit Thread(F f) {
        auto body = std::make_unique<Body<F>>(std::move(f));
        handle_ = CreateThread(nullptr, 0, &Body<F>::start, body.get(), 0, nullptr);
        if (handle_ == nullptr) {
            throw ThreadNotStarted("CreateThread failed with error " +
                                   std::to_string(GetLastError()));
        }
        body.release();  // the thread owns it now
    }
    Thread(Thread&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread& operator=(Thread&&) = delete;
    ~Thread() = default;
    void join() {
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    template <class F>
    struct Body {
        explicit Body(F f) : f(std::move(f)) {}
        F f;
        static DWORD WINAPI start(void* p) {
            const std::unique_ptr<Body> self(static_cast<Body*>(p));
            self->f();
            return 0;
        }
    };
    HANDLE handle_ = nullptr;
};

#else

class Mutex {
public:
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    std::mutex& native() { return m_; }

private:
    std::mutex m_;
};

class Condition {
public:
    void wait_for(Mutex& m, unsigned ms) {
        std::unique_lock lock(m.native(), std::adopt_lock);
        cv_.wait_for(lock, std::chrono::milliseconds(ms));
        lock.release();
    }
    void wait(Mutex& m) {
        std::unique_lock lock(m.native(), std::adopt_lock);
        cv_.wait(lock);
        lock.release();
    }
    void notify_all() { cv_.notify_all(); }

private:
    std::condition_variable cv_;
};

class Thread {
public:
    template <class F>
    explicit Thread(F f) {
        try {
            t_ = std::thread(std::move(f));
        } catch (const std::system_error& e) {
            throw ThreadNotStarted(e.what());
        }
    }
    void join() { t_.join(); }

private:
    std::thread t_;
};

#endif

// The mutex held for the lifetime of the object.
class Lock {
public:
    explicit Lock(Mutex& m) : m_(m) { m_.lock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() { m_.unlock(); }

private:
    Mutex& m_;
};

}  // namespace brindle::odds
