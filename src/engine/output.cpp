// The output plan: what a conversion writes, from the file's facts and the
// request, and the turning of read frames into the written sample bytes.
#include "sndlift/output.h"

#include <bit>
#include <cstring>

#include "engine/kernels.h"

namespace sndlift {

int ownCodingBytes(const Facts& facts) {
    if (facts.coding != Coding::Linear) return 1;
    // A Shorten stream holds 8- or 16-bit values: 8 bits where the header
    // gives 1-byte samples, as stored data of that width is written.
    if (facts.shorten) return facts.sampleBytes == 1 ? 1 : 2;
    return facts.sampleBytes;
}

OutputPlan planOutput(const Facts& facts, const OutputRequest& request) {
    OutputPlan plan;
    plan.fileChannels = facts.channels;
    const bool one = request.channel >= 0 && request.channel < facts.channels && facts.channels > 1;
    plan.channel = one ? request.channel : -1;
    plan.channels = one ? 1 : facts.channels;
    plan.order = request.order;

    const bool companded = facts.coding != Coding::Linear;
    switch (request.coding) {
        case OutputCoding::Same:
            plan.readFormat = SampleFormat::Stored;
            plan.sampleBytes = ownCodingBytes(facts);
            plan.companded = companded;
            plan.alawKept = facts.coding == Coding::ALaw;
            break;
        case OutputCoding::MuLaw:
            plan.readFormat = SampleFormat::MuLaw;
            plan.sampleBytes = 1;
            plan.companded = true;
            break;
        case OutputCoding::Linear16:
            plan.readFormat = SampleFormat::Int16;
            plan.sampleBytes = 2;
            break;
    }
    plan.formatTag = !plan.companded ? kWavFormatPcm : plan.alawKept ? kWavFormatALaw : kWavFormatMuLaw;
    plan.readFrameBytes = static_cast<std::size_t>(facts.channels) * bytesPerSample(plan.readFormat, facts);
    return plan;
}

OutputPlan selectedOnly(const OutputPlan& plan) {
    OutputPlan part = plan;
    part.readFrameBytes = plan.readFrameBytes / static_cast<std::size_t>(plan.fileChannels) *
                          static_cast<std::size_t>(plan.channels);
    part.fileChannels = plan.channels;
    part.channel = -1;
    return part;
}

namespace {

// Copies `width` bytes of every selected sample of `count` frames, each
// sample read as a value of type T and written by `put`.
template <typename T, typename Put>
std::size_t transform(const OutputPlan& plan, const void* frames, std::size_t count, unsigned char* out, Put put) {
    const auto* in = static_cast<const unsigned char*>(frames);
    const std::size_t step = static_cast<std::size_t>(plan.fileChannels);
    const std::size_t first = plan.channel >= 0 ? static_cast<std::size_t>(plan.channel) : 0;
    const std::size_t taken = static_cast<std::size_t>(plan.channels);
    const std::size_t width = static_cast<std::size_t>(plan.sampleBytes);
    unsigned char* o = out;
    for (std::size_t f = 0; f < count; ++f) {
        const unsigned char* frame = in + f * step * sizeof(T) + first * sizeof(T);
        for (std::size_t c = 0; c < taken; ++c) {
            T v;
            std::memcpy(&v, frame + c * sizeof(T), sizeof(T));
            put(o, v);
            o += width;
        }
    }
    return static_cast<std::size_t>(o - out);
}

// The low `n` bytes of `v`, least significant first or most significant first.
inline void putBytes(unsigned char* o, std::uint32_t v, int n, bool little) {
    if (little) {
        for (int i = 0; i < n; ++i) o[i] = static_cast<unsigned char>(v >> (8 * i));
    } else {
        for (int i = 0; i < n; ++i) o[i] = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
    }
}

}  // namespace

std::size_t encodeFrames(const OutputPlan& plan, const void* frames, std::size_t count, void* out) {
    auto* o = static_cast<unsigned char*>(out);
    constexpr bool hostLittle = std::endian::native == std::endian::little;
    // The output's samples are least significant byte first.
    const bool little = plan.order == ByteOrder::Little || (plan.order == ByteOrder::Host && hostLittle);
    const bool companded = plan.readFormat == SampleFormat::MuLaw || plan.companded;

    const auto* in = static_cast<const unsigned char*>(frames);
    const kernels::Kernels& k = kernels::best();
    const auto fileChannels = static_cast<std::size_t>(plan.fileChannels);
    const auto channel = static_cast<std::size_t>(plan.channel);
    if (companded) {
        // mu-law or A-law codes, as read.
        if (plan.channels == plan.fileChannels) {
            if (out != frames) std::memmove(o, frames, count * static_cast<std::size_t>(plan.channels));
        } else {
            k.extractChannel(in, o, count, 1, fileChannels, channel);
        }
        return count * static_cast<std::size_t>(plan.channels);
    }
    const bool hostOrder = little == hostLittle;
    if (plan.sampleBytes == 2) {
        // 16-bit samples in the host's order: kept, or one channel taken,
        // and their bytes exchanged for the other order.
        const std::size_t bytes = count * plan.frameBytes();
        if (plan.channels == plan.fileChannels) {
            if (out != frames) std::memmove(o, frames, bytes);
        } else {
            k.extractChannel(in, o, count, 2, fileChannels, channel);
        }
        if (!hostOrder) k.swap16(o, bytes / 2);
        return bytes;
    }
    switch (plan.sampleBytes) {
        case 1:
            // Signed 8-bit samples as WAV's unsigned ones.
            return transform<std::int8_t>(plan, frames, count, o, [](unsigned char* p, std::int8_t v) {
                *p = static_cast<unsigned char>(v + 128);
            });
        case 2:
            return transform<std::int16_t>(plan, frames, count, o, [little](unsigned char* p, std::int16_t v) {
                putBytes(p, static_cast<std::uint16_t>(v), 2, little);
            });
        default:
            return transform<std::int32_t>(plan, frames, count, o,
                                           [little, n = plan.sampleBytes](unsigned char* p, std::int32_t v) {
                                               putBytes(p, static_cast<std::uint32_t>(v), n, little);
                                           });
    }
}

}  // namespace sndlift
