// The NIST SPHERE header reader.
//
// A SPHERE file starts with "NIST_1A", a line feed and the header length in
// bytes as a decimal number (normally "   1024"). The header text is a list
// of lines "name -type value" ending with a line that is exactly "end_head";
// the sample data starts at the header length. Only a handful of fields
// matter here, recognised by their line prefixes, case and blank included:
//
//   "channel_count -i "        channels
//   "sample_count -i "         samples per channel
//   "sample_rate -i "          samples per second
//   "sample_n_bytes -i "       bytes per sample (used when the coding is unknown)
//   "sample_byte_format -s2 "  "01" least significant byte first, "10" most
//   "sample_coding -s"         "ulaw..." mu-law, "pcm..." 16-bit linear,
//                              "alaw..." A-law; any declared length
//
// Shorten-compressed data begins with the four bytes "ajkg".
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "sndlift.h"

namespace {

constexpr int kProbeBytes = 1028;      // header of 1024 bytes plus 4 data bytes
constexpr int kBigHeader = 16383;      // longer headers get a buffer of their own

// Reads a decimal integer the way "%d" does: leading white space, optional
// sign, digits. Fails when there are no digits or the value is out of range.
bool parseInt(std::string_view text, long long& value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > (1LL << 40)) v = 1LL << 40;  // far outside the int range; stays so
    }
    value = negative ? -v : v;
    return true;
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The third white-space-separated token of a field line (empty when absent).
std::string_view thirdToken(std::string_view line) {
    size_t i = 0;
    for (int skip = 0; skip < 2; ++skip) {
        while (i < line.size() && isBlank(line[i])) ++i;
        while (i < line.size() && !isBlank(line[i])) ++i;
    }
    while (i < line.size() && isBlank(line[i])) ++i;
    size_t end = i;
    while (end < line.size() && !isBlank(line[end])) ++end;
    return line.substr(i, end - i);
}

struct HeaderFields {
    long long chancount = 0, sampcount = 0, samprate = 0, sampsize = 0;
    int samptype = 0;
    bool alaw = false;
    char inporder[3] = " ";
};

void takeNumber(std::string_view line, long long& field) {
    long long v;
    if (!parseInt(thirdToken(line), v)) return;  // not a number: field unchanged
    // Beyond the int range a value only needs to stay beyond it: the products
    // of the size check then remain within 64 bits.
    field = std::clamp<long long>(v, INT_MIN - 1LL, INT_MAX + 1LL);
}

void parseLine(std::string_view line, HeaderFields& f) {
    auto starts = [&](const char* prefix) { return line.substr(0, std::strlen(prefix)) == prefix; };
    if (starts("channel_count -i ")) {
        takeNumber(line, f.chancount);
    } else if (starts("sample_count -i ")) {
        takeNumber(line, f.sampcount);
    } else if (starts("sample_rate -i ")) {
        takeNumber(line, f.samprate);
    } else if (starts("sample_n_bytes -i ")) {
        takeNumber(line, f.sampsize);
    } else if (starts("sample_byte_format -s2 ")) {
        std::string_view tok = thirdToken(line);
        if (!tok.empty()) {
            size_t n = tok.size() < 2 ? tok.size() : 2;
            std::memcpy(f.inporder, tok.data(), n);
            f.inporder[n] = '\0';
        }
    } else if (starts("sample_coding -s")) {
        // A coding line without a value counts as an unknown coding.
        std::string_view tok = thirdToken(line);
        f.alaw = tok.substr(0, 4) == "alaw";
        f.samptype = tok.substr(0, 4) == "ulaw" ? 1 : tok.substr(0, 3) == "pcm" ? 2 : 0;
    }
}

// Parses the header text; false when it holds no "end_head" line.
bool scanHeader(std::string_view text, HeaderFields& f) {
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.empty()) continue;
        if (line == "end_head") return true;
        parseLine(line, f);
    }
    return false;
}

// Size in bytes of an open regular file; -1 when it cannot be known (a pipe
// or a device reports a size that says nothing about its data).
long long fileSize(std::FILE* fp) {
    struct stat st;
    if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

}  // namespace

