/*
 * Turns sample data as it lies in a file into the coding a reader asked for. storedLayout reduces
 * the header facts to a StoredLayout once: coding, byte width, and a bit shift for each byte of a
 * sample. decodeStored then works from that layout alone, sending companded codes through tables
 * and linear samples through shifts or the 16-bit kernels. storedFramesToOutput handles whole
 * frames, picking out one channel if asked, decoding, then passing the result to encodeFrames. A
 * frame cut short at the end of the data goes through incompleteFrameToOutput, and
 * storedOutputFrames counts it by the same test.
 */
#include "engine/stored_samples.h"

#include <bit>
#include <cstring>
#include <string>

#include "engine/kernels.h"
#include "engine/ulaw_tables/pcm2ulaw.h"
#include "engine/ulaw_tables/ulaw_tables.h"

namespace sndlift {

std::size_t bytesPerSample(SampleFormat format, const Facts& facts) {
    switch (format) {
        case SampleFormat::Int16: return 2;
        case SampleFormat::Int32: return 4;
        case SampleFormat::Float32: return 4;
        case SampleFormat::Float64: return 8;
        case SampleFormat::MuLaw: return 1;
        case SampleFormat::Stored:
            // 3-byte samples are delivered in 32 bits.
            return ownCodingBytes(facts) <= 2 ? static_cast<std::size_t>(ownCodingBytes(facts)) : 4;
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return 0;
}

StoredLayout storedLayout(const Facts& facts, const std::string& name) {
    StoredLayout layout;
    layout.coding = facts.coding;
    layout.width = facts.coding == Coding::Linear ? facts.sampleBytes : 1;
    // Only linear data can fail here, as companded width is fixed at 1. leftJustified relies on
    // the range: a width of 0 would make it shift a 32-bit value by 32, which is undefined.
    if (layout.width < 1 || layout.width > 4)
        throw Error("Unable to convert " + std::to_string(facts.sampleBytes) + "-byte samples of " + name);
    const int w = layout.width;
    const std::string& order = facts.byteOrder;
    // True only if the order is a permutation of the digits 0 to w-1; `seen` holds one bit per
    // digit, so a repeat such as "0012" is rejected.
    bool named = static_cast<int>(order.size()) == w;
    unsigned seen = 0;
    for (int i = 0; named && i < w; ++i) {
        const int d = order[static_cast<std::size_t>(i)] - '0';
        if (d < 0 || d >= w || (seen & (1u << d))) named = false;
        else seen |= 1u << d;
    }
    // Two characters name a direction for wider samples as well: "10" most
    // significant byte first, "01" least significant first.
    const bool mostFirst = w == 2 ? order != "01" : !named && order == "10";
    // For 3 bytes, "210" gives shifts 16, 8, 0. For 4 bytes, "10" is no permutation but sets
    // mostFirst, giving 24, 16, 8, 0, while "1032" gives 8, 0, 24, 16. Two-byte samples are most
    // significant byte first for anything but "01".
    for (int i = 0; i < w; ++i) {
        int significance = mostFirst ? w - 1 - i : i;  // else least significant first
        if (named && w > 2) significance = order[static_cast<std::size_t>(i)] - '0';
        layout.shift[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(8 * significance);
    }
    // Both flags can end up false, as with "1032". A single byte satisfies both tests, so
    // bigEndian is cleared to leave just one set.
    layout.littleEndian = layout.bigEndian = true;
    for (int i = 0; i < w; ++i) {
        if (layout.shift[static_cast<std::size_t>(i)] != 8 * i) layout.littleEndian = false;
        if (layout.shift[static_cast<std::size_t>(i)] != 8 * (w - 1 - i)) layout.bigEndian = false;
    }
    if (w == 1) layout.bigEndian = false;
    return layout;
}

namespace {

// A linear sample as a value left-justified in 32 bits.
inline std::int32_t leftJustified(const StoredLayout& l, const unsigned char* p) {
    // With shifts 0 and 8, the bytes 34 12 (hex) give 0x1234 and then 0x12340000. Moving the
    // sample's top bit to bit 31 gives the sign for every width without a separate extension step.
    std::uint32_t v = 0;
    for (int i = 0; i < l.width; ++i) v |= static_cast<std::uint32_t>(p[i]) << l.shift[static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(v << (32 - 8 * l.width));
}

// Copies bytes instead of storing through a T pointer, so `out` needs no alignment for T.
template <typename T>
inline void put(void* out, std::size_t i, T v) {
    std::memcpy(static_cast<unsigned char*>(out) + i * sizeof(T), &v, sizeof(T));
}

// Companded codes through a 256-entry table of output values.
template <typename T, typename Table>
void throughTable(const unsigned char* in, std::size_t n, void* out, const Table& table) {
    // Read before write: `out` may be `in` when T is one byte.
    for (std::size_t i = 0; i < n; ++i) put<T>(out, i, static_cast<T>(table[in[i]]));
}

// Each sample is read before its result is written, front to back, so `out` may equal `in` only
// while T is no wider than the stored sample; a wider T would overwrite input not yet read.
template <typename T, typename F>
void linearInto(const StoredLayout& l, const unsigned char* in, std::size_t n, void* out, F f) {
    const std::size_t w = static_cast<std::size_t>(l.width);
    for (std::size_t i = 0; i < n; ++i) put<T>(out, i, f(leftJustified(l, in + i * w)));
}

// 16-bit samples, the common width, taken as byte pairs rather than through
// the general per-byte significance loop; the value is the one that loop
// gives, shifted down from 32 bits.
template <typename T, typename F>
void linear16Into(const StoredLayout& l, const unsigned char* in, std::size_t n, void* out, F f) {
    const std::size_t lo = l.littleEndian ? 0 : 1, hi = 1 - lo;
    for (std::size_t i = 0; i < n; ++i) {
        // The cast to 16 bits supplies the sign: low byte FF and high byte FE give 0xFEFF, which
        // is -257.
        const auto v = static_cast<std::int16_t>(in[2 * i + lo] | in[2 * i + hi] << 8);
        put<T>(out, i, f(v));
    }
}

void decodeCompanded(const StoredLayout& l, const unsigned char* in, std::size_t n, SampleFormat format, void* out) {
    const auto& linear = l.coding == Coding::ALaw ? alaw2pcm : ulaw2pcm;
    switch (format) {
        case SampleFormat::Stored:
            if (out != in) std::memcpy(out, in, n);
            return;
        case SampleFormat::MuLaw:
            if (l.coding == Coding::ALaw) throughTable<std::uint8_t>(in, n, out, alaw2ulaw);
            else if (out != in) std::memcpy(out, in, n);
            return;
        case SampleFormat::Int16: throughTable<std::int16_t>(in, n, out, linear); return;
        case SampleFormat::Int32:
            // The shift is done unsigned so that negative values are well defined: -4 becomes
            // 0xFFFC0000.
            for (std::size_t i = 0; i < n; ++i) put<std::int32_t>(out, i, static_cast<std::int32_t>(
                                                      static_cast<std::uint32_t>(linear[in[i]]) << 16));
            return;
        case SampleFormat::Float32:
            for (std::size_t i = 0; i < n; ++i) put<float>(out, i, static_cast<float>(linear[in[i]]) / 32768.0f);
            return;
        case SampleFormat::Float64:
            for (std::size_t i = 0; i < n; ++i) put<double>(out, i, linear[in[i]] / 32768.0);
            return;
    }
}

}  // namespace

void decodeStored(const StoredLayout& l, const unsigned char* in, std::size_t n, SampleFormat format, void* out) {
    if (l.coding != Coding::Linear) {
        decodeCompanded(l, in, n, format, out);
        return;
    }
    if (l.width == 2 && (format == SampleFormat::Stored || format == SampleFormat::Int16)) {
        // The common case, byte pairs in one order or the other.
        auto* o = static_cast<unsigned char*>(out);
        // Swaps when the file's order differs from the machine's. Testing littleEndian alone is
        // enough, because a 2-byte layout has exactly one of the two flags set.
        const bool swap = l.littleEndian != (std::endian::native == std::endian::little);
        if (out != in) std::memcpy(o, in, 2 * n);
        if (swap) kernels::best().swap16(o, n);
        return;
    }
    if (l.width == 2 && format == SampleFormat::MuLaw) {
        const bool swap = l.littleEndian != (std::endian::native == std::endian::little);
        kernels::best().linear16ToUlaw(in, static_cast<unsigned char*>(out), n, swap);
        return;
    }
    if (l.width == 2) {
        switch (format) {
            case SampleFormat::Int32:
                linear16Into<std::int32_t>(l, in, n, out, [](std::int16_t v) {
                    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 16);
                });
                return;
            case SampleFormat::Float32:
                linear16Into<float>(l, in, n, out, [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; });
                return;
            case SampleFormat::Float64:
                linear16Into<double>(l, in, n, out, [](std::int16_t v) { return v / 32768.0; });
                return;
            default: break;
        }
    }
    // Widths 1, 3 and 4 arrive here, all by way of 32-bit left-justified values.
    switch (format) {
        case SampleFormat::Stored:
            if (l.width == 1) {
                if (out != in) std::memcpy(out, in, n);
            } else {
                // Sign-extended, not shifted: an arithmetic shift back down.
                const int down = 32 - 8 * l.width;
                // The 3-byte sample 0x800000 is left-justified to 0x80000000 and shifted down by 8
                // to -8388608; at 4 bytes the shift is 0.
                linearInto<std::int32_t>(l, in, n, out, [down](std::int32_t v) { return v >> down; });
            }
            return;
        case SampleFormat::Int16:
            // Keeps the top 16 bits without rounding: 3-byte 0x1234FF becomes 0x1234, and 1-byte
            // 0x40 becomes 0x4000.
            linearInto<std::int16_t>(l, in, n, out, [](std::int32_t v) { return static_cast<std::int16_t>(v >> 16); });
            return;
        case SampleFormat::MuLaw:
            linearInto<std::uint8_t>(l, in, n, out,
                                     [](std::int32_t v) { return static_cast<std::uint8_t>(pcm2ulaw(v >> 16)); });
            return;
        case SampleFormat::Int32: linearInto<std::int32_t>(l, in, n, out, [](std::int32_t v) { return v; }); return;
        case SampleFormat::Float32:
            // A double holds every 32-bit value exactly, so rounding happens once, on narrowing to
            // float. The largest 4-byte sample, 2147483647, therefore rounds to 1.0.
            linearInto<float>(l, in, n, out,
                              [](std::int32_t v) { return static_cast<float>(static_cast<double>(v) / 2147483648.0); });
            return;
        case SampleFormat::Float64:
            linearInto<double>(l, in, n, out, [](std::int32_t v) { return static_cast<double>(v) / 2147483648.0; });
            return;
    }
}

// True when a decoded frame is as large as a stored one, or when 2-byte linear samples shrink to
// mu-law. Two 16-bit channels read as Int16 take 4 bytes either way; as Int32 they need 8, so the
// caller must supply scratch room.
bool storedDecodesInPlace(const StoredLayout& layout, const OutputPlan& plan) {
    return plan.readFrameBytes == static_cast<std::size_t>(plan.fileChannels) * static_cast<std::size_t>(layout.width) ||
           (layout.coding == Coding::Linear && layout.width == 2 && plan.readFormat == SampleFormat::MuLaw);
}

unsigned char* storedFramesToOutput(const StoredLayout& layout, const OutputPlan& plan, unsigned char* in,
                                    std::size_t frames, unsigned char* scratch, std::size_t& bytes) {
    // One channel of several is taken from the stored frames first, in
    // place, so that only its samples are decoded: decoding works sample by
    // sample, so the order gives the same bytes.
    const bool one = plan.channel >= 0;
    if (one)
        kernels::best().extractChannel(in, in, frames, static_cast<std::size_t>(layout.width),
                                       static_cast<std::size_t>(plan.fileChannels),
                                       static_cast<std::size_t>(plan.channel));
    // After the extraction `in` holds only the selected channel's samples, so the sample count and
    // the encoding must follow a plan for those reduced frames. The in-place test can still use
    // the full plan, as the size ratio per sample is unchanged.
    const OutputPlan kept = one ? selectedOnly(plan) : plan;
    unsigned char* out = storedDecodesInPlace(layout, plan) ? in : scratch;
    decodeStored(layout, in, frames * static_cast<std::size_t>(kept.fileChannels), plan.readFormat, out);
    bytes = encodeFrames(kept, out, frames, out);
    return out;
}

std::size_t incompleteFrameToOutput(const StoredLayout& layout, const OutputPlan& plan, const unsigned char* in,
                                    std::size_t bytes, unsigned char* out) {
    const std::size_t width = static_cast<std::size_t>(layout.width);
    // With 4 channels of 2 bytes and channel 1 selected, 4 bytes are needed, so a 5-byte remainder
    // yields a sample and its last byte is ignored. Without a selected channel an incomplete frame
    // gives nothing.
    if (plan.channel < 0 || bytes < static_cast<std::size_t>(plan.channel + 1) * width) return 0;
    // The frame's samples up to the selected one, as a frame of that many channels.
    OutputPlan part = plan;
    part.fileChannels = plan.channel + 1;
    // Dividing first gives the decoded bytes per sample: 8 bytes for 4 channels becomes 2 x 2 = 4
    // for the shortened frame.
    part.readFrameBytes =
        plan.readFrameBytes / static_cast<std::size_t>(plan.fileChannels) * static_cast<std::size_t>(part.fileChannels);
    decodeStored(layout, in, static_cast<std::size_t>(part.fileChannels), plan.readFormat, out);
    return encodeFrames(part, out, 1, out);
}

std::int64_t storedOutputFrames(const StoredLayout& layout, const OutputPlan& plan, std::int64_t frames,
                                std::int64_t dataBytes) {
    const std::int64_t width = layout.width;
    // Bytes left after the complete frames. For 10 frames of 4 two-byte channels in 85 bytes, 5
    // remain: channel 1 needs 4 and gives 11 output frames, channel 2 needs 6 and gives 10. The
    // condition must match incompleteFrameToOutput, or the count would differ from what is
    // delivered.
    const std::int64_t tail = dataBytes - frames * width * plan.fileChannels;
    return frames + (plan.channel >= 0 && tail >= (plan.channel + 1) * width ? 1 : 0);
}

}  // namespace sndlift
