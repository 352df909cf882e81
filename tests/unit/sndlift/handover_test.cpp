// The hand-over between the run's thread and a worker, driven far more
// often than any run does: every job reaches the worker and every answer
// comes back, whether the waits poll or sleep at once, whatever either
// thread does between them. A lost wake-up leaves both threads asleep for
// good; a watchdog then fails the test instead of letting it hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "handover.h"
#include "test_support.h"

namespace {

// Fewer rounds where every step is many times slower: under
// ThreadSanitizer, and in the Windows build (run under Wine, whose waits go
// through its server); still enough to meet each kind of interleaving.
long scale() { return ts::kThreadSanitized || ts::windowsTarget() ? 20 : 1; }

// Both threads asleep for good: no round ends for this long (a healthy
// round takes microseconds, a slow host's a millisecond).
constexpr std::chrono::seconds kStall{30};

thread_local volatile unsigned sink;  // each thread its own: only the loop matters

// A few iterations of work whose length varies from round to round, so
// that each side sometimes answers while the other still polls and
// sometimes only once it sleeps.
void work(unsigned& seed, unsigned most) {
    seed = seed * 1103515245u + 12345u;
    for (unsigned i = (seed >> 16) % (most + 1); i > 0; --i) sink = i;
}

// The naming thread's states: the run's thread hands a job over with
// Queued, the worker answers Done, the run's thread takes it back (Idle).
enum : int { Idle, Queued, Done, Stop };

struct Case {
    const char* what;
    std::chrono::microseconds poll;  // how long each wait polls before it sleeps
    unsigned runWork, workerWork;    // the most work each side does per round
    long rounds;
};

TEST(Handover, EveryJobIsAnsweredAcrossMillionsOfHandOvers) {
    using std::chrono::microseconds;
    const Case cases[] = {
        {"both sleep at once", microseconds{0}, 200, 200, 400000 / scale()},
        {"short polls", microseconds{2}, 2000, 2000, 400000 / scale()},
        {"the naming thread's polls", microseconds{50}, 400, 4000, 400000 / scale()},
        {"the worker mostly idle", microseconds{0}, 20000, 0, 100000 / scale()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handover state(Idle);
        long job = 0, answer = 0;  // the job's, handed over with the state
        std::atomic<long> round{0};
        std::thread worker([&] {
            unsigned seed = 7;
            for (;;) {
                int s = state.state();
                while (s != Queued && s != Stop) s = state.awaitChange(s, c.poll);
                if (s == Stop) return;
                work(seed, c.workerWork);
                answer = job * 3 + 1;
                state.set(Done);
            }
        });
        auto run = std::async(std::launch::async, [&] {
            unsigned seed = 11;
            long wrong = 0;
            for (long i = 0; i < c.rounds; ++i) {
                job = i;
                state.set(Queued);
                work(seed, c.runWork);
                if (state.awaitChange(Queued, c.poll) != Done || answer != i * 3 + 1) ++wrong;
                state.set(Idle);
                round.store(i + 1, std::memory_order_relaxed);
            }
            state.set(Stop);
            return wrong;
        });
        long seen = -1;
        auto since = std::chrono::steady_clock::now();
        while (run.wait_for(std::chrono::seconds{1}) != std::future_status::ready) {
            const long now = round.load(std::memory_order_relaxed);
            if (now != seen) {
                seen = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > kStall) {
                // Both threads asleep: nothing can end them, so the process ends.
                std::fprintf(stderr, "hand-over stuck after %ld of %ld rounds (%s), state %d\n", now, c.rounds,
                             c.what, state.state());
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
        EXPECT_EQ(run.get(), 0) << "answers lost or mixed up";
        worker.join();
    }
}

// The background writer's use: the worker waits for a job and goes back to
// Idle; the run's thread waits only where the worker still holds a job, and
// sometimes finds it done already.
TEST(Handover, AWaitForAStateAlreadyLeftReturnsAtOnce) {
    Handover state(Idle);
    EXPECT_EQ(state.awaitChange(Queued), Idle);
    EXPECT_EQ(state.awaitChange(Queued, std::chrono::microseconds{50}), Idle);
    state.set(Done);
    EXPECT_EQ(state.state(), Done);
    EXPECT_EQ(state.awaitChange(Idle), Done);
}

}  // namespace
