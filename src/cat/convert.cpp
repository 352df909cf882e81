#include "convert.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "flac_writer.h"
#include "sndlift/output.h"
#include "sndlift/wav.h"

namespace sndcat {

namespace {

// Frames moved per read: about a mebibyte of the widest reads.
constexpr std::size_t kChunkFrameBytes = 1 << 20;

// The frames to deliver, [start, end): a range's bounds met with the data.
// `end` is nullopt when it is not needed in advance, and then the data's end.
struct Span {
    std::int64_t start = 0;
    std::optional<std::int64_t> end;
    // Where a bound of the range lies beyond the data: the data's frames.
    std::optional<std::int64_t> pastEnd;
};

// Positions the reader at the first frame of the range and tells where the
// range ends, counting the frames first where the end must be known in
// advance. A Shorten stream is decoded only as far as the range's END (and
// to its end without one); stored data is sought straight to its bounds.
Span locate(sndlift::Reader& reader, const ConvertRequest& request, bool endInAdvance) {
    const FrameRange range = request.range ? resolveRange(*request.range, reader.facts().sampleRate) : FrameRange{};
    Span span;
    if (range.end) {
        if (endInAdvance) {
            reader.seek(*range.end);  // clipped to the data
            span.end = reader.tell();
            if (*span.end < *range.end) span.pastEnd = *span.end;
        } else {
            span.end = range.end;
        }
    } else if (endInAdvance) {
        span.end = reader.frameCount();
    }
    reader.seek(range.start);  // clipped to the data
    span.start = reader.tell();
    if (span.start < range.start) span.pastEnd = span.start;
    if (span.end && *span.end < span.start) span.end = span.start;
    return span;
}

// Notes where the data ended inside a span whose end was not met with the
// data in advance: after `frames` of it were read.
void noteEnd(Span& span, std::int64_t frames) {
    if (!span.pastEnd && span.end && span.start + frames < *span.end) span.pastEnd = span.start + frames;
}

// The warning for a range that reaches past the end of the data, or "".
std::string rangeWarning(CatInput& input, const ConvertRequest& request, const Span& span) {
    if (!span.pastEnd || !request.range) return "";
    const std::int64_t frames = *span.pastEnd;
    const std::string length = request.range->seconds
                                   ? secondsText(frames, input.reader().facts().sampleRate) + " seconds"
                                   : std::to_string(frames) + " frames";
    return "Warning: " + request.range->text + " reaches past the end of " + input.name() + " (the data ends at " +
           length + ")";
}

// Reads the span in chunks, handing each to `consume(buffer, frames)`.
// Returns the frames read.
template <typename Consume>
std::int64_t readSpan(sndlift::Reader& reader, const Span& span, sndlift::SampleFormat format,
                      std::size_t frameBytes, std::vector<unsigned char>& buffer, Consume consume) {
    const std::size_t chunk = std::max<std::size_t>(1, kChunkFrameBytes / frameBytes);
    buffer.resize(chunk * frameBytes);
    std::int64_t done = 0;
    for (;;) {
        std::size_t want = chunk;
        if (span.end) want = static_cast<std::size_t>(std::min<std::int64_t>(want, *span.end - span.start - done));
        if (want == 0) break;
        const std::size_t got = reader.read(buffer.data(), want, format);
        if (got == 0) break;
        consume(buffer.data(), got);
        done += static_cast<std::int64_t>(got);
    }
    return done;
}

void checkChannel(const CatInput& input, const sndlift::Facts& facts, int channel) {
    if (channel > facts.channels)
        throw CatFailure(input.name() + " has " + std::to_string(facts.channels) +
                         (facts.channels == 1 ? " channel" : " channels") + ": there is no channel " +
                         std::to_string(channel));
}

// WAV or raw output: the bytes the output plan gives, the plan shared with
// sndlift, so that a WAV file is the one sndlift writes.
std::string convertPcm(CatInput& input, const ConvertRequest& request, CatOutput& output) {
    sndlift::Reader& reader = input.reader();
    const sndlift::Facts& facts = reader.facts();
    const bool wav = request.format == OutputFormat::Wav;
    sndlift::OutputRequest want;
    want.coding = request.coding;
    want.channel = request.channel - 1;
    want.order = wav ? sndlift::ByteOrder::Little : sndlift::ByteOrder::Host;
    const sndlift::OutputPlan plan = sndlift::planOutput(facts, want);

    Span span = locate(reader, request, wav);
    std::uint64_t dataBytes = 0;
    // The WAV header goes out in one write with the first samples: a reader
    // that sniffs the first block of a pipe for the file's type (sox, ffmpeg)
    // then sees the whole header, as it does from `cat` of a WAV file.
    std::vector<unsigned char> held;
    if (wav) {
        sndlift::WavFormat format;
        format.formatTag = plan.formatTag;
        format.channels = plan.channels;
        format.sampleRate = static_cast<std::uint32_t>(facts.sampleRate);
        format.sampleBytes = plan.sampleBytes;
        dataBytes = static_cast<std::uint64_t>(*span.end - span.start) * plan.frameBytes();
        const auto header = sndlift::wavHeader(format, dataBytes, sndlift::wavFormFor(format, dataBytes));
        held.assign(header.begin(), header.end());
    }

    std::vector<unsigned char> buffer;
    std::vector<unsigned char> encoded;
    const std::int64_t frames = readSpan(reader, span, plan.readFormat, std::max(plan.readFrameBytes, plan.frameBytes()), buffer,
                                         [&](unsigned char* data, std::size_t count) {
                                             const std::size_t bytes = sndlift::encodeFrames(plan, data, count, data);
                                             if (held.empty()) return output.write(data, bytes);
                                             held.insert(held.end(), data, data + bytes);
                                             output.write(held.data(), held.size());
                                             held = {};
                                         });
    if (!held.empty()) output.write(held.data(), held.size());  // a header without samples
    if (wav) {
        if (static_cast<std::uint64_t>(frames) * plan.frameBytes() != dataBytes)
            throw CatFailure(input.name() + " ended before the " + std::to_string(*span.end - span.start) +
                             " frames counted for its WAV header");
        if (sndlift::wavPadBytes(dataBytes)) output.write("", 1);
    }
    noteEnd(span, frames);
    return rangeWarning(input, request, span);
}

// FLAC output: linear samples of the input's width (mu-law and A-law
// expanded to 16 bits), or 16 bits with -p.
std::string convertFlac(CatInput& input, const ConvertRequest& request, CatOutput& output) {
    sndlift::Reader& reader = input.reader();
    const sndlift::Facts& facts = reader.facts();
    FlacFormat format;
    format.channels = request.channel ? 1u : static_cast<unsigned>(facts.channels);
    format.bitsPerSample = request.coding == SampleCoding::Linear16 || facts.coding != sndlift::Coding::Linear
                               ? 16u
                               : static_cast<unsigned>(8 * facts.sampleBytes);
    format.sampleRate = static_cast<unsigned>(std::clamp<std::int64_t>(facts.sampleRate, 0, 1 << 30));
    format.level = request.flacLevel;
    if (std::string why = flacRefusal(format); !why.empty()) throw CatFailure(input.name() + ": " + why);

    Span span = locate(reader, request, false);
    // The encoder goes back to complete its STREAMINFO block at the end, so it
    // writes into a file it can seek in: OUTPUT itself, or a temporary file
    // copied to a pipe afterwards.
    int target = output.fd();
    int scratch = -1;
    if (!output.seekable()) {
        scratch = pio::openScratchFile();
        if (scratch < 0) throw CatFailure("cannot make a temporary file for " + output.name() + ": " + pio::lastError());
        target = scratch;
    }
    struct ScratchGuard {
        int fd;
        ~ScratchGuard() { pio::closeFd(fd); }
    } guard{scratch};

    const std::size_t fileChannels = static_cast<std::size_t>(facts.channels);
    const int shift = 32 - static_cast<int>(format.bitsPerSample);
    const std::size_t pick = request.channel ? static_cast<std::size_t>(request.channel - 1) : 0;
    try {
        FlacWriter writer(target, format);
        std::vector<unsigned char> buffer;
        std::vector<std::int32_t> samples;
        const std::size_t frameBytes = fileChannels * sizeof(std::int32_t);
        const std::int64_t frames = readSpan(reader, span, sndlift::SampleFormat::Int32, frameBytes, buffer,
                 [&](unsigned char* data, std::size_t count) {
                     // Int32 samples are left-justified: shifting them right
                     // by (32 - width) gives the width's values.
                     const auto* in = reinterpret_cast<const std::int32_t*>(data);
                     samples.resize(count * format.channels);
                     if (request.channel) {
                         for (std::size_t f = 0; f < count; ++f) samples[f] = in[f * fileChannels + pick] >> shift;
                     } else {
                         for (std::size_t i = 0; i < count * fileChannels; ++i) samples[i] = in[i] >> shift;
                     }
                     writer.write(samples.data(), count);
                 });
        writer.finish();
        noteEnd(span, frames);
    } catch (const sndlift::Error&) {
        throw;  // the input's failure, named by the caller
    } catch (const CatFailure&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw CatFailure(output.name() + ": " + e.what());  // the encoder's
    }
    if (scratch >= 0) {
        pio::seekTo(scratch, 0);
        bool readFailed = false;
        if (!pio::copyAll(scratch, output.fd(), readFailed))
            throw CatFailure(std::string(readFailed ? "cannot read the temporary file for " : "cannot write ") +
                             output.name() + ": " + pio::lastError());
    }
    return rangeWarning(input, request, span);
}

}  // namespace

bool readsInputTwice(const ConvertRequest& request) { return request.format == OutputFormat::Wav; }

std::string convert(CatInput& input, const ConvertRequest& request, CatOutput& output) {
    checkChannel(input, input.reader().facts(), request.channel);
    if (request.format == OutputFormat::Flac) return convertFlac(input, request, output);
    return convertPcm(input, request, output);
}

}  // namespace sndcat
