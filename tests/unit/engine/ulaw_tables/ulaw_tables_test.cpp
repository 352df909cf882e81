// The mu-law encoder, the mu-law and A-law decoding tables and the rank
// table of Shorten mu-law blocks, checked against the G.711 rules and the
// hand-worked rows they are built from.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/ulaw_tables/pcm2ulaw.h"
#include "engine/ulaw_tables/ulaw_tables.h"

namespace {

// Both ends are included: every sample from lo to hi must encode to code.
struct EncodeRange {
    int lo, hi, code;
};

TEST(Pcm2Ulaw, CodesOfSampleRanges) {
    // The range ends are midpoints between decoded values, and a midpoint goes to the larger
    // magnitude. Codes 129 and 128 decode to 31100 and 32124, whose midpoint is 31612, so 31612
    // gives 128 and 31611 still gives 129.
    const EncodeRange cases[] = {
        {0, 3, 255},          {4, 11, 254},          {-3, -1, 127},      {-11, -4, 126},
        {31612, 32767, 128},  {31611, 31611, 129},   {-32768, -31612, 0},
    };
    for (const auto& c : cases)
        for (int x = c.lo; x <= c.hi; ++x) EXPECT_EQ(pcm2ulaw(x), c.code) << "x = " << x;
}

// 40000 has bit 15 set and is taken as 40000 - 65536 = -25536, which gives code 6. 65536 has that
// bit clear, so it counts as a large positive sample and is clipped to code 128; it does not wrap
// to 0, which would give 255.
TEST(Pcm2Ulaw, SignComesFromBit15Only) {
    EXPECT_EQ(pcm2ulaw(40000), 6);
    EXPECT_EQ(pcm2ulaw(65535), 127);
    EXPECT_EQ(pcm2ulaw(65536), 128);
}

TEST(Pcm2Ulaw, IsMonotonicOverTheWholeRange) {
    // Larger samples never give a code of smaller linear value.
    int prev = ulaw2pcm[pcm2ulaw(-32768)];
    // Codes are compared by decoded value because their numbers do not follow the samples:
    // negative codes rise from 0 to 127, positive ones fall from 255 to 128. Equal neighbours are
    // allowed, since many samples share a code.
    for (int x = -32767; x <= 32767; ++x) {
        const int v = ulaw2pcm[pcm2ulaw(x)];
        ASSERT_GE(v, prev) << "x = " << x;
        prev = v;
    }
}

// The G.711 expansion written out from its definition: complement, segment
// and mantissa, bias 132 (0x84).
int ulawExpand(int code) {
    // Code 1 as an example: u is 0xFE, the exponent 7 and the mantissa 14, so (14 * 8 + 132) << 7
    // is 31232, less 132 is 31100, and the set top bit of u makes it -31100.
    const int u = ~code & 0xFF;
    const int exponent = (u >> 4) & 7;
    const int magnitude = ((((u & 0x0F) << 3) + 0x84) << exponent) - 0x84;
    return (u & 0x80) ? -magnitude : magnitude;
}

TEST(Ulaw2Pcm, FollowsTheExpansionRule) {
    for (int c = 0; c < 256; ++c) EXPECT_EQ(ulaw2pcm[c], ulawExpand(c)) << "code " << c;
    const std::pair<int, int> telling[] = {{0, -32124}, {1, -31100}, {126, -8}, {127, 0},
                                           {128, 32124}, {254, 8},    {255, 0}};
    for (auto [code, value] : telling) EXPECT_EQ(ulaw2pcm[code], value) << "code " << code;
}

TEST(Ulaw2Pcm, EncodesBackToItsOwnCode) {
    for (int c = 0; c < 256; ++c) {
        // Codes 127 and 255 both decode to 0, so the linear value cannot tell them apart on the
        // way back.
        if (c == 127) {
            EXPECT_EQ(pcm2ulaw(ulaw2pcm[c]), 255) << "the negative zero encodes as the positive one";
        } else {
            EXPECT_EQ(pcm2ulaw(ulaw2pcm[c]), c) << "code " << c;
        }
    }
}

TEST(Alaw2Pcm, KnownCodesAndSymmetry) {
    // G.711 A-law: even bits inverted; 0xD5/0x55 are the smallest magnitudes,
    // 0xAA/0x2A the largest.
    EXPECT_EQ(alaw2pcm[0xD5], 8);
    EXPECT_EQ(alaw2pcm[0x55], -8);
    EXPECT_EQ(alaw2pcm[0xAA], 32256);
    EXPECT_EQ(alaw2pcm[0x2A], -32256);
    EXPECT_EQ(alaw2pcm[0xC5], 0x108);  // segment 1, mantissa 0
    // Bit 7 is the sign, set for positive values, so c and c | 0x80 differ in sign alone.
    for (int c = 0; c < 128; ++c) EXPECT_EQ(alaw2pcm[c], -alaw2pcm[c | 0x80]) << "code " << c;
    // Within the positive half, magnitude grows with (code ^ 0x55).
    for (int a = 0x81; a < 0x100; ++a)
        EXPECT_GT(alaw2pcm[a ^ 0x55], alaw2pcm[(a - 1) ^ 0x55]) << "a = " << a;
}

// Ties the direct table to the route through linear samples: a change to alaw2pcm or to the
// encoder's rounding has to be carried into alaw2ulaw too.
TEST(Alaw2Ulaw, IsTheMuLawCodeOfTheLinearValue) {
    for (int c = 0; c < 256; ++c) EXPECT_EQ(alaw2ulaw[c], pcm2ulaw(alaw2pcm[c])) << "code " << c;
}

TEST(UlawOutward, EveryRowIsAPermutationWithZeroAtRankZero) {
    for (int s = 0; s < 13; ++s) {
        // Duplicates collapse in the set, so 256 distinct codes mean that none is missing. Column
        // 128 is rank 0, which makes a column its rank plus 128.
        std::set<int> codes(ulaw_outward[s].begin(), ulaw_outward[s].end());
        EXPECT_EQ(codes.size(), 256u) << "row " << s;
        EXPECT_EQ(ulaw_outward[s][128], 255) << "row " << s;
    }
}

TEST(UlawOutward, GridRunsCoverTheStatedColumns) {
    // Columns of the unbroken run of grid codes, per shift.
    const std::pair<int, int> runs[13] = {{1, 255},   {9, 247},   {21, 235},  {35, 221}, {50, 206},
                                          {65, 191},  {81, 175},  {97, 159},  {112, 143}, {120, 135},
                                          {124, 131}, {126, 129}, {127, 128}};
    for (int s = 0; s < 13; ++s) {
        // The grid is the multiples of 8 << s. Each step divides 32768, so counting up from -32768
        // passes through 0; at shift 12 only -32768 and 0 remain, codes 0 and 255, in columns 127
        // and 128.
        const int step = 1 << (s + 3);
        std::set<int> grid;
        for (int v = -32768; v <= 32767; v += step) grid.insert(pcm2ulaw(v));
        for (int col = 0; col < 256; ++col) {
            const bool inRun = col >= runs[s].first && col <= runs[s].second;
            // Checked both ways: a grid code outside the run fails just as an off-grid code inside
            // it does.
            EXPECT_EQ(grid.count(ulaw_outward[s][col]) == 1, inRun) << "row " << s << " column " << col;
        }
        // Inside the run the codes ascend in linear value.
        for (int col = runs[s].first + 1; col <= runs[s].second; ++col)
            EXPECT_LT(ulaw2pcm[ulaw_outward[s][col - 1]], ulaw2pcm[ulaw_outward[s][col]])
                << "row " << s << " column " << col;
    }
}

TEST(UlawOutward, WrittenOutRows) {
    // Row 0.
    EXPECT_EQ(ulaw_outward[0][0], 127);
    for (int col = 1; col <= 127; ++col) EXPECT_EQ(ulaw_outward[0][col], col - 1);
    for (int col = 128; col <= 255; ++col) EXPECT_EQ(ulaw_outward[0][col], 255 - (col - 128));
    // Row 1.
    for (int col = 0; col <= 7; ++col) EXPECT_EQ(ulaw_outward[1][col], 112 + 2 * col);
    EXPECT_EQ(ulaw_outward[1][8], 127);
    for (int col = 9; col <= 120; ++col) EXPECT_EQ(ulaw_outward[1][col], col - 9);
    // At shift 1 the grid step is 16 while codes 112 to 127 lie 8 apart, so only alternate ones
    // are on it: 113 is -112, 125 is -16. The even codes between them fill columns 0 to 7.
    for (int col = 121; col <= 127; ++col) EXPECT_EQ(ulaw_outward[1][col], 113 + 2 * (col - 121));
    EXPECT_EQ(ulaw_outward[1][128], 255);
    for (int col = 129; col <= 135; ++col) EXPECT_EQ(ulaw_outward[1][col], 253 - 2 * (col - 129));
    for (int col = 136; col <= 247; ++col) EXPECT_EQ(ulaw_outward[1][col], 239 - (col - 136));
    for (int col = 248; col <= 255; ++col) EXPECT_EQ(ulaw_outward[1][col], 254 - 2 * (col - 248));
    // Row 12.
    for (int col = 0; col <= 126; ++col) EXPECT_EQ(ulaw_outward[12][col], col + 1);
    EXPECT_EQ(ulaw_outward[12][127], 0);
    EXPECT_EQ(ulaw_outward[12][128], 255);
    for (int col = 129; col <= 255; ++col) EXPECT_EQ(ulaw_outward[12][col], 254 - (col - 129));
}

TEST(UlawOutward, RankMinusOneAndTheNegativeZero) {
    // Rank -1 holds the code of the first grid value below zero, -8 << row: -8 is 126, -16 is 125,
    // -32 is 123, -64 is 119 and -32768 is 0.
    const std::pair<int, int> rankMinusOne[] = {{0, 126}, {1, 125}, {2, 123}, {3, 119}, {12, 0}};
    for (auto [row, code] : rankMinusOne) EXPECT_EQ(ulaw_outward[row][127], code) << "row " << row;
    // Zero encodes as 255, so code 127 is on no grid; in these rows it sits just before the first
    // column of the run.
    const std::pair<int, int> negativeZero[] = {{0, 0}, {1, 8}, {12, 126}};
    for (auto [row, col] : negativeZero) EXPECT_EQ(ulaw_outward[row][col], 127) << "row " << row;
}

}  // namespace
