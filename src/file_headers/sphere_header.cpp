// The sndlift command's SPHERE header reader: opens the input as rs.fpin,
// reads the header bytes, hands them to the header parser of the engine,
// prints the parser's lines and fills the RunState from its facts.
//
// The input is never sought back on: an input that cannot seek (a pipe, a
// FIFO, a terminal) is handed on as a stream that yields the bytes read
// here beyond the point the caller starts from, then the rest.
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

void printLine(const std::string& line) { std::printf("%s\n", line.c_str()); }

// Reads until `bytes` holds `want` bytes or the input ends. The buffer grows
// with the bytes that arrive, not with the number wanted, so a header length
// that claims more than the input holds costs no more than the input.
void readUpTo(std::string& bytes, std::size_t want) {
    constexpr std::size_t kPiece = 1 << 16;
    while (bytes.size() < want) {
        const std::size_t held = bytes.size();
        const std::size_t piece = std::min(want - held, std::max(held, kPiece));
        bytes.resize(held + piece);
        const std::size_t got = std::fread(bytes.data() + held, 1, piece, rs.fpin);
        bytes.resize(held + got);
        if (got < piece) return;
    }
}

// Leaves rs.fpin where the data from byte `at` of the input is read next;
// `bytes` are the input's first bytes, read already. False when the stream
// for that cannot be made.
bool continueFrom(std::size_t at, const std::string& bytes) {
    if (std::fseek(rs.fpin, static_cast<long>(at), SEEK_SET) == 0) return true;
    std::FILE* joined = streamWithPrefix(rs.fpin, bytes.substr(std::min(at, bytes.size())));
    if (!joined) return false;
    rs.fpin = joined;
    return true;
}

}  // namespace

int readSphHeader(const std::string& path) {
    rs.fpin = openInput(path);  // reports why it cannot be opened
    if (!rs.fpin) return -1;

    std::string bytes;
    std::optional<std::int64_t> length;
    try {
        readUpTo(bytes, sndlift::kHeaderProbeBytes);
        length = sndlift::parseHeaderLength(bytes);
        if (length && *length > 0) {
            const long long want = *length + 4;  // the header and the first data bytes
            // Refuse before reading anything for a length the file cannot hold.
            const long long size = regularFileSize(rs.fpin);
            if (size >= 0 && size < want) {
                printLine(sndlift::headerReadFailedMessage(*length, path));
                return -1;
            }
            readUpTo(bytes, static_cast<std::size_t>(want));
        }
    } catch (const std::bad_alloc&) {
        fatal("%s\n", sndlift::headerMemoryMessage(length.value_or(0), path).c_str());
    }
    if (!length) {
        if (!continueFrom(0, bytes)) fatal("Not enough memory to read an input\n");
        return 0;
    }

    rs.chancount = rs.samprate = rs.samptype = 0;
    rs.sampcount = 0;
    rs.isAlaw = rs.isLinear8 = 0;
    rs.dataBytes = -1;
    std::strcpy(rs.inporder, " ");

    const long long size = regularFileSize(rs.fpin);
    const sndlift::HeaderResult header = sndlift::parseSphereHeader(bytes, size, path);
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
    // A Shorten stream's own type tells its samples; the header only tells
    // companded codes from linear ones, which it decodes to 16 bits.
    rs.samptype = rs.doshorten ? (linear ? 2 : 1) : facts.sampleBytes;
    rs.isAlaw = facts.coding == sndlift::Coding::ALaw ? 1 : 0;
    rs.isLinear8 = linear && rs.samptype == 1 ? 1 : 0;
    if (!facts.byteOrder.empty())
        std::snprintf(rs.inporder, sizeof rs.inporder, "%.*s", rs.samptype == 2 ? 2 : 4, facts.byteOrder.c_str());
    if (!continueFrom(static_cast<std::size_t>(facts.headerBytes), bytes))
        fatal("Not enough memory to read an input\n");
    return 1;
}
