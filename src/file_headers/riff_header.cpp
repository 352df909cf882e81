// The WAV (RIFF) header writer.
//
// PCM form, 44 bytes: "RIFF", riff length, "WAVE", "fmt ", 16, tag 1,
// channels, rate, bytes/s, block align, bits, "data", data length.
// Companded form, 58 bytes (8-bit mu-law, tag 7, or A-law, tag 6): as above
// but with an 18-byte format chunk ending in a zero extension size, and a
// "fact" chunk holding the samples per channel before "data".
// Every number is stored least significant byte first.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sndlift.h"

namespace {

unsigned char hdr[58];

// Offsets of the size fields that the rewrite after a transfer revisits.
constexpr long kRiffLengthAt = 4;
constexpr long kFactCountAt = 46;

bool companded() { return rs.sizeout == 1; }
int headerBytes() { return companded() ? 58 : 44; }
int blockAlign() { return static_cast<short>(outputChannels(rs.chanout, rs.chancount) * rs.sizeout); }

void writeOrDie(long at, const unsigned char* bytes, size_t n) {
    if (std::fseek(rs.fpout, at, SEEK_SET) != 0 || std::fwrite(bytes, 1, n, rs.fpout) != n ||
        std::fflush(rs.fpout) != 0) {
        std::printf("Failed to write output WAV header\n");
        std::fflush(stdout);
        std::exit(1);
    }
}

}  // namespace

void copycharr(const char* src, unsigned char* dst, int n) { std::memcpy(dst, src, static_cast<size_t>(n)); }

void copylong(int value, unsigned char* dst, const char* order) {
    unsigned char b[4];
    std::memcpy(b, &value, 4);
    const bool same = std::strcmp(order, rs.nativorder) == 0;
    for (int i = 0; i < 4; ++i) dst[i] = same ? b[i] : b[3 - i];
}

void copyshort(int value, unsigned char* dst, const char* order) {
    const short v = static_cast<short>(value);
    unsigned char b[2];
    std::memcpy(b, &v, 2);
    const bool same = std::strcmp(order, rs.nativorder) == 0;
    dst[0] = same ? b[0] : b[1];
    dst[1] = same ? b[1] : b[0];
}

int writeRIFFHeader() {
    const short channels = static_cast<short>(outputChannels(rs.chanout, rs.chancount));
    const short align = static_cast<short>(blockAlign());
    // The 32-bit size fields wrap like the arithmetic they were defined with.
    const long long dataSize = static_cast<long long>(align) * rs.sampcount;
    const int len = headerBytes();
    unsigned char* p = hdr;

    copycharr("RIFF", p, 4);
    copylong(static_cast<int>(static_cast<unsigned>(dataSize + len - 8)), p + 4, "01");
    copycharr("WAVE", p + 8, 4);
    copycharr("fmt ", p + 12, 4);
    copylong(companded() ? 18 : 16, p + 16, "01");
    // A-law data kept as A-law is labelled as such; mu-law otherwise.
    const int tag = companded() ? ((rs.isAlaw && rs.sizeoutOpt != 1) ? 6 : 7) : 1;
    copyshort(tag, p + 20, "01");
    copyshort(channels, p + 22, "01");
    copylong(rs.samprate, p + 24, "01");
    copylong(static_cast<int>(static_cast<uint32_t>(align) * static_cast<uint32_t>(rs.samprate)), p + 28, "01");
    copyshort(align, p + 32, "01");
    copyshort(static_cast<int>(static_cast<uint32_t>(rs.sizeout) * 8u), p + 34, "01");
    if (companded()) {
        copyshort(0, p + 36, "01");
        copycharr("fact", p + 38, 4);
        copylong(4, p + 42, "01");
        copylong(rs.sampcount, p + 46, "01");
        copycharr("data", p + 50, 4);
        copylong(static_cast<int>(static_cast<unsigned>(dataSize)), p + 54, "01");
    } else {
        copycharr("data", p + 36, 4);
        copylong(static_cast<int>(static_cast<unsigned>(dataSize)), p + 40, "01");
    }
    // Flushed at once: a header that does not reach the file must be reported
    // as such, not later as a failure of the samples behind it.
    if (std::fwrite(hdr, 1, static_cast<size_t>(len), rs.fpout) != static_cast<size_t>(len) ||
        std::fflush(rs.fpout) != 0) {
        std::printf("Failed to write output WAV header\n");
        std::fflush(stdout);
        std::exit(1);
    }
    return len;
}

// Brings the header's sizes into line with the data actually written, when
// the transfer wrote more or fewer bytes than the SPHERE header promised.
void rewriteRIFFSizes(long long dataBytes) {
    const int len = headerBytes();
    const long long announced = static_cast<long long>(blockAlign()) * rs.sampcount;
    if (dataBytes == announced) return;
    const long long limit = 0xFFFFFFFFLL - len;
    if (dataBytes > limit) dataBytes = limit;
    unsigned char b[4];
    copylong(static_cast<int>(static_cast<unsigned>(dataBytes + len - 8)), b, "01");
    writeOrDie(kRiffLengthAt, b, 4);
    copylong(static_cast<int>(static_cast<unsigned>(dataBytes)), b, "01");
    writeOrDie(len - 4, b, 4);
    if (companded()) {
        const int align = blockAlign() > 0 ? blockAlign() : 1;
        copylong(static_cast<int>(dataBytes / align), b, "01");
        writeOrDie(kFactCountAt, b, 4);
    }
    std::fseek(rs.fpout, 0, SEEK_END);
}