int readSphHeader(const std::string& path) {
    const char* name = path.c_str();
    rs.fpin = std::fopen(name, "rb");
    struct stat st;
    if (rs.fpin && (fstat(fileno(rs.fpin), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(rs.fpin);  // a directory opens, but holds no bytes to read
        rs.fpin = nullptr;
    }
    if (!rs.fpin) {
        std::printf("Unable to open input file %s\n", name);
        return -1;
    }

    unsigned char* buf = rs.inpbuf.data();
    size_t got = std::fread(buf, 1, kProbeBytes, rs.fpin);
    long long hdrlen = 0;
    if (got < kProbeBytes || std::memcmp(buf, "NIST_1A", 7) != 0 ||
        !parseInt(std::string_view(reinterpret_cast<char*>(buf) + 8, kProbeBytes - 8), hdrlen)) {
        std::rewind(rs.fpin);
        return 0;
    }
    if (hdrlen > INT_MAX) hdrlen = INT_MAX;  // cannot fit any file we can read whole

    if (hdrlen > 1024) {
        // Refuse before allocating anything for a length the file cannot hold.
        long long size = fileSize(rs.fpin);
        if (size >= 0 && size < hdrlen + 4) {
            std::printf("Failed to read %d byte sphere header in %s\n", static_cast<int>(hdrlen), name);
            return -1;
        }
        if (hdrlen > kBigHeader && static_cast<size_t>(hdrlen + 4) > rs.inpbuf.size()) {
            try {
                rs.inpbuf.clear();
                rs.inpbuf.shrink_to_fit();
                rs.inpbuf.assign(static_cast<size_t>(hdrlen + 4), 0);
            } catch (const std::bad_alloc&) {
                std::printf("Not enough memory for %d byte sphere header in %s\n", static_cast<int>(hdrlen), name);
                std::fflush(stdout);
                std::exit(1);
            }
            buf = rs.inpbuf.data();
        }
        std::fseek(rs.fpin, 0, SEEK_SET);
        if (std::fread(buf, 1, static_cast<size_t>(hdrlen + 4), rs.fpin) < static_cast<size_t>(hdrlen + 4)) {
            std::printf("Failed to read %d byte sphere header in %s\n", static_cast<int>(hdrlen), name);
            return -1;
        }
    }

    rs.chancount = rs.samprate = rs.sampcount = rs.sampsize = rs.samptype = 0;
    rs.isAlaw = 0;
    std::strcpy(rs.inporder, " ");

    HeaderFields f;
    const size_t textLen = hdrlen > 0 ? static_cast<size_t>(hdrlen) : 0;
    if (!scanHeader(std::string_view(reinterpret_cast<char*>(buf), textLen), f)) return -1;

    if (f.samptype == 0) f.samptype = (f.sampsize > INT_MAX || f.sampsize < INT_MIN) ? -1 : static_cast<int>(f.sampsize);
    // Values must be positive, and the data size they imply must fit in 32 bits.
    const long long frameBytes = f.chancount * f.samptype;
    // The last readable value of a field counts; one that no int holds is unusable.
    const bool unusable = f.samprate > INT_MAX || f.samptype <= 0 || f.sampcount <= 0 || f.samprate <= 0 ||
                          f.chancount <= 0 || frameBytes > INT_MAX || frameBytes * f.sampcount > INT_MAX ||
                          (f.samptype == 2 && std::strcmp(f.inporder, " ") == 0);
    if (unusable) {
        std::printf("Incomplete/unusable sphere header in %s\n", name);
        return -1;
    }
    rs.chancount = static_cast<int>(f.chancount);
    rs.sampcount = static_cast<int>(f.sampcount);
    rs.samprate = static_cast<int>(f.samprate);
    rs.sampsize = static_cast<int>(f.sampsize);
    rs.samptype = f.samptype;
    rs.isAlaw = (f.alaw && f.samptype == 1) ? 1 : 0;
    std::strcpy(rs.inporder, f.inporder);

    if (std::memcmp(buf + hdrlen, "ajkg", 4) == 0) {
        rs.doshorten = 1;
    } else {
        rs.doshorten = 0;
        long long size = fileSize(rs.fpin);
        if (size < 0) {
            std::printf("Warning: unable to determine size of %s\n", name);
        } else if (size != hdrlen + frameBytes * f.sampcount) {
            std::printf("Warning: file size (%lld) contradicts header in %s\n", size, name);
            long long corrected = (size - hdrlen) / frameBytes;
            if (corrected * frameBytes > INT_MAX) {
                std::printf("Incomplete/unusable sphere header in %s\n", name);
                return -1;
            }
            rs.sampcount = static_cast<int>(corrected);
        }
    }
    std::fseek(rs.fpin, hdrlen, SEEK_SET);
    return 1;
}
