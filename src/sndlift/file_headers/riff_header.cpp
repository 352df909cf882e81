// The sndlift command's WAV header writer: the header of the engine's
// sndlift/wav.h for the working values of the current conversion, written
// at the start of rs.fpout, and rewritten once the transfer knows how much
// data it wrote.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sndlift.h"
#include "sndlift/wav.h"

namespace {

// The form of the header last written: a rewrite keeps it, so that the
// header keeps its length.
sndlift::WavForm currentForm = sndlift::WavForm::Riff;

// The length of the header last written while it waits in the output
// stream's buffer to go out with the first samples; 0 once it was sent on
// its own.
long long heldHeaderBytes = 0;

// The output as the header describes it: the coding, channels and sample
// size of the conversion's plan.
sndlift::WavFormat outputFormat() {
    sndlift::WavFormat f;
    f.formatTag = rs.plan.formatTag;
    f.channels = rs.plan.channels;
    f.sampleRate = static_cast<std::uint32_t>(rs.samprate);
    f.sampleBytes = rs.plan.sampleBytes;
    return f;
}

[[noreturn]] void headerFailed() { fatal("Failed to write output WAV header\n"); }

}  // namespace

void copycharr(const char* src, unsigned char* dst, int n) { std::memcpy(dst, src, static_cast<size_t>(n)); }

void copylong(int value, unsigned char* dst, const char* order) {
    unsigned char b[4];
    std::memcpy(b, &value, 4);
    const bool same = std::strcmp(order, rs.nativorder) == 0;
    for (int i = 0; i < 4; ++i) dst[i] = same ? b[i] : b[3 - i];
}

void copyshort(int value, unsigned char* dst, const char* order) {
    const short v = static_cast<short>(value);
    unsigned char b[2];
    std::memcpy(b, &v, 2);
    const bool same = std::strcmp(order, rs.nativorder) == 0;
    dst[0] = same ? b[0] : b[1];
    dst[1] = same ? b[1] : b[0];
}

long long announcedDataBytes() {
    return static_cast<long long>(outputFormat().blockAlign()) * expectedOutputFrames();
}

int writeRIFFHeader() {
    const sndlift::WavFormat format = outputFormat();
    const auto announced = static_cast<std::uint64_t>(announcedDataBytes());
    currentForm = sndlift::wavFormFor(format, announced);
    rs.dataLimit = static_cast<long long>(sndlift::wavDataLimit(format, currentForm));
    const std::vector<std::uint8_t> header = sndlift::wavHeader(format, announced, currentForm);
    // A header that does not reach the file must be reported as such, not as
    // a failure of the samples behind it. Into a new file of the run's own,
    // whose size tells how much of it was written, it goes out with the
    // first stored samples, one write for a small file; anywhere else (a
    // FIFO, a device) it is flushed at once.
    const bool hold = !rs.doshorten && rs.fpout == rs.pending.fp && rs.pending.kind != PendingOutput::Direct;
    heldHeaderBytes = hold ? static_cast<long long>(header.size()) : 0;
    if (std::fwrite(header.data(), 1, header.size(), rs.fpout) != header.size() || (!hold && std::fflush(rs.fpout) != 0))
        headerFailed();
    return static_cast<int>(header.size());
}

void headerWrittenOrFail() {
    if (heldHeaderBytes > 0 && regularFileSize(rs.fpout) < heldHeaderBytes) headerFailed();
}

void rewriteRIFFSizes(long long dataBytes) {
    if (dataBytes == announcedDataBytes()) return;
    if (dataBytes > rs.dataLimit) dataBytes = rs.dataLimit;
    const std::vector<std::uint8_t> header =
        sndlift::wavHeader(outputFormat(), static_cast<std::uint64_t>(dataBytes), currentForm);
    if (std::fseek(rs.fpout, 0, SEEK_SET) != 0 || std::fwrite(header.data(), 1, header.size(), rs.fpout) != header.size() ||
        std::fflush(rs.fpout) != 0)
        headerFailed();
    std::fseek(rs.fpout, 0, SEEK_END);
}
