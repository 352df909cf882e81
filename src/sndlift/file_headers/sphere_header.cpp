// The sndlift command's SPHERE header reader: opens the input as rs.fpin,
// reads its first bytes ahead (rs.ahead), hands them to the header parser
// of the engine, prints the parser's lines and fills the RunState from its
// facts.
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

void printLine(const std::string& line) { printOut("%s\n", line.c_str()); }

// The bytes read ahead, all of them: the input's first bytes.
std::string_view aheadBytes() { return {reinterpret_cast<const char*>(aheadStart()), rs.ahead.end}; }

}  // namespace

int readSphHeader(const std::string& path) {
    rs.fpin = openInput(path);  // reports why it cannot be opened
    if (!rs.fpin) return -1;

    std::optional<std::int64_t> length;
    try {
        readAhead(sndlift::kHeaderProbeBytes);
        length = sndlift::parseHeaderLength(aheadBytes());
        if (length && *length > 0) {
            const long long want = *length + 4;  // the header and the first data bytes
            // Refuse before reading anything for a length the file cannot hold.
            if (rs.inSize >= 0 && rs.inSize < want) {
                printLine(sndlift::headerReadFailedMessage(*length, path));
                return -1;
            }
            readAhead(static_cast<std::size_t>(want));
        }
    } catch (const std::bad_alloc&) {
        fatal("%s\n", sndlift::headerMemoryMessage(length.value_or(0), path).c_str());
    }
    if (!length) return 0;  // a plain file, handed on from its first byte

    rs.chancount = rs.samprate = rs.samptype = 0;
    rs.sampcount = 0;
    rs.isAlaw = rs.isLinear8 = 0;
    rs.dataBytes = -1;
    std::strcpy(rs.inporder, " ");

    const long long size = rs.inSize;
    const sndlift::HeaderResult header = sndlift::parseSphereHeader(aheadBytes(), size, path);
    for (const std::string& warning : header.warnings) printLine(warning);
    if (header.status != sndlift::HeaderStatus::Sphere) {
        if (!header.message.empty()) printLine(header.message);
        return -1;
    }

    const sndlift::Facts& facts = header.facts;
    const bool linear = facts.coding == sndlift::Coding::Linear;
    rs.chancount = facts.channels;
    rs.sampcount = facts.sampleCount;
    rs.samprate = static_cast<int>(facts.sampleRate);
    rs.doshorten = facts.shorten ? 1 : 0;
    rs.dataBytes = size >= 0 ? size - facts.headerBytes : -1;
    // A Shorten stream's own type tells its samples; the header tells
    // companded codes from linear ones, which it decodes to 16 bits, or to
    // 8 bits in a file of 1-byte samples (as such stored data is written).
    rs.samptype = rs.doshorten ? (linear && facts.sampleBytes != 1 ? 2 : 1) : facts.sampleBytes;
    rs.isAlaw = facts.coding == sndlift::Coding::ALaw ? 1 : 0;
    rs.isLinear8 = linear && rs.samptype == 1 ? 1 : 0;
    if (!facts.byteOrder.empty())
        std::snprintf(rs.inporder, sizeof rs.inporder, "%.*s", rs.samptype == 2 ? 2 : 4, facts.byteOrder.c_str());
    rs.ahead.at = static_cast<std::size_t>(facts.headerBytes);  // held: the parser had 4 bytes more
    return 1;
}
