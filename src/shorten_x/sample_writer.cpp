// Decoded-sample writer: one decoded block of every channel of a Shorten
// stream, turned into output samples of rs.sizeout bytes in the output
// layout and byte order, and appended to rs.fpout.
//
// What a decoded value holds depends on the stream's sample type: a mu-law
// code (types 0 and 8, after the rank lookup), an 8-bit or a 16-bit linear
// sample, or a mu-law sample as a linear value on one eighth of the 16-bit
// scale (type 7). The output announces rs.sizeout-byte samples (1: mu-law, or
// A-law for an A-law file without -u; 2: 16-bit linear), so every value is
// converted into exactly that form; a stream whose values have no defined
// mapping to it is refused before anything of it is written.
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "shorten_x/pcm2ulaw.h"
#include "shorten_x/shorten.h"
#include "sndlift.h"
#include "ulaw_tables.h"

namespace {

constexpr std::size_t kHalf = 16384;

// The mapping of one decoded value to its output bytes.
enum class Coding {
    None,           // no mapping: the stream is refused
    Code8,          // the low 8 bits as they are (mu-law codes, 8-bit samples)
    UlawFromLin8,   // type 7 value x 8, encoded to mu-law
    UlawFrom16,     // a 16-bit sample encoded to mu-law
    UlawFromS8,     // a signed 8-bit sample, scaled to 16 bits, encoded to mu-law
    UlawFromU8,     // an unsigned 8-bit sample, likewise
    AlawToUlaw,     // an A-law code carried as an 8-bit sample, as mu-law
    Low16,          // the low 16 bits as they are
    PcmFromUlaw,    // a mu-law code expanded to 16 bits
    PcmFromLin8,    // type 7: the mu-law code the value stands for, expanded
    PcmFromS8,      // a signed 8-bit sample scaled to 16 bits
    PcmFromU8,      // an unsigned 8-bit sample (offset 128) scaled to 16 bits
    PcmFromAlaw,    // an A-law code carried as an 8-bit sample, expanded
};

// True when the output announces A-law samples: an A-law file written in its
// own coding (no -u).
bool alawOutput() { return rs.sizeout == 1 && rs.isAlaw && rs.sizeoutOpt != 1; }

Coding codingFor(unsigned type) {
    const bool eightBitFile = rs.samptype == 1;
    if (rs.sizeout == 1) {
        switch (type) {
            case ST_ULAW_RANK:
            case ST_ULAW_RANK2: return alawOutput() ? Coding::None : Coding::Code8;
            case ST_ULAW_LIN: return alawOutput() ? Coding::None : Coding::UlawFromLin8;
            case ST_S8:
            case ST_U8:
                // An 8-bit file's bytes go out as they are, as for stored data.
                if (eightBitFile) return (rs.isAlaw && rs.sizeoutOpt == 1) ? Coding::AlawToUlaw : Coding::Code8;
                return type == ST_S8 ? Coding::UlawFromS8 : Coding::UlawFromU8;
            case ST_S16_A:
            case ST_U16_A:
            case ST_S16_B:
            case ST_U16_B: return alawOutput() ? Coding::None : Coding::UlawFrom16;
            default: return Coding::None;
        }
    }
    if (rs.sizeout == 2) {
        switch (type) {
            case ST_ULAW_RANK:
            case ST_ULAW_RANK2: return Coding::PcmFromUlaw;
            case ST_ULAW_LIN: return Coding::PcmFromLin8;
            case ST_S8:
            case ST_U8:
                if (rs.isAlaw) return Coding::PcmFromAlaw;
                return type == ST_S8 ? Coding::PcmFromS8 : Coding::PcmFromU8;
            case ST_S16_A:
            case ST_U16_A:
            case ST_S16_B:
            case ST_U16_B: return Coding::Low16;
            default: return Coding::None;
        }
    }
    return Coding::None;
}

inline uint8_t low8(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }
inline int scaledS8(int32_t v) { return static_cast<int8_t>(low8(v)) * 256; }
inline int scaledU8(int32_t v) { return (low8(v) - 128) * 256; }
inline uint16_t bits16(int v) { return static_cast<uint16_t>(v & 0xFFFF); }

// Fills `out` with `count` positions in the layout: one channel (`only` >= 0)
// or all `chans` interleaved, one byte per value.
template <typename F>
void fill8(int32_t* const* ch, int chans, int only, int count, unsigned char* out, F f) {
    if (only >= 0 || chans == 1) {
        const int32_t* x = ch[only >= 0 ? only : 0];
        for (int i = 0; i < count; ++i) out[i] = f(x[i]);
    } else if (chans == 2) {
        const int32_t* a = ch[0];
        const int32_t* b = ch[1];
        for (int i = 0; i < count; ++i) {
            out[2 * i] = f(a[i]);
            out[2 * i + 1] = f(b[i]);
        }
    } else {
        for (int c = 0; c < chans; ++c) {
            const int32_t* x = ch[c];
            unsigned char* o = out + c;
            for (int i = 0; i < count; ++i) o[static_cast<std::size_t>(i) * chans] = f(x[i]);
        }
    }
}

// As fill8 with two bytes per value, stored in the output byte order.
template <bool Swap, typename F>
void fill16(int32_t* const* ch, int chans, int only, int count, unsigned char* out, F f) {
    auto put = [&](unsigned char* o, int32_t v) {
        uint16_t u = f(v);
        if constexpr (Swap) u = static_cast<uint16_t>((u >> 8) | (u << 8));
        std::memcpy(o, &u, 2);
    };
    if (only >= 0 || chans == 1) {
        const int32_t* x = ch[only >= 0 ? only : 0];
        for (int i = 0; i < count; ++i) put(out + 2 * i, x[i]);
    } else if (chans == 2) {
        const int32_t* a = ch[0];
        const int32_t* b = ch[1];
        for (int i = 0; i < count; ++i) {
            put(out + 4 * i, a[i]);
            put(out + 4 * i + 2, b[i]);
        }
    } else {
        const std::size_t stride = 2 * static_cast<std::size_t>(chans);
        for (int c = 0; c < chans; ++c) {
            const int32_t* x = ch[c];
            unsigned char* o = out + 2 * c;
            for (int i = 0; i < count; ++i) put(o + i * stride, x[i]);
        }
    }
}

template <typename F>
void fill16Ordered(int32_t* const* ch, int chans, int only, int count, unsigned char* out, F f) {
    if (std::strcmp(rs.nativorder, rs.outorder) != 0)
        fill16<true>(ch, chans, only, count, out, f);
    else
        fill16<false>(ch, chans, only, count, out, f);
}

void fill(Coding coding, int32_t* const* ch, int chans, int only, int count, unsigned char* out) {
    switch (coding) {
        case Coding::Code8: fill8(ch, chans, only, count, out, low8); break;
        case Coding::UlawFromLin8:
            fill8(ch, chans, only, count, out, [](int32_t v) {
                return static_cast<uint8_t>(pcm2ulaw(static_cast<int>(static_cast<uint32_t>(v) << 3)));
            });
            break;
        case Coding::UlawFrom16:
            fill8(ch, chans, only, count, out,
                  [](int32_t v) { return static_cast<uint8_t>(pcm2ulaw(static_cast<int16_t>(bits16(v)))); });
            break;
        case Coding::UlawFromS8:
            fill8(ch, chans, only, count, out, [](int32_t v) { return static_cast<uint8_t>(pcm2ulaw(scaledS8(v))); });
            break;
        case Coding::UlawFromU8:
            fill8(ch, chans, only, count, out, [](int32_t v) { return static_cast<uint8_t>(pcm2ulaw(scaledU8(v))); });
            break;
        case Coding::AlawToUlaw:
            fill8(ch, chans, only, count, out, [](int32_t v) { return alaw2ulaw[low8(v)]; });
            break;
        case Coding::Low16:
            fill16Ordered(ch, chans, only, count, out, [](int32_t v) { return bits16(v); });
            break;
        case Coding::PcmFromUlaw:
            fill16Ordered(ch, chans, only, count, out, [](int32_t v) { return bits16(ulaw2pcm[low8(v)]); });
            break;
        case Coding::PcmFromLin8:
            fill16Ordered(ch, chans, only, count, out, [](int32_t v) {
                return bits16(ulaw2pcm[pcm2ulaw(static_cast<int>(static_cast<uint32_t>(v) << 3))]);
            });
            break;
        case Coding::PcmFromS8:
            fill16Ordered(ch, chans, only, count, out, [](int32_t v) { return bits16(scaledS8(v)); });
            break;
        case Coding::PcmFromU8:
            fill16Ordered(ch, chans, only, count, out, [](int32_t v) { return bits16(scaledU8(v)); });
            break;
        case Coding::PcmFromAlaw:
            fill16Ordered(ch, chans, only, count, out, [](int32_t v) { return bits16(alaw2pcm[low8(v)]); });
            break;
        case Coding::None: break;
    }
}

[[noreturn]] void failWrite() { fatal("failure writing uncompressed data\n"); }

}  // namespace

