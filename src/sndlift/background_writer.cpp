/*
 * Bytes go straight to the stream until the start threshold is reached, then through two chunks
 * that the caller fills and a worker writes in turn. Handing a chunk over first waits for the
 * previous job, so at most one is outstanding and the bytes keep their order. finish() writes the
 * last, partly filled chunk on the calling thread.
 */
#include "background_writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>


BackgroundWriter::BackgroundWriter(std::FILE* out, bool threads, std::size_t startAfter)
    : out_(out), startAfter_(startAfter), threadless_(!threads) {}

BackgroundWriter::~BackgroundWriter() {
    if (!worker_.joinable()) return;
    awaitWorker();
    // Set only after the wait: Stop could otherwise replace Queued before the worker saw the job.
    state_.set(Stop);
    worker_.join();
}

bool BackgroundWriter::writeNow(const void* data, std::size_t bytes) {
    if (std::fwrite(data, 1, bytes, out_) != bytes) failed_ = true;
    return !failed_;
}

bool BackgroundWriter::write(const void* data, std::size_t bytes) {
    if (failed_) return false;
    // The total is tested before this write is added: with a threshold of 100, two writes of 60
    // both go out directly and the third tries to start the thread.
    if (!threaded_ && (writtenAtOnce_ < startAfter_ || threadless_ || !startThread())) {
        writtenAtOnce_ += bytes;
        return writeNow(data, bytes);
    }
    auto from = static_cast<const unsigned char*>(data);
    while (bytes > 0) {
        if (filled_ == kChunk && !handOver()) return false;
        const std::size_t take = std::min(bytes, kChunk - filled_);
        std::memcpy(chunks_[filling_].get() + filled_, from, take);
        filled_ += take;
        from += take;
        bytes -= take;
    }
    return true;
}

unsigned char* BackgroundWriter::room(std::size_t bytes) {
    if (!threaded_ || failed_ || bytes > kChunk) return nullptr;
    // A chunk may go out short: with 10 bytes left and 16 asked for, it is handed over as it
    // stands.
    if (kChunk - filled_ < bytes && !handOver()) return nullptr;
    return chunks_[filling_].get() + filled_;
}

bool BackgroundWriter::finish() {
    if (threaded_) {
        if (!awaitWorker()) failed_ = true;
        if (!failed_ && filled_ > 0) writeNow(chunks_[filling_].get(), filled_);
        filled_ = 0;
    }
    return !failed_;
}

bool BackgroundWriter::startThread() {
    threadless_ = true;   // until the thread runs
    try {
        chunks_[0].reset(new unsigned char[kChunk]);
        chunks_[1].reset(new unsigned char[kChunk]);
        worker_ = std::thread([this] { run(); });
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::system_error&) {
        return false;
    }
    threaded_ = true;
    threadless_ = false;
    return true;
}

bool BackgroundWriter::awaitWorker() {
    state_.awaitChange(Queued);
    return !jobFailed_;
}

bool BackgroundWriter::handOver() {
    if (!awaitWorker()) {
        failed_ = true;
        return false;
    }
    job_ = chunks_[filling_].get();
    jobBytes_ = filled_;
    // Set after the job's fields, which the worker reads once it sees Queued.
    state_.set(Queued);
    filling_ ^= 1;
    filled_ = 0;
    return true;
}

void BackgroundWriter::run() {
    for (;;) {
        if (state_.awaitChange(Idle) == Stop) return;
        // The caller learns of a failure at its next handOver() or finish().
        if (std::fwrite(job_, 1, jobBytes_, out_) != jobBytes_) jobFailed_ = true;
        state_.set(Idle);
    }
}
