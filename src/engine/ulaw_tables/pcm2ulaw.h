// The mu-law encoder (ITU-T G.711), shared by the stored-sample transfer,
// the decoded-sample writer and the compile-time construction of the
// mu-law tables.
#pragma once

#include <array>
#include <cstdint>

namespace ulaw_detail {
// Segment number of a biased magnitude: the position of the highest set bit
// of (magnitude >> 7), 0 for 0.
constexpr std::array<int, 256> make_exp_lut() {
    std::array<int, 256> lut{};
    for (int i = 1; i < 256; ++i) {
        int e = 0;
        while ((i >> (e + 1)) != 0) ++e;
        lut[i] = e;
    }
    return lut;
}
inline constexpr std::array<int, 256> exp_lut = make_exp_lut();
}  // namespace ulaw_detail

// Linear sample to mu-law code (0..255). The sign comes from bit 15 alone,
// so arguments outside the 16-bit range encode by their low 16 bits' sign.
constexpr int pcm2ulaw(int x) {
    const int sign = (x & 0x8000) ? 0x80 : 0;
    if (sign) x = -x;
    if (x > 32635) x = 32635;
    x += 132;
    const int exponent = ulaw_detail::exp_lut[(x >> 7) & 0xFF];
    const int mantissa = (x >> (exponent + 3)) & 0x0F;
    return ~(sign | (exponent << 4) | mantissa) & 0xFF;
}
