// The WAV and RF64 header bytes (see sndlift/wav.h for the layouts).
#include <algorithm>
#include <cstring>

#include "sndlift/wav.h"

namespace sndlift {
namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::size_t kDs64Bytes = 36;  // "ds64", its size, 28 bytes of sizes

std::size_t riffHeaderBytes(const WavFormat& f) { return f.companded() ? 58 : 44; }

std::uint64_t frames(const WavFormat& f, std::uint64_t dataBytes) {
    const std::uint32_t align = f.blockAlign();
    return align ? dataBytes / align : dataBytes;
}

// Everything a RIFF size counts: what follows the size field.
std::uint64_t riffSize(const WavFormat& f, std::uint64_t dataBytes, WavForm form) {
    return wavHeaderBytes(f, form) - 8 + dataBytes + wavPadBytes(dataBytes);
}

struct Writer {
    std::vector<std::uint8_t>& out;
    void tag(const char* t) { out.insert(out.end(), t, t + 4); }
    void le(std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // A 32-bit size: -1 when it does not fit (its true value is in ds64).
    void size32(std::uint64_t v) { le(std::min(v, kMax32), 4); }
};

}  // namespace

WavForm wavFormFor(const WavFormat& format, std::uint64_t dataBytes) {
    return riffSize(format, dataBytes, WavForm::Riff) <= kMax32 ? WavForm::Riff : WavForm::Rf64;
}

std::size_t wavHeaderBytes(const WavFormat& format, WavForm form) {
    return riffHeaderBytes(format) + (form == WavForm::Rf64 ? kDs64Bytes : 0);
}

std::vector<std::uint8_t> wavHeader(const WavFormat& f, std::uint64_t dataBytes, WavForm form) {
    std::vector<std::uint8_t> out;
    out.reserve(wavHeaderBytes(f, form));
    Writer w{out};
    const bool rf64 = form == WavForm::Rf64;
    const std::uint64_t riff = riffSize(f, dataBytes, form);
    const std::uint64_t count = frames(f, dataBytes);

    w.tag(rf64 ? "RF64" : "RIFF");
    w.le(rf64 ? kMax32 : riff, 4);
    w.tag("WAVE");
    if (rf64) {
        w.tag("ds64");
        w.le(28, 4);
        w.le(riff, 8);
        w.le(dataBytes, 8);
        w.le(count, 8);
        w.le(0, 4);  // no table of other chunk sizes
    }
    w.tag("fmt ");
    w.le(f.companded() ? 18 : 16, 4);
    w.le(static_cast<std::uint16_t>(f.formatTag), 2);
    w.le(static_cast<std::uint16_t>(f.channels), 2);
    w.le(f.sampleRate, 4);
    // Bytes per second: a 32-bit field, which wraps for absurd rates.
    w.le(static_cast<std::uint32_t>(f.blockAlign() * f.sampleRate), 4);
    w.le(f.blockAlign(), 2);
    w.le(static_cast<std::uint16_t>(8u * static_cast<std::uint32_t>(f.sampleBytes)), 2);
    if (f.companded()) {
        w.le(0, 2);  // no format extension
        w.tag("fact");
        w.le(4, 4);
        if (rf64) w.size32(count);
        else w.le(count, 4);
    }
    w.tag("data");
    if (rf64) w.le(kMax32, 4);
    else w.le(dataBytes, 4);
    return out;
}

std::uint64_t wavDataLimit(const WavFormat& format, WavForm form) {
    const std::uint64_t align = std::max<std::uint32_t>(format.blockAlign(), 1);
    const std::uint64_t room =
        form == WavForm::Rf64 ? (std::uint64_t{1} << 62) : kMax32 - (wavHeaderBytes(format, form) - 8);
    std::uint64_t limit = room / align * align;
    while (limit > 0 && limit + wavPadBytes(limit) > room) limit -= align;
    return limit;
}

}  // namespace sndlift
