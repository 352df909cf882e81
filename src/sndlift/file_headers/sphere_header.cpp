// The sndlift command's SPHERE header reader: opens the input as the job's fpin,
// reads its first bytes ahead, hands them to the header parser
// of the engine, prints the parser's lines and keeps its facts in the job.
//
// The input is never sought back on: the bytes read ahead beyond the
// header are the first ones the transfer takes, then its stream reads on,
// whatever kind of file the input is (a pipe, a FIFO and a terminal too).
#include "engine/sphere_header.h"


#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "sndlift.h"

namespace {

// The bytes read ahead, all of them: the input's first bytes.
std::string_view aheadBytes(FileJob& job) {
    return {reinterpret_cast<const char*>(aheadStart(job)), job.buf.ahead.end};
}

// The header's facts as the conversion takes them (see FileJob::facts).
sndlift::Facts conversionFacts(sndlift::Facts f) {
    const bool linear = f.coding == sndlift::Coding::Linear;
    // A Shorten stream's own type tells its samples; the header tells
    // companded codes from linear ones, which it decodes to 16 bits, or to
    // 8 bits in a file of 1-byte samples (as such stored data is written).
    if (f.shorten) f.sampleBytes = linear && f.sampleBytes != 1 ? 2 : 1;
    if (f.sampleBytes != 1) f.coding = sndlift::Coding::Linear;
    if (f.byteOrder.size() > (f.sampleBytes == 2 ? 2u : 4u)) f.byteOrder.resize(f.sampleBytes == 2 ? 2 : 4);
    return f;
}

}  // namespace

int readSphHeader(FileJob& job, const std::string& path) {
    job.fpin = openInput(job, path);  // reports why it cannot be opened
    if (!job.fpin) return -1;
    const auto printLine = [&job](const std::string& line) { job.printOut("%s\n", line.c_str()); };

    std::optional<std::int64_t> length;
    try {
        readAhead(job, sndlift::kHeaderProbeBytes);
        length = sndlift::parseHeaderLength(aheadBytes(job));
        if (length && *length > 0) {
            const long long want = *length + 4;  // the header and the first data bytes
            // Refuse before reading anything for a length the file cannot hold.
            if (job.inSize >= 0 && job.inSize < want) {
                printLine(sndlift::headerReadFailedMessage(*length, path));
                return -1;
            }
            readAhead(job, static_cast<std::size_t>(want));
        }
    } catch (const std::bad_alloc&) {
        job.fatal("%s\n", sndlift::headerMemoryMessage(length.value_or(0), path).c_str());
    }
    if (!length) return 0;  // a plain file, handed on from its first byte

    const long long size = job.inSize;
    sndlift::HeaderResult header = sndlift::parseSphereHeader(aheadBytes(job), size, path);
    for (const std::string& warning : header.warnings) printLine(warning);
    if (header.status != sndlift::HeaderStatus::Sphere) {
        if (!header.message.empty()) printLine(header.message);
        return -1;
    }
    job.facts = conversionFacts(std::move(header.facts));
    job.sphere = true;
    job.dataBytes = size >= 0 ? size - job.facts.headerBytes : -1;
    job.plan = planFor(job.opt, job.facts);
    job.buf.ahead.at = static_cast<std::size_t>(job.facts.headerBytes);  // held: the parser had 4 bytes more
    return 1;
}
