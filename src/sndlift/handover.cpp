/*
 * One thread stores a new state under the mutex while another polls the atomic, then sleeps on the
 * condition variable; sleepers_ spares the notification when nobody sleeps.
 */
#include "handover.h"

#include <thread>

void Handover::set(int state) {
    bool wake;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        state_.store(state, std::memory_order_release);
        // Read under the lock that covers the store: a thread locking later finds the new state
        // and does not sleep.
        wake = sleepers_ > 0;
    }
    // Outside the lock, so that the woken thread does not wait for it.
    if (wake) changed_.notify_all();
}

int Handover::awaitChange(int from, std::chrono::microseconds poll) {
    if (poll.count() > 0) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point until = Clock::now() + poll;
        do {
            const int s = state_.load(std::memory_order_acquire);
            if (s != from) return s;
            std::this_thread::yield();
        } while (Clock::now() < until);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ++sleepers_;
    changed_.wait(lock, [&] { return state_.load(std::memory_order_relaxed) != from; });
    --sleepers_;
    return state_.load(std::memory_order_relaxed);
}
