// shortenXtract: the Shorten stream of the input (readInput) decoded into
// rs.fpout, the stream's skip bytes first, then every group in the output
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
// describe (rs.dataLimit): whole frames up to that size, then one line.
struct Room {
    long long left = rs.dataLimit;
};

// Thrown when the data reaches the limit, to stop reading the stream.
struct PastTheLimit {};

// The stream holds more than the output's header can describe (the 32-bit
// sizes of a RIFF header, when the SPHERE header's count promised less).
int pastTheLimit() {
    printOut("Shorten data beyond the %lld bytes its WAV header can describe is not written\n", rs.dataLimit);
    return 1;
}

// Skip bytes go to the output as they come, ahead of every sample.
void writeSkipBytes(Room& room, const uint8_t* bytes, std::size_t count) {
    const std::size_t fit = static_cast<long long>(count) > room.left ? static_cast<std::size_t>(room.left) : count;
    for (std::size_t i = 0; i < fit; ++i)
        if (std::putc(bytes[i], rs.fpout) != bytes[i]) fatal("write failed during uncompression\n");
    room.left -= static_cast<long long>(fit);
    if (fit < count) throw PastTheLimit{};
}

}  // namespace

int shortenXtract(const std::string& inname) {
    using namespace sndlift::shorten;
    Decoder decoder([](void* buffer, std::size_t bytes) -> std::ptrdiff_t {
        return static_cast<std::ptrdiff_t>(readInput(buffer, bytes));
    });
    Room room;
    // Long streams are written by a second thread while the next groups are
    // decoded; every outcome below waits for those writes first, so that a
    // failed one ends the run ahead of whatever came after it.
    BackgroundWriter background(rs.fpout);
    SampleWriter writer;
    writer.background = &background;
    try {
        const StreamHeader& h = decoder.readHeader();
        // A type of 2^31 or more is reported after the skip bytes.
        if (h.sampleType <= ST_ULAW_RANK2 && writer_refuses(h.sampleType, h.channelCount)) return 1;
        decoder.readSkipBytes([&room](const uint8_t* bytes, std::size_t count) { writeSkipBytes(room, bytes, count); });
        const int channels = static_cast<int>(h.channelCount);
        const long long frameBytes = static_cast<long long>(rs.plan.frameBytes());
        while (decoder.nextGroup()) {
            const long long frames = decoder.groupLength();
            if (frames * frameBytes > room.left) {
                writer.fwrite_type(decoder.rows(), h.sampleType, channels, static_cast<int>(room.left / frameBytes));
                writer.finish();
                return pastTheLimit();
            }
            writer.fwrite_type(decoder.rows(), h.sampleType, channels, static_cast<int>(frames));
            room.left -= frames * frameBytes;
        }
        writer.finish();
        // The whole stream: its count is held against the header's.
        if (decoder.framesDecoded() != rs.sampcount)
            printOut("%s\n", sndlift::shortenCountWarning(decoder.framesDecoded(), rs.sampcount, inname).c_str());
        return 0;
    } catch (const StreamError& e) {
        writer.finish();
        printOut("%s\n", e.what());
        return 1;
    } catch (const PastTheLimit&) {
        return pastTheLimit();
    } catch (const std::bad_alloc&) {
        writer.finish();
        fatal("Not enough memory for the Shorten decoder's rows\n");
    }
}
