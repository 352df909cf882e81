/*
 * Turns the decoder's 32-bit rows, one per channel, into interleaved output samples. The work is
 * split in two: shortenMapping picks once, from the stream's sample type, the file's coding and
 * the wanted format, how a value is to be read, and shortenToFormat then applies that choice to a
 * span of positions. When the choice is None, shortenRefusal words the failure for the same three
 * inputs. Both steps must be given the same format, because the mapping alone decides whether one
 * or two bytes are written per sample for the stored, mu-law and 16-bit formats. Nothing here
 * keeps state between calls.
 */
#include "engine/shorten_samples.h"

#include "engine/shorten/decoder.h"

#include <cstdio>
#include <cstring>

#include "engine/kernels.h"
#include "engine/ulaw_tables/pcm2ulaw.h"
#include "engine/ulaw_tables/ulaw_tables.h"
#include "sndlift/output.h"

namespace sndlift {

namespace {


// Bytes of the output sample the format's coding stands for: 1 for mu-law
// or A-law, 2 for linear (as bytesPerSample and planOutput have it for
// Shorten data; facts of stored data with wider samples have no mapping).
int outputBytes(const Facts& facts, SampleFormat format) {
    if (format == SampleFormat::MuLaw) return 1;
    // The 32-bit and floating-point formats count as 2 as well: their samples are built from a
    // 16-bit linear value and widened only when written.
    if (format != SampleFormat::Stored) return 2;
    return ownCodingBytes(facts);
}

// 8-bit linear samples written in the file's own coding.
bool linear8Output(const Facts& facts, SampleFormat format) {
    return facts.coding == Coding::Linear && format == SampleFormat::Stored && outputBytes(facts, format) == 1;
}

// An A-law file written in its own coding.
bool alawOutput(const Facts& facts, SampleFormat format) {
    return facts.coding == Coding::ALaw && format == SampleFormat::Stored;
}

// Masking keeps the low byte of negative values too: -3 gives 253.
inline std::uint8_t low8(std::int32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
// Reads the low byte as signed and scales it to 16 bits: 253 becomes -3, then -768. The result
// runs from -32768 to 32512.
inline int scaledS8(std::int32_t v) { return static_cast<std::int8_t>(low8(v)) * 256; }
// Takes the offset of 128 away before scaling: 128 gives 0, 0 gives -32768 and 255 gives 32512.
inline int scaledU8(std::int32_t v) { return (low8(v) - 128) * 256; }
// Brings 1/8 scale up to the 16-bit scale, so -5 becomes -40. The shift is done unsigned because
// shifting a negative signed value left is undefined before C++20.
inline int lin8(std::int32_t v) { return static_cast<int>(static_cast<std::uint32_t>(v) << 3); }

// One decoded value in its output coding: a code (1-byte outputs) or a
// 16-bit linear value. A template, so that the loops below are built once
// per mapping with no decision left inside them.
template <ShortenMapping M>
inline int mapValue(std::int32_t v) {
    using S = ShortenMapping;
    // Exactly one branch is compiled for each M. Flipping the top bit in S8FromU8 equals
    // subtracting 128 within a byte: 128 becomes 0, and 0 becomes 0x80, which is -128 as a signed
    // byte. PcmFromLin8 encodes to mu-law and decodes again, so its results are values of the
    // mu-law table, not the plain shifted number.
    if constexpr (M == S::Code8) return low8(v);
    else if constexpr (M == S::UlawFromLin8) return pcm2ulaw(lin8(v));
    else if constexpr (M == S::UlawFrom16) return pcm2ulaw(static_cast<std::int16_t>(v & 0xFFFF));
    else if constexpr (M == S::UlawFromS8) return pcm2ulaw(scaledS8(v));
    else if constexpr (M == S::UlawFromU8) return pcm2ulaw(scaledU8(v));
    else if constexpr (M == S::AlawToUlaw) return alaw2ulaw[low8(v)];
    else if constexpr (M == S::S8FromU8) return low8(v) ^ 0x80;
    else if constexpr (M == S::Low16) return static_cast<std::int16_t>(v & 0xFFFF);
    else if constexpr (M == S::PcmFromUlaw) return ulaw2pcm[low8(v)];
    else if constexpr (M == S::PcmFromLin8) return ulaw2pcm[static_cast<std::size_t>(pcm2ulaw(lin8(v)))];
    else if constexpr (M == S::PcmFromS8) return static_cast<std::int16_t>(scaledS8(v));
    else if constexpr (M == S::PcmFromU8) return static_cast<std::int16_t>(scaledU8(v));
    else if constexpr (M == S::PcmFromAlaw) return alaw2pcm[low8(v)];
    else return 0;
}

// `count` positions from `first` of every channel, interleaved into `out`.
template <typename T, typename F>
void interleave(const std::int32_t* const* ch, int chans, std::size_t first, std::size_t count, void* out, F f) {
    // The buffer must be aligned for T and hold count x chans elements; `first` moves only the
    // reading position, never the writing one.
    T* o = static_cast<T*>(out);
    if (chans == 1) {
        const std::int32_t* x = ch[0] + first;
        for (std::size_t i = 0; i < count; ++i) o[i] = f(x[i]);
    } else if (chans == 2) {
        const std::int32_t* a = ch[0] + first;
        const std::int32_t* b = ch[1] + first;
        for (std::size_t i = 0; i < count; ++i) {
            o[2 * i] = f(a[i]);
            o[2 * i + 1] = f(b[i]);
        }
    } else {
        // With three or more channels each row is read in one run and written with a stride: for 3
        // channels, position 2 of channel 1 lands at index 2 x 3 + 1 = 7.
        const std::size_t step = static_cast<std::size_t>(chans);
        for (std::size_t c = 0; c < step; ++c) {
            const std::int32_t* x = ch[c] + first;
            for (std::size_t i = 0; i < count; ++i) o[i * step + c] = f(x[i]);
        }
    }
}

template <ShortenMapping M>
void toFormat(const std::int32_t* const* ch, int chans, std::size_t first, std::size_t count, SampleFormat format,
              void* out) {
    // This depends on the order in which ShortenMapping is declared: the mappings yielding 16-bit
    // values must stand at Low16 or after it. A one-byte mapping placed there would be written as
    // two bytes per sample and overrun a buffer sized for one.
    constexpr bool wide = M >= ShortenMapping::Low16;  // 16-bit linear values
    switch (format) {
        // These three share a branch because M already settles the sample width: shortenMapping
        // gives Int16 only 16-bit mappings and MuLaw only one-byte ones, while Stored follows the
        // file.
        case SampleFormat::Stored:
        case SampleFormat::MuLaw:
        case SampleFormat::Int16:
            if constexpr (wide) {
                interleave<std::int16_t>(ch, chans, first, count, out,
                                         [](std::int32_t v) { return static_cast<std::int16_t>(mapValue<M>(v)); });
            } else if constexpr (M == ShortenMapping::Code8) {
                // The codes as they are: the commonest case, in a kernel.
                kernels::best().lowBytes(ch, static_cast<std::size_t>(chans), first, count,
                                         static_cast<unsigned char*>(out));
            } else {
                interleave<std::uint8_t>(ch, chans, first, count, out,
                                         [](std::int32_t v) { return static_cast<std::uint8_t>(mapValue<M>(v)); });
            }
            return;
        case SampleFormat::Int32:
            // The 16-bit value goes into the upper half, so 1 becomes 65536 and -1 becomes -65536.
            // The unsigned shift keeps negative values well defined.
            interleave<std::int32_t>(ch, chans, first, count, out, [](std::int32_t v) {
                return static_cast<std::int32_t>(static_cast<std::uint32_t>(mapValue<M>(v)) << 16);
            });
            return;
        case SampleFormat::Float32:
            // Full scale maps to -1.0 up to just under 1.0: -32768 gives -1.0 and 16384 gives 0.5.
            // Float holds every 16-bit integer, and the factor is a power of two, so nothing is
            // rounded.
            interleave<float>(ch, chans, first, count, out,
                              [](std::int32_t v) { return static_cast<float>(mapValue<M>(v)) * (1.0f / 32768.0f); });
            return;
        case SampleFormat::Float64:
            interleave<double>(ch, chans, first, count, out,
                               [](std::int32_t v) { return mapValue<M>(v) * (1.0 / 32768.0); });
            return;
    }
}

}  // namespace

ShortenMapping shortenMapping(unsigned type, const Facts& facts, SampleFormat format) {
    const int bytes = outputBytes(facts, format);
    // Goes by the coding, not by the sample width: a linear file with one-byte samples is false
    // here.
    const bool eightBitFile = facts.coding != Coding::Linear;
    const bool alaw = facts.coding == Coding::ALaw;
    const bool alawOut = alawOutput(facts, format);
    using M = ShortenMapping;
    // Must come before the general one-byte case, which would otherwise turn these linear samples
    // into mu-law codes.
    if (linear8Output(facts, format)) {
        // Signed 8-bit values, as a 1-byte file stores them; no other
        // stream's values fit in them.
        if (type == shorten::ST_S8) return M::Code8;
        if (type == shorten::ST_U8) return M::S8FromU8;
        return M::None;
    }
    // One-byte linear output has already returned, so what is left is either a request for mu-law
    // or a file that is not linear, written in its own coding.
    if (bytes == 1) {
        switch (type) {
            case shorten::ST_ULAW_RANK:
            // The decoder's rank lookup has already produced mu-law codes, so the low byte is the
            // answer. No mapping here encodes to A-law, hence None for an A-law file kept in its
            // coding.
            case shorten::ST_ULAW_RANK2: return alawOut ? M::None : M::Code8;
            case shorten::ST_ULAW_LIN: return alawOut ? M::None : M::UlawFromLin8;
            case shorten::ST_S8:
            case shorten::ST_U8:
                // An 8-bit file's bytes go out as they are, as for stored data.
                if (eightBitFile) return (alaw && format == SampleFormat::MuLaw) ? M::AlawToUlaw : M::Code8;
                // Only a linear file with mu-law requested gets here; its 8-bit samples are scaled
                // to 16 bits before encoding.
                return type == shorten::ST_S8 ? M::UlawFromS8 : M::UlawFromU8;
            case shorten::ST_S16_A:
            case shorten::ST_U16_A:
            case shorten::ST_S16_B:
            case shorten::ST_U16_B: return alawOut ? M::None : M::UlawFrom16;
            default: return M::None;
        }
    }
    if (bytes == 2) {
        switch (type) {
            case shorten::ST_ULAW_RANK:
            case shorten::ST_ULAW_RANK2: return M::PcmFromUlaw;
            case shorten::ST_ULAW_LIN: return M::PcmFromLin8;
            case shorten::ST_S8:
            case shorten::ST_U8:
                if (alaw) return M::PcmFromAlaw;
                return type == shorten::ST_S8 ? M::PcmFromS8 : M::PcmFromU8;
            case shorten::ST_S16_A:
            case shorten::ST_U16_A:
            case shorten::ST_S16_B:
            case shorten::ST_U16_B: return M::Low16;
            default: return M::None;
        }
    }
    // Reached only for a file kept in its own coding whose sample width is neither 1 nor 2 bytes.
    return M::None;
}

// Does not test whether the combination really fails; it only words the refusal, so call it after
// shortenMapping has returned None. One-byte linear output is tested ahead of the plain one-byte
// case, since both have a width of 1.
std::string shortenRefusal(unsigned type, const Facts& facts, SampleFormat format) {
    const int bytes = outputBytes(facts, format);
    char line[160];
    if (bytes == 2)
        std::snprintf(line, sizeof line, "Unable to convert Shorten sample type %u to 16-bit linear", type);
    else if (linear8Output(facts, format))
        std::snprintf(line, sizeof line, "Unable to convert Shorten sample type %u to 8-bit linear", type);
    else if (bytes == 1)
        std::snprintf(line, sizeof line, "Unable to convert Shorten sample type %u to 8-bit %s", type,
                      alawOutput(facts, format) ? "A-law" : "mu-law");
    else
        std::snprintf(line, sizeof line, "Unable to convert Shorten sample type %u to %d-byte samples", type, bytes);
    return line;
}

void shortenToFormat(ShortenMapping m, const std::int32_t* const* ch, int chans, std::size_t first,
                     std::size_t count, SampleFormat format, void* out) {
    using S = ShortenMapping;
    // Turns the run-time choice into a template argument once per call, which keeps the decision
    // out of the sample loops. A new mapping needs a case here as well as a branch in mapValue.
    switch (m) {
        case S::Code8: toFormat<S::Code8>(ch, chans, first, count, format, out); return;
        case S::UlawFromLin8: toFormat<S::UlawFromLin8>(ch, chans, first, count, format, out); return;
        case S::UlawFrom16: toFormat<S::UlawFrom16>(ch, chans, first, count, format, out); return;
        case S::UlawFromS8: toFormat<S::UlawFromS8>(ch, chans, first, count, format, out); return;
        case S::UlawFromU8: toFormat<S::UlawFromU8>(ch, chans, first, count, format, out); return;
        case S::AlawToUlaw: toFormat<S::AlawToUlaw>(ch, chans, first, count, format, out); return;
        case S::S8FromU8: toFormat<S::S8FromU8>(ch, chans, first, count, format, out); return;
        case S::Low16: toFormat<S::Low16>(ch, chans, first, count, format, out); return;
        case S::PcmFromUlaw: toFormat<S::PcmFromUlaw>(ch, chans, first, count, format, out); return;
        case S::PcmFromLin8: toFormat<S::PcmFromLin8>(ch, chans, first, count, format, out); return;
        case S::PcmFromS8: toFormat<S::PcmFromS8>(ch, chans, first, count, format, out); return;
        case S::PcmFromU8: toFormat<S::PcmFromU8>(ch, chans, first, count, format, out); return;
        case S::PcmFromAlaw: toFormat<S::PcmFromAlaw>(ch, chans, first, count, format, out); return;
        // Nothing is written, so `out` keeps its former contents; callers have to catch None
        // beforehand.
        case S::None: return;
    }
}

}  // namespace sndlift
