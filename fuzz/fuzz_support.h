// Shared pieces of the fuzz targets: a private working directory and the
// options and buffers of the runs made for each input. Nothing the targets call ends the
// process: a fatal condition of the command throws FatalExit, which a target
// catches and checks like any other outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sndlift.h"

namespace fuzz {

// Creates (once) and enters the working directory: $SNDLIFT_FUZZ_DIR when
// set, otherwise a fresh directory under /dev/shm or /tmp.
void enterWorkDir();

// Writes `bytes` to `name` in the working directory (truncating it).
void writeInput(const std::string& name, const uint8_t* bytes, size_t size);

// The options of a run in place in the working directory, as the command
// line "sndlift FILE" gives them.
Options inPlaceOptions();

// The work buffers the targets' runs share, kept from one input to the next
// as a run keeps them from one file to the next.
WorkBuffers& sharedBuffers();

// How many descriptors the process has open.
int openDescriptors();

// Size of the file `name` in the working directory, -1 when it is missing.
long long fileSize(const std::string& name);

[[noreturn]] void fail(const char* what);

// A SPHERE file around a Shorten stream body: a valid 1024-byte header, then
// "ajkg", the version byte and `body`. `form` picks the header and version:
// bit 0 two channels; bits 1-2 16-bit "01", 16-bit "10", mu-law, 8-bit
// linear; bit 3 version 2 (else 1); bit 4 a sample count beyond 32 bits
// (the WAV header then announces more than RIFF can hold: RF64).
std::vector<uint8_t> wrapStream(uint8_t form, const uint8_t* body, size_t size);

// Feeds `bytes` into the FIFO `name` from a thread of its own, as a pipe
// would: the reader gets them once, and no size. The thread waits for a
// reader to open the FIFO and ends when all is written, when the reader
// closes it, or (without a reader) when the object is destroyed.
class FifoWriter {
public:
    FifoWriter(const std::string& name, const std::vector<uint8_t>& bytes);
    ~FifoWriter();
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

private:
    struct State;
    State* state_;
};

}  // namespace fuzz
