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

void FilePool::runWorker(std::size_t index) {
    WorkBuffers& buffers = *buffers_[index];
    for (;;) {
        Item* item = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            workAvailable_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            item = queue_.front();
            queue_.pop_front();
        }
        item->task->work(buffers);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            item->done = true;
        }
        workDone_.notify_one();
    }
}

void FilePool::takeTurns(bool wait) {
    while (!order_.empty()) {
        Item& front = order_.front();
        if (front.task) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!front.done) {
                if (!wait) return;
                workDone_.wait(lock, [&front] { return front.done; });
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
    order_.push_back(Item{std::move(task), {}, false});
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(&order_.back());
    }
    workAvailable_.notify_one();
}

void FilePool::inTurn(std::function<void()> event) {
    if (order_.empty()) {
        event();
        return;
    }
    order_.push_back(Item{nullptr, std::move(event), true});
}

void FilePool::finish() {
    while (!order_.empty()) takeTurns(true);
}