SampleWriter::SampleWriter() : writebuf(rs.outbuf.data()), writefub(writebuf + kHalf), nwritebuf(kHalf) {}

int writer_refuses(unsigned sampleType, uint32_t channelCount) {
    if (channelCount != static_cast<uint32_t>(rs.chancount)) {
        std::printf("Shorten stream holds %u channels where the header gives %d\n", channelCount, rs.chancount);
        return 1;
    }
    if (codingFor(sampleType) != Coding::None) return 0;
    if (rs.sizeout == 2)
        std::printf("Unable to convert Shorten sample type %u to 16-bit linear\n", sampleType);
    else if (rs.sizeout == 1)
        std::printf("Unable to convert Shorten sample type %u to 8-bit %s\n", sampleType,
                    alawOutput() ? "A-law" : "mu-law");
    else
        std::printf("Unable to convert Shorten sample type %u to %d-byte samples\n", sampleType, rs.sizeout);
    return 1;
}

void SampleWriter::fwrite_type(int32_t* const* channelValues, unsigned sampleType, int channelCount, int count) {
    const Coding coding = codingFor(sampleType);
    if (coding == Coding::None) {
        // Nothing can be written for these values: a block of any length is
        // a failed write.
        if (count > 0) failWrite();
        return;
    }
    // A single selected channel of several; otherwise every channel.
    const int only = (channelCount > 1 && rs.chanout < 2 && rs.chanout < channelCount) ? rs.chanout : -1;
    const int outChans = (channelCount == 1 || only >= 0) ? 1 : channelCount;
    const std::size_t frame = static_cast<std::size_t>(rs.sizeout) * static_cast<std::size_t>(outChans);

    // Room for every channel of the stream, selected or not.
    const unsigned long long need = static_cast<unsigned long long>(channelCount) *
                                    static_cast<unsigned long long>(count) *
                                    static_cast<unsigned long long>(rs.sizeout);
    if (need > nwritebuf) {
        rs.outbuf.clear();
        rs.outbuf.shrink_to_fit();
        try {
            if (need > static_cast<unsigned long long>(INT_MAX) / 2) throw std::bad_alloc();
            rs.outbuf.resize(static_cast<std::size_t>(2 * need));
        } catch (const std::bad_alloc&) {
            fatal("Not enough memory for two %llu-byte output buffers\n", need);
        }
        nwritebuf = static_cast<std::size_t>(need);
        writebuf = rs.outbuf.data();
        writefub = writebuf + nwritebuf;
    }

    fill(coding, channelValues, channelCount, only, count, writebuf);
    if (std::fwrite(writebuf, frame, static_cast<std::size_t>(count), rs.fpout) != static_cast<std::size_t>(count))
        failWrite();
}
