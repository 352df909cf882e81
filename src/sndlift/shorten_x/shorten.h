// The sndlift command's side of the Shorten decoder: shortenXtract drives the
// engine's decoder over the job's input, and the decoded-sample writer turns each
// decoded group into the output's samples (its plan) on its output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/shorten/decoder.h"

class BackgroundWriter;

using sndlift::shorten::ST_S16_A;
using sndlift::shorten::ST_S16_B;
using sndlift::shorten::ST_S8;
using sndlift::shorten::ST_U16_A;
using sndlift::shorten::ST_U16_B;
using sndlift::shorten::ST_U8;
using sndlift::shorten::ST_ULAW_LIN;
using sndlift::shorten::ST_ULAW_RANK;
using sndlift::shorten::ST_ULAW_RANK2;

struct FileJob;

// Non-zero (after printing one line) when this stream's values cannot be
// written in the sample size and coding the output announces, or when the
// stream's channel count is not the one the output announces.
int writer_refuses(FileJob& job, unsigned sampleType, uint32_t channelCount);

// The writer of one stream. Its gather buffer is the first half of one block,
// which is the job's output buffer: a stream starts with the first
// 16384-byte half of the work buffer, and a block that needs more replaces
// the buffer with one of twice that need (which then serves the files after
// it).
struct SampleWriter {
    FileJob& job;
    unsigned char* writebuf = nullptr;   // gather buffer: the block's output bytes
    std::size_t nwritebuf = 0;           // capacity of the gather buffer, in bytes
    // Where the bytes go when set (to the job's output, through a second
    // thread), else straight to the job's output.
    BackgroundWriter* background = nullptr;

    explicit SampleWriter(FileJob& job);

    // Writes `count` positions of every channel to the output in its
    // layout; a failed write ends the run (one in the background, once it
    // is known).
    void fwrite_type(int32_t* const* channelValues, unsigned sampleType, int channelCount, int count);

    // Waits for the writes in the background; one that failed ends the
    // run as a failed write of fwrite_type does.
    void finish();

private:
    [[noreturn]] void failWrite();
};
