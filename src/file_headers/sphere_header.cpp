// The sndlift command's SPHERE header reader: opens the input as rs.fpin,
// reads the header bytes, hands them to the header parser of the engine,
// prints the parser's lines and fills the RunState from its facts.
#include "engine/sphere_header.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "sndlift.h"

namespace {

constexpr long long kBigHeader = 16383;  // longer headers get a buffer of their own

// Size in bytes of an open regular file; -1 when it cannot be known (a pipe
// or a device reports a size that says nothing about its data).
long long fileSize(std::FILE* fp) {
    struct stat st;
    if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

void printLine(const std::string& line) { std::printf("%s\n", line.c_str()); }

}  // namespace

int readSphHeader(const std::string& path) {
    rs.fpin = openInput(path);  // reports why it cannot be opened
    if (!rs.fpin) return -1;

    unsigned char* buf = rs.inpbuf.data();
    const size_t got = std::fread(buf, 1, sndlift::kHeaderProbeBytes, rs.fpin);
    const std::optional<std::int64_t> length =
        sndlift::parseHeaderLength(std::string_view(reinterpret_cast<char*>(buf), got));
    if (!length) {
        std::rewind(rs.fpin);
        return 0;
    }
    const long long hdrlen = *length;
    size_t held = got;

    if (hdrlen > 1024) {
        // Refuse before allocating anything for a length the file cannot hold.
        const long long size = fileSize(rs.fpin);
        if (size >= 0 && size < hdrlen + 4) {
            printLine(sndlift::headerReadFailedMessage(hdrlen, path));
            return -1;
        }
        if (hdrlen > kBigHeader && static_cast<size_t>(hdrlen + 4) > rs.inpbuf.size()) {
            try {
                rs.inpbuf.clear();
                rs.inpbuf.shrink_to_fit();
                rs.inpbuf.assign(static_cast<size_t>(hdrlen + 4), 0);
            } catch (const std::bad_alloc&) {
                printLine(sndlift::headerMemoryMessage(hdrlen, path));
                std::fflush(stdout);
                std::exit(1);
            }
            buf = rs.inpbuf.data();
        }
        std::fseek(rs.fpin, 0, SEEK_SET);
        held = std::fread(buf, 1, static_cast<size_t>(hdrlen + 4), rs.fpin);
    }

    rs.chancount = rs.samprate = rs.sampcount = rs.samptype = 0;
    rs.isAlaw = 0;
    std::strcpy(rs.inporder, " ");

    const sndlift::HeaderResult header =
        sndlift::parseSphereHeader(std::string_view(reinterpret_cast<char*>(buf), held), fileSize(rs.fpin), path);
    for (const std::string& warning : header.warnings) printLine(warning);
    if (header.status != sndlift::HeaderStatus::Sphere) {
        if (!header.message.empty()) printLine(header.message);
        return -1;
    }

    const sndlift::Facts& facts = header.facts;
    rs.chancount = facts.channels;
    rs.sampcount = static_cast<int>(facts.sampleCount);
    rs.samprate = static_cast<int>(facts.sampleRate);
    rs.samptype = facts.sampleBytes;
    rs.isAlaw = facts.coding == sndlift::Coding::ALaw ? 1 : 0;
    if (!facts.byteOrder.empty()) std::snprintf(rs.inporder, sizeof rs.inporder, "%s", facts.byteOrder.c_str());
    rs.doshorten = facts.shorten ? 1 : 0;
    std::fseek(rs.fpin, hdrlen, SEEK_SET);
    return 1;
}
