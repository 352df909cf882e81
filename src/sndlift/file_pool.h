// Files converted on several threads at once, each taking its turn on the
// run's thread in the order the inputs were met (--jobs).
//
// A task does the work of one input on a worker thread, ahead of its turn,
// and its turn is taken on the run's thread once every task and event
// before it has taken its own: there it does what a run does in order
// (prints the file's lines, names its output, counts it), so that the
// lines, the outputs and the statuses are those of a run that converts one
// file after the other. Events ordered among the files (a directory's
// mode given once its files are complete, a line about a directory) take
// their turn the same way.
//
// A turn that throws (the end of the run) stops the pool: no task after it
// takes its turn, the workers finish the work in hand and stop, and the
// tasks are dropped with whatever they made ahead.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct WorkBuffers;

class PoolTask {
public:
    virtual ~PoolTask() = default;
    // Set by the worker once work() has returned.
    std::atomic<bool> workDone{false};
    // The work ahead of the turn, on a worker thread with its buffers.
    virtual void work(WorkBuffers& buffers) = 0;
    // The turn, on the run's thread.
    virtual void takeTurn() = 0;
};

class FilePool {
public:
    // `workers` threads, each with buffers of its own; at most `window`
    // tasks are waiting for their turn or being worked on at a time.
    // Throws std::bad_alloc or std::system_error when they cannot be had.
    FilePool(std::size_t workers, std::size_t window);
    ~FilePool();
    FilePool(const FilePool&) = delete;
    FilePool& operator=(const FilePool&) = delete;

    // Hands a task over, after taking the turns that are due; waits while
    // the window is full.
    void submit(std::unique_ptr<PoolTask> task);
    // An event that takes its turn after everything submitted before it.
    void inTurn(std::function<void()> event);
    // Takes every turn still to come.
    void finish();
    // Whether anything is still to take its turn.
    bool idle() const { return order_.empty(); }

private:
    struct Item {
        std::unique_ptr<PoolTask> task;  // null for an event
        std::function<void()> event;
        bool ready() const { return !task || task->workDone.load(); }
    };

    // Takes the turns that are due; with `wait`, first waits for the work
    // of the oldest task.
    void takeTurns(bool wait);
    void runWorker(std::size_t index);

    std::deque<Item> order_;  // the run's thread's: in the order of the inputs
    std::size_t window_;

    // A small file's work takes a worker some tens of microseconds, and
    // handing tasks over at that rate through sleeps and wake-ups would
    // cost more than the work: each side looks for a while before it
    // sleeps, and a worker is woken only when those looking are too few
    // for the tasks waiting.
    static constexpr std::chrono::microseconds kPoll{200};

    std::mutex mutex_;
    std::condition_variable workAvailable_, workDone_;
    std::deque<Item*> queue_;  // tasks waiting for a worker (under mutex_)
    bool stopping_ = false;    // under mutex_
    int sleepingWorkers_ = 0;  // under mutex_
    // The run's thread sleeps for a task: set under mutex_; the worker that
    // finishes one wakes it. It and workDone are looked at in one order on
    // both sides (sequentially consistent), so that one of them sees the other.
    std::atomic<bool> runWaiting_{false};
    std::atomic<std::size_t> queued_{0};  // queue_.size(), to look at without the lock
    std::atomic<std::size_t> polling_{0};  // workers looking for a task before they sleep
    std::vector<std::unique_ptr<WorkBuffers>> buffers_;
    std::vector<std::thread> workers_;
};
