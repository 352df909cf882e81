// The sndlift command's WAV header writer: the header of the engine's
// sndlift/wav.h for the working values of the current conversion, written
// at the start of the job's output, and rewritten once the transfer knows how much
// data it wrote.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sndlift.h"
#include "sndlift/wav.h"

namespace {

// The output as the header describes it: the coding, channels and sample
// size of the conversion's plan.
sndlift::WavFormat outputFormat(const FileJob& job) {
    sndlift::WavFormat f;
    f.formatTag = job.plan.formatTag;
    f.channels = job.plan.channels;
    f.sampleRate = static_cast<std::uint32_t>(job.samprate());
    f.sampleBytes = job.plan.sampleBytes;
    return f;
}

[[noreturn]] void headerFailed(FileJob& job) { job.fatal("Failed to write output WAV header\n"); }

// `value`'s bytes in the order `order` names: the host's own order
// (hostByteOrder()) or the other one.
template <std::size_t N, class T>
void copyOrdered(T value, unsigned char* dst, const char* order) {
    unsigned char b[N];
    std::memcpy(b, &value, N);
    const bool same = std::strcmp(order, hostByteOrder()) == 0;
    for (std::size_t i = 0; i < N; ++i) dst[i] = same ? b[i] : b[N - 1 - i];
}

}  // namespace

void copycharr(const char* src, unsigned char* dst, int n) { std::memcpy(dst, src, static_cast<size_t>(n)); }

void copylong(int value, unsigned char* dst, const char* order) { copyOrdered<4>(value, dst, order); }

void copyshort(int value, unsigned char* dst, const char* order) { copyOrdered<2>(static_cast<short>(value), dst, order); }

long long announcedDataBytes(const FileJob& job) {
    return static_cast<long long>(outputFormat(job).blockAlign()) * expectedOutputFrames(job);
}

int writeRIFFHeader(FileJob& job) {
    const sndlift::WavFormat format = outputFormat(job);
    const auto announced = static_cast<std::uint64_t>(announcedDataBytes(job));
    job.wavForm = sndlift::wavFormFor(format, announced);
    job.dataLimit = static_cast<long long>(sndlift::wavDataLimit(format, job.wavForm));
    const std::vector<std::uint8_t> header = sndlift::wavHeader(format, announced, job.wavForm);
    // A header that does not reach the file must be reported as such, not as
    // a failure of the samples behind it. Into a new file of the run's own,
    // whose size tells how much of it was written, it goes out with the
    // first stored samples, one write for a small file; anywhere else (a
    // FIFO, a device) it is flushed at once.
    const bool hold = !job.doshorten() && job.fpout == job.pending.fp && job.pending.kind != PendingOutput::Direct;
    job.heldHeaderBytes = hold ? static_cast<long long>(header.size()) : 0;
    if (std::fwrite(header.data(), 1, header.size(), job.fpout) != header.size() || (!hold && std::fflush(job.fpout) != 0))
        headerFailed(job);
    return static_cast<int>(header.size());
}

void headerWrittenOrFail(FileJob& job) {
    if (job.heldHeaderBytes > 0 && regularFileSize(job.fpout) < job.heldHeaderBytes) headerFailed(job);
}

void rewriteRIFFSizes(FileJob& job, long long dataBytes) {
    if (dataBytes == announcedDataBytes(job)) return;
    if (dataBytes > job.dataLimit) dataBytes = job.dataLimit;
    const std::vector<std::uint8_t> header =
        sndlift::wavHeader(outputFormat(job), static_cast<std::uint64_t>(dataBytes), job.wavForm);
    if (std::fseek(job.fpout, 0, SEEK_SET) != 0 || std::fwrite(header.data(), 1, header.size(), job.fpout) != header.size() ||
        std::fflush(job.fpout) != 0)
        headerFailed(job);
    std::fseek(job.fpout, 0, SEEK_END);
}
