// shortenXtract: the Shorten stream of the input (readInput) decoded into
// the job's output, the stream's skip bytes first, then every group in the output
// layout. A damaged stream ends this file's conversion with one line and
// the result 1; what was written before the damage stays in the output. A
// whole stream of another length than the header's sample count gets a
// warning line.
#include <cstdio>
#include <new>

#include "background_writer.h"
#include "engine/shorten/decoder.h"
#include "engine/sphere_header.h"
#include "shorten_x/shorten.h"
#include "sndlift.h"

namespace {

// The data never grows past what the header written ahead of it can
// describe (the job's dataLimit): whole frames up to that size, then one line.
struct Room {
    long long left;
};

// Thrown when the data reaches the limit, to stop reading the stream.
struct PastTheLimit {};

// The stream holds more than the output's header can describe (the 32-bit
// sizes of a RIFF header, when the SPHERE header's count promised less).
int pastTheLimit(FileJob& job) {
    job.printOut("Shorten data beyond the %lld bytes its WAV header can describe is not written\n", job.dataLimit);
    return 1;
}

// Skip bytes go to the output as they come, ahead of every sample.
void writeSkipBytes(FileJob& job, Room& room, const uint8_t* bytes, std::size_t count) {
    const std::size_t fit = static_cast<long long>(count) > room.left ? static_cast<std::size_t>(room.left) : count;
    for (std::size_t i = 0; i < fit; ++i)
        if (std::putc(bytes[i], job.fpout) != bytes[i]) job.fatal("write failed during uncompression\n");
    room.left -= static_cast<long long>(fit);
    if (fit < count) throw PastTheLimit{};
}

}  // namespace

int shortenXtract(FileJob& job, const std::string& inname) {
    using namespace sndlift::shorten;
    Decoder decoder([&job](void* buffer, std::size_t bytes) -> std::ptrdiff_t {
        return static_cast<std::ptrdiff_t>(readInput(job, buffer, bytes));
    });
    Room room{job.dataLimit};
    // Long streams are written by a second thread while the next groups are
    // decoded; every outcome below waits for those writes first, so that a
    // failed one ends the run ahead of whatever came after it.
    BackgroundWriter background(job.fpout, job.run.severalProcessors);
    SampleWriter writer(job);
    writer.background = &background;
    try {
        const StreamHeader& h = decoder.readHeader();
        // A type of 2^31 or more is reported after the skip bytes.
        if (h.sampleType <= ST_ULAW_RANK2 && writer_refuses(job, h.sampleType, h.channelCount)) return 1;
        decoder.readSkipBytes([&job, &room](const uint8_t* bytes, std::size_t count) { writeSkipBytes(job, room, bytes, count); });
        const int channels = static_cast<int>(h.channelCount);
        const long long frameBytes = static_cast<long long>(job.plan.frameBytes());
        while (decoder.nextGroup()) {
            const long long frames = decoder.groupLength();
            if (frames * frameBytes > room.left) {
                writer.fwrite_type(decoder.rows(), h.sampleType, channels, static_cast<int>(room.left / frameBytes));
                writer.finish();
                return pastTheLimit(job);
            }
            writer.fwrite_type(decoder.rows(), h.sampleType, channels, static_cast<int>(frames));
            room.left -= frames * frameBytes;
        }
        writer.finish();
        // The whole stream: its count is held against the header's.
        if (decoder.framesDecoded() != job.sampcount())
            job.printOut("%s\n", sndlift::shortenCountWarning(decoder.framesDecoded(), job.sampcount(), inname).c_str());
        return 0;
    } catch (const StreamError& e) {
        writer.finish();
        job.printOut("%s\n", e.what());
        return 1;
    } catch (const PastTheLimit&) {
        return pastTheLimit(job);
    } catch (const std::bad_alloc&) {
        writer.finish();
        job.fatal("Not enough memory for the Shorten decoder's rows\n");
    }
}
