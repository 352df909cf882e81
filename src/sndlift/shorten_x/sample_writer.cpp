// Decoded-sample writer: one decoded block of every channel of a Shorten
// stream, turned into the output's samples (the job's plan: its sample size,
// the selected channel or all, in the output byte order) and appended to
// the job's output.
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

sndlift::ShortenMapping mappingFor(const FileJob& job, unsigned sampleType) {
    return sndlift::shortenMapping(sampleType, job.facts, job.plan.readFormat);
}

}  // namespace

SampleWriter::SampleWriter(FileJob& fileJob) : job(fileJob), writebuf(job.buf.outbuf.data()), nwritebuf(kHalf) {}

void SampleWriter::failWrite() { job.fatal("failure writing uncompressed data\n"); }

int writer_refuses(FileJob& job, unsigned sampleType, uint32_t channelCount) {
    if (channelCount != static_cast<uint32_t>(job.chancount())) {
        job.printOut("Shorten stream holds %u channels where the header gives %d\n", channelCount, job.chancount());
        return 1;
    }
    if (mappingFor(job, sampleType) != sndlift::ShortenMapping::None) return 0;
    job.printOut("%s\n", sndlift::shortenRefusal(sampleType, job.facts, job.plan.readFormat).c_str());
    return 1;
}

void SampleWriter::fwrite_type(int32_t* const* channelValues, unsigned sampleType, int channelCount, int count) {
    const sndlift::ShortenMapping mapping = mappingFor(job, sampleType);
    if (mapping == sndlift::ShortenMapping::None) {
        // Nothing can be written for these values: a block of any length is
        // a failed write.
        if (count > 0) failWrite();
        return;
    }
    // Only the channels written are converted: the selected one, or all.
    const sndlift::OutputPlan& plan = job.plan;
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
        std::vector<unsigned char>& outbuf = job.buf.outbuf;
        outbuf.clear();
        outbuf.shrink_to_fit();
        try {
            if (need > static_cast<unsigned long long>(INT_MAX) / 2) throw std::bad_alloc();
            outbuf.resize(static_cast<std::size_t>(2 * need));
        } catch (const std::bad_alloc&) {
            job.fatal("Not enough memory for two %llu-byte output buffers\n", need);
        }
        nwritebuf = static_cast<std::size_t>(need);
        writebuf = outbuf.data();
    }
    unsigned char* const out = direct ? direct : writebuf;

    sndlift::shortenToFormat(mapping, values, chans, 0, static_cast<std::size_t>(count), part.readFormat, out);
    sndlift::encodeFrames(part, out, static_cast<std::size_t>(count), out);
    const std::size_t bytes = part.frameBytes() * static_cast<std::size_t>(count);
    if (direct)
        background->commit(bytes);
    else if (background ? !background->write(out, bytes) : std::fwrite(out, 1, bytes, job.fpout) != bytes)
        failWrite();
}

void SampleWriter::finish() {
    if (background && !background->finish()) failWrite();
}
