// A state that two threads hand back and forth, each waiting for the
// other's change: a job handed to a worker thread, its outcome handed back.
//
// Every change is made under a mutex and every sleep waits on a condition
// variable for a change under that mutex, so that no wake-up can be lost:
// a change either comes before the sleeper's last look at the state (it
// does not sleep) or after it has begun to wait (the notification finds it
// waiting). C++20's atomic wait is not used: its notification skips waking
// anyone when a count of sleepers, read without any ordering against the
// store of the new state, says there are none, and the library has no other
// guard against a sleeper that counted itself in after that read.
//
// The state is also an atomic, so that a thread expecting a quick answer
// can poll it for a while before it sleeps; what the other thread did
// before a change is visible to the thread that sees the change, whichever
// way it saw it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class Handover {
public:
    explicit Handover(int initial) : state_(initial) {}
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

    int state() const { return state_.load(std::memory_order_acquire); }

    // Sets the state and wakes a thread waiting for it to change.
    void set(int state);

    // Waits until the state is no longer `from` and returns it. It polls
    // for up to `poll` first, yielding the processor each time (so that a
    // thread it waits for can run where both share one processor), then
    // sleeps.
    int awaitChange(int from, std::chrono::microseconds poll = std::chrono::microseconds{0});

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<int> state_;  // changed under mutex_ only
    int sleepers_ = 0;        // under mutex_
};
