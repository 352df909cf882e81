// shortenXtract: the Shorten stream at rs.fpin decoded into rs.fpout, the
// stream's skip bytes first, then every group in the output layout. A damaged
// stream ends this file's conversion with one line and the result 1; what
// was written before the damage stays in the output.
#include <cstdio>
#include <new>

#include "engine/shorten/decoder.h"
#include "shorten_x/shorten.h"
#include "sndlift.h"

namespace {

void writeSkipBytes(const std::vector<uint8_t>& bytes) {
    for (const uint8_t b : bytes)
        if (std::putc(b, rs.fpout) != b) fatal("write failed during uncompression\n");
}

// The stream holds more than the output's header can describe (the 32-bit
// sizes of a RIFF header, when the SPHERE header's count promised less).
int pastTheLimit() {
    std::printf("Shorten data beyond the %lld bytes its WAV header can describe is not written\n", rs.dataLimit);
    return 1;
}

}  // namespace

int shortenXtract() {
    using namespace sndlift::shorten;
    Decoder decoder([](void* buffer, std::size_t bytes) -> std::ptrdiff_t {
        return static_cast<std::ptrdiff_t>(std::fread(buffer, 1, bytes, rs.fpin));
    });
    try {
        const StreamHeader& h = decoder.readHeader();
        // A type of 2^31 or more is reported after the skip bytes.
        if (h.sampleType <= ST_ULAW_RANK2 && writer_refuses(h.sampleType, h.channelCount)) return 1;
        try {
            decoder.readSkipBytes();
        } catch (const StreamError&) {
            writeSkipBytes(decoder.skipBytes());
            throw;
        }
        // The data never grows past what the header written ahead of it can
        // describe: whole frames up to that size, then one line.
        const std::vector<uint8_t>& skip = decoder.skipBytes();
        if (static_cast<long long>(skip.size()) > rs.dataLimit) {
            writeSkipBytes({skip.begin(), skip.begin() + rs.dataLimit});
            return pastTheLimit();
        }
        writeSkipBytes(skip);
        long long room = rs.dataLimit - static_cast<long long>(skip.size());
        SampleWriter writer;
        const int channels = static_cast<int>(h.channelCount);
        const long long frameBytes = static_cast<long long>(rs.plan.frameBytes());
        while (decoder.nextGroup()) {
            const long long frames = decoder.groupLength();
            if (frames * frameBytes > room) {
                writer.fwrite_type(decoder.rows(), h.sampleType, channels, static_cast<int>(room / frameBytes));
                return pastTheLimit();
            }
            writer.fwrite_type(decoder.rows(), h.sampleType, channels, static_cast<int>(frames));
            room -= frames * frameBytes;
        }
        return 0;
    } catch (const StreamError& e) {
        std::printf("%s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        fatal("Not enough memory for the Shorten decoder's rows\n");
    }
}
