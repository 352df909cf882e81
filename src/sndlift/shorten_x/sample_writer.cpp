// Decoded-sample writer: one decoded block of every channel of a Shorten
// stream, turned into the output's samples (rs.plan: its sample size,
// the selected channel or all, in the output byte order) and appended to
// rs.fpout.
//
// What a decoded value holds depends on the stream's sample type, and how it
// is written on the file's coding as well; the rules are the engine's
// (engine/shorten_samples.h), which its Reader applies too: the values are
// put into the read format of the plan, which the plan's encoding turns into
// the output's bytes. A stream whose values have no defined mapping to the
// output is refused before anything of it is written.
#include <climits>
#include <cstdio>
#include <new>

#include "background_writer.h"
#include "engine/shorten_samples.h"
#include "shorten_x/shorten.h"
#include "sndlift.h"
#include "sndlift/output.h"

namespace {

constexpr std::size_t kHalf = 16384;

sndlift::ShortenMapping mappingFor(unsigned sampleType) {
    return sndlift::shortenMapping(sampleType, rs.facts, rs.plan.readFormat);
}

[[noreturn]] void failWrite() { fatal("failure writing uncompressed data\n"); }

}  // namespace

SampleWriter::SampleWriter() : writebuf(rs.outbuf.data()), nwritebuf(kHalf) {}

int writer_refuses(unsigned sampleType, uint32_t channelCount) {
    if (channelCount != static_cast<uint32_t>(rs.chancount)) {
        printOut("Shorten stream holds %u channels where the header gives %d\n", channelCount, rs.chancount);
        return 1;
    }
    if (mappingFor(sampleType) != sndlift::ShortenMapping::None) return 0;
    printOut("%s\n", sndlift::shortenRefusal(sampleType, rs.facts, rs.plan.readFormat).c_str());
    return 1;
}

void SampleWriter::fwrite_type(int32_t* const* channelValues, unsigned sampleType, int channelCount, int count) {
    const sndlift::ShortenMapping mapping = mappingFor(sampleType);
    if (mapping == sndlift::ShortenMapping::None) {
        // Nothing can be written for these values: a block of any length is
        // a failed write.
        if (count > 0) failWrite();
        return;
    }
    // Only the channels written are converted: the selected one, or all.
    const sndlift::OutputPlan& plan = rs.plan;
    const bool one = plan.channel >= 0 && plan.channel < channelCount;
    const sndlift::OutputPlan part = one ? sndlift::selectedOnly(plan) : plan;
    int32_t* const* values = one ? channelValues + plan.channel : channelValues;
    const int chans = one ? 1 : channelCount;
    const std::size_t sampleBytes = part.readFrameBytes / static_cast<std::size_t>(part.fileChannels);

    // Room for every channel of the stream, selected or not.
    const unsigned long long need = static_cast<unsigned long long>(channelCount) *
                                    static_cast<unsigned long long>(count) *
                                    static_cast<unsigned long long>(sampleBytes);
    // Made in place in the background writer's chunk where it has one,
    // else in the gather buffer.
    unsigned char* const direct = background ? background->room(static_cast<std::size_t>(need)) : nullptr;
    if (!direct && need > nwritebuf) {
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
    }
    unsigned char* const out = direct ? direct : writebuf;

    sndlift::shortenToFormat(mapping, values, chans, 0, static_cast<std::size_t>(count), part.readFormat, out);
    sndlift::encodeFrames(part, out, static_cast<std::size_t>(count), out);
    const std::size_t bytes = part.frameBytes() * static_cast<std::size_t>(count);
    if (direct)
        background->commit(bytes);
    else if (background ? !background->write(out, bytes) : std::fwrite(out, 1, bytes, rs.fpout) != bytes)
        failWrite();
}

void SampleWriter::finish() {
    if (background && !background->finish()) failWrite();
}
