// Output bytes written by a second thread while the run's thread goes on
// producing the next ones.
//
// Handing the kernel tens of megabytes to copy into the page cache is a
// good part of what decoding a long Shorten stream costs (about a tenth of
// the time of two-channel mu-law telephone audio), and nothing the decoder
// does depends on it. Bytes are gathered in one of two chunks; a full chunk
// is written by the second thread while the run's thread fills the other.
// Only bytes cross between the threads: passing the decoder's 32-bit values
// instead (to convert them over there) made decoding itself a fifth slower,
// its rows' cache lines going back and forth between the processors.
//
// The stream is the second thread's while a chunk is being written and the
// run's thread's at every other time: the caller does not touch it between
// the first write and finish().
//
// Small outputs are never held: until kStartAfter bytes have gone out they
// are written at once, so that a file of a few blocks costs no thread and
// no chunk. Nor are they where the host has a single processor, or no
// thread can be started.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <thread>

#include "handover.h"

class BackgroundWriter {
public:
    // Bytes written at once before chunks and the thread are used.
    static constexpr std::size_t kStartAfter = std::size_t{1} << 20;
    // The size of each of the two chunks.
    static constexpr std::size_t kChunk = std::size_t{256} << 10;

    // `threads`: whether a second thread may be used (not on a host with a
    // single processor, where the two would only take turns).
    BackgroundWriter(std::FILE* out, bool threads, std::size_t startAfter = kStartAfter);
    // Waits for a chunk being written; what is still held is dropped (the
    // run is ending with another failure).
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Appends `bytes` bytes to the output. False once a write has failed
    // (this one or one in the background); nothing is written after that.
    bool write(const void* data, std::size_t bytes);

    // Room for `bytes` bytes to be made in place and then committed: at the
    // end of the chunk being filled (the full one handed over first), or
    // null where the bytes must go through write() instead (before chunks
    // are used, for more than a chunk holds, after a failed write).
    unsigned char* room(std::size_t bytes);
    // Appends the first `bytes` bytes of the room last given.
    void commit(std::size_t bytes) { filled_ += bytes; }

    // Writes what is held and waits until every write is done: false if one
    // failed. The stream is then the caller's again.
    bool finish();

private:
    enum State : int { Idle, Queued, Stop };

    bool writeNow(const void* data, std::size_t bytes);
    bool startThread();
    // Waits until the chunk being written is done; false if it failed.
    bool awaitWorker();
    // Hands the filled chunk to the thread and takes the other one.
    bool handOver();
    void run();

    std::FILE* out_;
    std::size_t startAfter_;
    bool failed_ = false;
    std::size_t writtenAtOnce_ = 0;
    bool threaded_ = false;     // chunks and the thread in use
    bool threadless_ = false;   // they could not be had: every write at once

    std::unique_ptr<unsigned char[]> chunks_[2];
    int filling_ = 0;          // the chunk being filled
    std::size_t filled_ = 0;   // bytes in it

    // The run's thread sets the job and Queued (or Stop), the worker the
    // outcome and Idle: the job is the worker's while Queued, the run's
    // thread's otherwise. A chunk takes the worker a fraction of a
    // millisecond, so a wait sleeps at once: polling would win nothing.
    Handover state_{Idle};
    const unsigned char* job_ = nullptr;
    std::size_t jobBytes_ = 0;
    bool jobFailed_ = false;
    std::thread worker_;
};
