#include "file_pool.h"

#include "sndlift.h"

FilePool::FilePool(std::size_t workers, std::size_t window) : window_(window < workers ? workers : window) {
    for (std::size_t i = 0; i < workers; ++i) buffers_.push_back(std::make_unique<WorkBuffers>());
    try {
        for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this, i] { runWorker(i); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        workAvailable_.notify_all();
        for (std::thread& t : workers_) t.join();
        throw;
    }
}

FilePool::~FilePool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    workAvailable_.notify_all();
    for (std::thread& t : workers_) t.join();
    // Only now, with no worker left, are the tasks dropped.
    order_.clear();
}

namespace {

// Waits up to `limit` for `ready`, yielding the processor in between.
template <class Ready>
bool pollFor(std::chrono::microseconds limit, Ready ready) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

void FilePool::runWorker(std::size_t index) {
    WorkBuffers& buffers = *buffers_[index];
    for (;;) {
        polling_.fetch_add(1, std::memory_order_relaxed);
        pollFor(kPoll, [this] { return queued_.load(std::memory_order_relaxed) != 0; });
        polling_.fetch_sub(1, std::memory_order_relaxed);
        Item* item = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++sleepingWorkers_;
            workAvailable_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --sleepingWorkers_;
            if (stopping_) return;
            item = queue_.front();
            queue_.pop_front();
            queued_.store(queue_.size(), std::memory_order_relaxed);
        }
        item->task->work(buffers);
        // The item is the run's thread's from here on.
        item->task->workDone.store(true);
        if (runWaiting_.load()) {
            // Taken and let go, so that the run's thread is asleep in its
            // wait, or has not yet looked at workDone, when it is woken.
            { std::lock_guard<std::mutex> lock(mutex_); }
            workDone_.notify_one();
        }
    }
}

void FilePool::takeTurns(bool wait) {
    while (!order_.empty()) {
        Item& front = order_.front();
        if (!front.ready()) {
            if (!wait) return;
            if (!pollFor(kPoll, [&front] { return front.ready(); })) {
                std::unique_lock<std::mutex> lock(mutex_);
                runWaiting_.store(true);
                workDone_.wait(lock, [&front] { return front.ready(); });
                runWaiting_.store(false);
            }
        }
        wait = false;
        // Taken off the order first: a turn that throws ends the run, and
        // what it leaves is dropped with the pool.
        Item item = std::move(front);
        order_.pop_front();
        if (item.task)
            item.task->takeTurn();
        else
            item.event();
    }
}

void FilePool::submit(std::unique_ptr<PoolTask> task) {
    takeTurns(false);
    if (order_.size() >= window_) takeTurns(true);
    order_.push_back(Item{std::move(task), {}});
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(&order_.back());
        queued_.store(queue_.size(), std::memory_order_relaxed);
        // A worker that stops looking finds the task under the lock
        // before it sleeps.
        wake = sleepingWorkers_ > 0 && queue_.size() > polling_.load(std::memory_order_relaxed);
    }
    if (wake) workAvailable_.notify_one();
}

void FilePool::inTurn(std::function<void()> event) {
    if (order_.empty()) {
        event();
        return;
    }
    order_.push_back(Item{nullptr, std::move(event)});
}

void FilePool::finish() {
    while (!order_.empty()) takeTurns(true);
}
