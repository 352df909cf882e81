// The mu-law and A-law tables, built at compile time from the G.711 rules.
#include "engine/ulaw_tables/ulaw_tables.h"

#include "engine/ulaw_tables/pcm2ulaw.h"

namespace {

constexpr int ulawValue(int code) {
    const int u = ~code & 0xFF;
    const int t = (((u & 0x0F) << 3) + 132) << ((u & 0x70) >> 4);
    return (u & 0x80) ? 132 - t : t - 132;
}

constexpr std::array<int16_t, 256> makeUlaw2pcm() {
    std::array<int16_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<int16_t>(ulawValue(c));
    return t;
}

// Row s of the rank table. The grid codes of shift s are the codes of the
// 16-bit values on a grid of step 2^(s+3); in each half they take an
// unbroken run of ranks around zero, in ascending order of linear value, and
// the codes the grid cannot produce are pushed to the two ends.
constexpr std::array<uint8_t, 256> makeOutwardRow(int s) {
    std::array<bool, 256> grid{};
    const int step = 1 << (s + 3);
    for (int v = -32768; v <= 32767; v += step) grid[pcm2ulaw(v)] = true;

    std::array<uint8_t, 256> row{};
    // Negative half: codes 0..127 ascend in linear value; non-grid codes take
    // ranks from -128 upward, then the grid codes up to rank -1.
    int col = 0;
    for (int c = 0; c < 128; ++c)
        if (!grid[c]) row[col++] = static_cast<uint8_t>(c);
    for (int c = 0; c < 128; ++c)
        if (grid[c]) row[col++] = static_cast<uint8_t>(c);
    // Positive half: codes 255 down to 128 ascend in linear value; grid codes
    // take ranks from 0 upward, then the non-grid codes up to rank 127.
    for (int c = 255; c >= 128; --c)
        if (grid[c]) row[col++] = static_cast<uint8_t>(c);
    for (int c = 255; c >= 128; --c)
        if (!grid[c]) row[col++] = static_cast<uint8_t>(c);
    return row;
}

constexpr std::array<std::array<uint8_t, 256>, 13> makeOutward() {
    std::array<std::array<uint8_t, 256>, 13> t{};
    for (int s = 0; s < 13; ++s) t[s] = makeOutwardRow(s);
    return t;
}

// G.711 A-law expansion: even bits inverted, 3-bit segment, 4-bit mantissa.
constexpr int alawValue(int code) {
    const int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return (a & 0x80) ? t : -t;
}

constexpr std::array<int16_t, 256> makeAlaw2pcm() {
    std::array<int16_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<int16_t>(alawValue(c));
    return t;
}

constexpr std::array<uint8_t, 256> makeAlaw2ulaw() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(pcm2ulaw(alawValue(c)));
    return t;
}

}  // namespace

constexpr std::array<int16_t, 256> ulaw2pcm = makeUlaw2pcm();
constexpr std::array<std::array<uint8_t, 256>, 13> ulaw_outward = makeOutward();
constexpr std::array<int16_t, 256> alaw2pcm = makeAlaw2pcm();
constexpr std::array<uint8_t, 256> alaw2ulaw = makeAlaw2ulaw();
