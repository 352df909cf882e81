// The Shorten stream decoder in process: streams from memory into a
// temporary output, exact results for hand-made streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/shorten/decoder.h"
#include "engine/ulaw_tables/ulaw_tables.h"
#include "run_state_support.h"
#include "shorten_encoder.h"
#include "shorten_x/shorten.h"
#include "sndlift.h"
#include "test_support.h"

namespace {

using sndlift::shorten::fix_bitshift;

sndlift::shorten::ByteSource memorySource(std::string bytes) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    auto at = std::make_shared<std::size_t>(0);
    return [data, at](void* buffer, std::size_t n) -> std::ptrdiff_t {
        const std::size_t k = std::min(n, data->size() - *at);
        std::memcpy(buffer, data->data() + *at, k);
        *at += k;
        return static_cast<std::ptrdiff_t>(k);
    };
}

const std::string kEof = "premature EOF on compressed stream\n";

std::string hexBytes(const char* hex) {
    std::string out;
    for (const char* p = hex; p[0] && p[1]; p += 2) {
        while (*p == ' ') ++p;
        out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    return out;
}

// The conversion a test decodes into: a one-channel 16-bit file unless the
// test says otherwise.
using Target = ts::FileState;

struct Decoded {
    int result = -1;
    std::string printed;   // standard output during the decode
    std::string out;       // bytes written
    long inputAt = -1;     // position of the input afterwards
};

// `dataLimit`: the data bytes the output's header can describe.
Decoded decode(const std::string& stream, const Target& t = {}, long long dataLimit = LLONG_MAX) {
    ts::TestJob test(t);
    test.job.dataLimit = dataLimit;
    test.openStreams(stream);
    Decoded d;
    ::testing::internal::CaptureStdout();
    d.result = shortenXtract(test.job, "in.sph");
    std::fflush(stdout);
    d.printed = ::testing::internal::GetCapturedStdout();
    d.inputAt = std::ftell(test.job.fpin);
    d.out = test.closeStreams();
    return d;
}

// 16-bit samples, least significant byte first.
std::vector<int> samples16(const std::string& bytes) {
    std::vector<int> v;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        v.push_back(static_cast<int16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8));
    return v;
}

std::vector<int> bytes8(const std::string& bytes) {
    std::vector<int> v;
    for (unsigned char c : bytes) v.push_back(c);
    return v;
}

ts::ShortenParams params(unsigned type, unsigned channels, unsigned block, unsigned maxOrder = 0,
                         unsigned means = 0, int version = 2) {
    ts::ShortenParams p;
    p.type = type;
    p.channels = channels;
    p.blockLength = block;
    p.maxOrder = maxOrder;
    p.meanCount = means;
    p.version = version;
    return p;
}

// A block command with its residuals, codes written by hand.
void polyBlock(ts::ShortenBits& b, unsigned cmd, unsigned width, const std::vector<int>& residuals) {
    b.uvar(2, cmd);
    b.uvar(3, width);
    for (int r : residuals) b.var(width, r);
}

TEST(ShortenDecoder, WorkedExamplesInBothVersions) {
    const std::string ex1 = hexBytes("616A6B6702DEFF2666D564C200");
    const std::string ex2 = hexBytes("616A6B6702DEFF3699B55930F3881FE6B100000000");
    std::string ex2v1 = ex2;
    ex2v1[4] = 1;
    struct Case {
        const char* name;
        std::string stream;
        std::vector<int> samples;
    } cases[] = {
        {"one block", ex1, {1, 3, 2, 2}},
        {"linear prediction, version 2", ex2, {1, 3, 2, 2, 3, 6, 9, 13}},
        {"linear prediction, version 1", ex2v1, {1, 3, 2, 2, 2, 3, 3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Target t;
        t.sampcount = static_cast<int>(c.samples.size());  // the header's count: the stream's
        const Decoded d = decode(c.stream, t);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.printed, "");
        EXPECT_EQ(samples16(d.out), c.samples);
    }
}

TEST(ShortenDecoder, BadPreambleStopsAtTheFirstByteThatDoesNotFit) {
    struct Case {
        std::string stream;
        long readUpTo;
    } cases[] = {
        {"", 1}, {"ajk", 3}, {"xjkg\x02", 1}, {"ajkx\x02", 4}, {"ajkg", 4},
        {std::string("ajkg\x00", 5), 5}, {"ajkg\x03", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        const Decoded d = decode(c.stream);
        EXPECT_EQ(d.result, 1);
        EXPECT_EQ(d.printed, "Can't interpret input as usable shortened data\n");
        EXPECT_EQ(d.out, "");
        if (!c.stream.empty()) {
            EXPECT_EQ(d.inputAt, c.readUpTo);
        }
    }
}

TEST(ShortenDecoder, HeaderFailures) {
    // A header cut after k of its six fields: the end is reported once.
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        ts::ShortenBits b;
        const uint32_t fields[] = {3, 1, 4, 0, 0, 0};
        for (int i = 0; i < k; ++i) b.ulong(fields[i]);
        const Decoded d = decode("ajkg\x02" + b.bytes());
        EXPECT_EQ(d.result, 1);
        EXPECT_EQ(d.printed, kEof);
    }

    // Types above 8; one of 2^31 or more counts as negative, passes the first
    // test, and is stopped after the skip bytes have been written.
    auto typed = [](uint32_t type) {
        ts::ShortenBits b;
        b.ulong(type);
        b.ulong(1);
        b.ulong(4);
        b.ulong(0);
        b.ulong(0);
        b.ulong(2);
        b.uvar(7, 'A');
        b.uvar(7, 'B');
        b.uvar(2, 4);
        return "ajkg\x02" + b.bytes();
    };
    Decoded d = decode(typed(9));
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.printed, "Input contains shortened sample-type 9; can't handle it\n");
    EXPECT_EQ(d.out, "");
    d = decode(typed(0x80000000u));
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.printed, "unknown/unsupported sample type: -2147483648\n");
    EXPECT_EQ(d.out, "AB");

    // Input ending among the skip bytes: those read so far are written.
    ts::ShortenBits full;
    for (uint32_t f : {3u, 1u, 4u, 0u, 0u, 3u}) full.ulong(f);
    full.uvar(7, 7);
    full.uvar(7, 8);
    d = decode("ajkg\x02" + full.bytes());
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.printed, kEof);
    EXPECT_EQ(d.out, "\x07\x08");
}

// How a stream's command loop ends.
TEST(ShortenDecoder, EndsOfTheCommandLoop) {
    struct Case {
        const char* name;
        unsigned channels;
        void (*body)(ts::ShortenBits&);
        int result;
        std::string printed;
        std::vector<int> samples;
    };
    const std::vector<Case> cases = {
        {"end command", 1,
         [](ts::ShortenBits& b) {
             polyBlock(b, 1, 2, {1, 2, -1, 0});
             b.uvar(2, 4);
         },
         0, "", {1, 3, 2, 2}},
        {"bytes after the end are ignored", 1,
         [](ts::ShortenBits& b) {
             polyBlock(b, 1, 2, {1, 2, -1, 0});
             b.uvar(2, 4);
             b.bits(0xFFFFFFFF, 32);
             b.bits(0xFFFFFFFF, 32);
         },
         0, "", {1, 3, 2, 2}},
        {"no end command after a complete group", 1,
         [](ts::ShortenBits& b) { polyBlock(b, 1, 2, {1, 2, -1, 0}); }, 1, kEof, {1, 3, 2, 2}},
        {"end in the middle of a group", 2,
         [](ts::ShortenBits& b) {
             polyBlock(b, 1, 2, {1, 2, -1, 0});
             polyBlock(b, 1, 2, {4, 0, 0, 0});
             polyBlock(b, 1, 2, {1, 1, 1, 1});
             b.uvar(2, 4);
         },
         0, "", {1, 4, 3, 4, 2, 4, 2, 4}},
        {"command code 9, then the end", 1,
         [](ts::ShortenBits& b) {
             polyBlock(b, 1, 2, {1, 2, -1, 0});
             b.uvar(2, 9);
             b.uvar(2, 4);
         },
         1, "sanity check fails trying to decode function 9\n", {1, 3, 2, 2}},
        {"command code 9 at the end of the input", 1,
         [](ts::ShortenBits& b) {
             polyBlock(b, 1, 2, {1, 2, -1, 0});
             b.uvar(2, 9);
         },
         1, "sanity check fails trying to decode function 9\n", {1, 3, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ts::ShortenEncoder e(params(3, c.channels, 4));
        c.body(e.bits());
        Target t;
        t.chancount = static_cast<int>(c.channels);
        t.sampcount = static_cast<int>(c.samples.size() / c.channels);
        const Decoded d = decode(e.stream(), t);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.printed, c.printed);
        EXPECT_EQ(samples16(d.out), c.samples);
    }
}

// Blocks that the end of the input cuts short: decoding stops at the first
// failure, reported once, and the group it interrupts is not written (an LPC
// block of a high order cut short must not go on reading and reporting).
TEST(ShortenDecoder, CutShortBlocks) {
    struct Case {
        const char* name;
        unsigned channels;
        void (*body)(ts::ShortenBits&);
        std::vector<int> samples;
    };
    const std::vector<Case> cases = {
        {"inside the residuals", 1, [](ts::ShortenBits& b) {
             polyBlock(b, 1, 2, {1, 2, -1, 0});
             b.uvar(2, 1);
             b.uvar(3, 2);
             b.var(2, 5);
         },
         {1, 3, 2, 2}},
        {"in the residual width", 1, [](ts::ShortenBits& b) {
             polyBlock(b, 1, 2, {1, 2, -1, 0});
             b.uvar(2, 1);
         },
         {1, 3, 2, 2}},
        {"in the order of a prediction block", 1, [](ts::ShortenBits& b) {
             polyBlock(b, 1, 2, {1, 2, -1, 0});
             b.uvar(2, 7);
             b.uvar(3, 1);
         },
         {1, 3, 2, 2}},
        {"among the coefficients of a prediction block", 1, [](ts::ShortenBits& b) {
             polyBlock(b, 1, 2, {1, 2, -1, 0});
             b.uvar(2, 7);
             b.uvar(3, 2);
             b.uvar(2, 1);
         },
         {1, 3, 2, 2}},
        {"among the residuals of a prediction block", 1, [](ts::ShortenBits& b) {
             polyBlock(b, 1, 2, {1, 2, -1, 0});
             b.uvar(2, 7);
             b.uvar(3, 2);
             b.uvar(2, 1);
             b.var(5, 32);
             b.var(2, 3);
         },
         {1, 3, 2, 2}},
        {"in the second channel: the first channel's block is not written either", 2,
         [](ts::ShortenBits& b) {
             polyBlock(b, 1, 2, {1, 2, -1, 0});
             polyBlock(b, 1, 2, {4, 0, 0, 0});
             polyBlock(b, 1, 2, {1, 1, 1, 1});
             b.uvar(2, 1);
             b.uvar(3, 2);
             b.var(2, 1);
         },
         {1, 4, 3, 4, 2, 4, 2, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ts::ShortenEncoder e(params(3, c.channels, 4, 1));
        c.body(e.bits());
        Target t;
        t.chancount = static_cast<int>(c.channels);
        const Decoded d = decode(e.stream(), t);
        EXPECT_EQ(d.result, 1);
        EXPECT_EQ(d.printed, kEof);
        EXPECT_EQ(samples16(d.out), c.samples);
    }
}

TEST(ShortenDecoder, ChannelMeans) {
    // Without running means command 0 adds the type's initial mean.
    struct Initial {
        unsigned type;
        int sizeout;
        std::vector<int> written;
    } initial[] = {
        {2, 1, {133, 133}}, {4, 2, {static_cast<int16_t>(32773), static_cast<int16_t>(32773)}},
        {6, 2, {static_cast<int16_t>(32773), static_cast<int16_t>(32773)}}, {3, 2, {5, 5}},
        {1, 1, {5, 5}},
    };
    for (const auto& c : initial) {
        SCOPED_TRACE(c.type);
        ts::ShortenEncoder e(params(c.type, 1, 2));
        polyBlock(e.bits(), 0, 3, {5, 5});
        polyBlock(e.bits(), 0, 3, {5, 5});
        e.end();
        Target t;
        t.samptype = c.sizeout;
        const Decoded d = decode(e.stream(), t);
        EXPECT_EQ(d.result, 0);
        const std::vector<int> got = c.sizeout == 1 ? bytes8(d.out) : samples16(d.out);
        std::vector<int> want = c.written;
        want.insert(want.end(), c.written.begin(), c.written.end());
        EXPECT_EQ(got, want);
    }

    // Four running means of type 2: the first block's mean is 128 (with the
    // rounding term of version 2, (2 + 4 x 128) / 4); after a block of 130s
    // it is (2 + 3 x 128 + 130) / 4 = 129 in version 2, 514 / 4 = 128 in 1.
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        ts::ShortenEncoder e(params(2, 1, 4, 0, 4, version));
        polyBlock(e.bits(), 0, 2, {2, 2, 2, 2});
        polyBlock(e.bits(), 0, 2, {0, 0, 0, 0});
        e.end();
        Target t;
        t.samptype = 1;
        const Decoded d = decode(e.stream(), t);
        const int second = version == 2 ? 129 : 128;
        EXPECT_EQ(bytes8(d.out), (std::vector<int>{130, 130, 130, 130, second, second, second, second}));
    }

    // Version 2 keeps the means scaled by the bit shift: a block of working
    // values 10 under shift 2 is written as 40, and predicts 10 again.
    {
        ts::ShortenEncoder e(params(3, 1, 4, 0, 1, 2));
        e.setBitShift(2);
        polyBlock(e.bits(), 0, 4, {10, 10, 10, 10});
        polyBlock(e.bits(), 0, 4, {0, 0, 0, 1});
        e.end();
        const Decoded d = decode(e.stream());
        EXPECT_EQ(samples16(d.out), (std::vector<int>{40, 40, 40, 40, 40, 40, 40, 44}));
    }
}

TEST(ShortenDecoder, HistoryAcrossShortBlocks) {
    // Blocks shorter than the history of 3. An order-1 prediction block with
    // channel mean 10 leaves the history value it did not overwrite with the
    // mean still subtracted; the following order-3 block predicts from it.
    ts::ShortenEncoder e(params(3, 1, 3, 1, 1, 1));
    ts::ShortenBits& b = e.bits();
    polyBlock(b, 1, 4, {10, 0, 0});         // 10 10 10, mean 10
    e.setBlockLength(2);
    b.uvar(2, 7);                           // order 1, coefficient 1.0
    b.uvar(3, 1);
    b.uvar(2, 1);
    b.var(5, 32);
    b.var(1, 0);
    b.var(1, 0);                            // 10 10; history 0 10 10
    polyBlock(b, 3, 5, {0, 0});             // 3 (10 - 10) + 0 = 0, then 3 (0 - 10) + 10 = -20
    polyBlock(b, 1, 5, {1, 1});             // from the newest, -20
    e.end();
    const Decoded d = decode(e.stream());
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(samples16(d.out), (std::vector<int>{10, 10, 10, 10, 10, 0, -20, -19, -18}));
}

TEST(ShortenDecoder, BlockLengthChangeInsideAGroup) {
    // The group is written with the length in force when its last channel
    // ends, for every channel; a longer length later shows the rest of the
    // first channel's row as it stands.
    ts::ShortenEncoder e(params(3, 2, 4));
    ts::ShortenBits& b = e.bits();
    polyBlock(b, 1, 2, {1, 1, 1, 1});   // 1 2 3 4
    e.setBlockLength(2);
    polyBlock(b, 1, 3, {5, 5});         // 5 10
    polyBlock(b, 1, 3, {1, 1});         // 5 6 (row: 5 6 3 4)
    e.setBlockLength(4);
    b.uvar(2, 8);
    e.end();
    // The last command is a silence block of channel 1: 0 0 0 0.
    const Decoded d = decode(e.stream(), [] {
        Target t;
        t.chancount = 2;
        return t;
    }());
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(samples16(d.out), (std::vector<int>{1, 5, 2, 10, 5, 0, 6, 0, 3, 0, 4, 0}));
}

TEST(ShortenDecoder, RankLookups) {
    for (int shift = 0; shift <= 12; ++shift) {
        SCOPED_TRACE(shift);
        const auto& row = ulaw_outward[static_cast<size_t>(shift)];
        int32_t rank2[] = {-1, -2, 0, 127, -129};
        fix_bitshift(rank2, 5, shift, ST_ULAW_RANK2);
        EXPECT_EQ(rank2[0], 127);
        EXPECT_EQ(rank2[1], row[127]);
        EXPECT_EQ(rank2[2], row[128]);
        EXPECT_EQ(rank2[3], row[255]);
        EXPECT_EQ(rank2[4], row[0]);
        int32_t rank[] = {-1, -128, 0, 127};
        fix_bitshift(rank, 4, shift, ST_ULAW_RANK);
        EXPECT_EQ(rank[0], row[127]);
        EXPECT_EQ(rank[1], row[0]);
        EXPECT_EQ(rank[2], row[128]);
        EXPECT_EQ(rank[3], row[255]);
    }
}

// The rank lookup has a portable build and one that looks up several ranks
// at a time: both map every known rank of both types at every bit shift
// alike, whatever the block's length (whole steps and the values behind
// them), and both report the first rank the table lacks, wherever it lies.
TEST(ShortenDecoder, RankLookupBuildsAgree) {
    struct Case {
        unsigned type;
        int32_t low;   // the lowest known rank; 127 is the highest
    };
    const Case types[] = {{ST_ULAW_RANK, -128}, {ST_ULAW_RANK2, -129}};
    for (const Case& c : types) {
        for (int shift = 0; shift <= 12; ++shift) {
            SCOPED_TRACE("type " + std::to_string(c.type) + ", shift " + std::to_string(shift));
            // Every known rank, scrambled; the expected codes one at a time.
            std::vector<int32_t> ranks;
            for (int32_t v = c.low; v <= 127; ++v) ranks.push_back(v);
            std::mt19937 g(static_cast<unsigned>(shift * 3 + c.type));
            std::shuffle(ranks.begin(), ranks.end(), g);
            std::vector<int32_t> want(ranks);
            for (auto& v : want) fix_bitshift(&v, 1, shift, c.type, true);
            for (std::size_t length : {1u, 7u, 8u, 9u, 23u, 31u, 32u, 33u, 64u, 100u, 255u, 257u}) {
                SCOPED_TRACE(length);
                length = std::min(length, ranks.size());
                for (bool portable : {false, true}) {
                    std::vector<int32_t> block(ranks.begin(), ranks.begin() + static_cast<long>(length));
                    fix_bitshift(block.data(), static_cast<uint32_t>(length), shift, c.type, portable);
                    EXPECT_TRUE(std::equal(block.begin(), block.end(), want.begin()));
                }
            }
            // A rank the table lacks at the start, at either end of a step
            // and inside one, in the values behind the steps; a second one
            // later is not reported.
            for (int32_t bad : {c.low - 1, 128, INT32_MIN, INT32_MAX}) {
                for (std::size_t at : {0u, 5u, 8u, 19u, 31u, 32u, 45u, 63u, 64u, 95u, 96u, 99u}) {
                    std::vector<int32_t> block(ranks.begin(), ranks.begin() + 100);
                    block[at] = bad;
                    if (at + 1 < block.size()) block.back() = c.low - 2;
                    const std::string line =
                        "Shorten mu-law rank " + std::to_string(bad) + " is outside the rank table";
                    for (bool portable : {false, true}) {
                        std::vector<int32_t> copy(block);
                        try {
                            fix_bitshift(copy.data(), static_cast<uint32_t>(copy.size()), shift, c.type, portable);
                            ADD_FAILURE() << "no failure for " << bad << " at " << at;
                        } catch (const sndlift::shorten::StreamError& e) {
                            EXPECT_EQ(e.what(), line);
                        }
                    }
                }
            }
        }
    }
}

// Streams beyond the data model's limits: one line, the result 1, nothing
// read or written outside an array (the sanitizer build checks the latter).
TEST(ShortenDecoder, StreamsBeyondTheLimitsFailCleanly) {
    struct Case {
        const char* name;
        ts::ShortenParams p;
        void (*body)(ts::ShortenBits&);
        std::string firstLine;
    };
    auto none = [](ts::ShortenBits& b) { b.uvar(2, 4); };
    const std::vector<Case> cases = {
        {"no channels", params(3, 0, 4), none, "Shorten stream has no channels"},
        {"channels beyond any file", params(3, 100000, 4), none,
         "Shorten stream header out of range: 100000 channels, block length 4, LPC order 0, 0 means"},
        {"block length too large to allocate", params(3, 1, 0xFFFFFFF0u), none,
         "Shorten stream header out of range: 1 channels, block length 4294967280, LPC order 0, 0 means"},
        {"order too large", params(3, 1, 4, 0x7FFFFFFF), none,
         "Shorten stream header out of range: 1 channels, block length 4, LPC order 2147483647, 0 means"},
        {"means too many", params(3, 1, 4, 0, 0xFFFFFFFFu), none,
         "Shorten stream header out of range: 1 channels, block length 4, LPC order 0, 4294967295 means"},
        {"block length above the header's", params(3, 1, 4),
         [](ts::ShortenBits& b) {
             b.uvar(2, 5);
             b.ulong(5);
             polyBlock(b, 1, 2, {1, 1, 1, 1, 1});
             b.uvar(2, 4);
         },
         "Shorten block length 5 is above the stream's initial 4"},
        {"empty block with running means", params(3, 1, 4, 0, 4),
         [](ts::ShortenBits& b) {
             b.uvar(2, 5);
             b.ulong(0);
             polyBlock(b, 1, 2, {});
             b.uvar(2, 4);
         },
         "Shorten block of length 0 cannot be averaged into the running mean"},
        {"order above the largest", params(3, 1, 4, 2),
         [](ts::ShortenBits& b) {
             b.uvar(2, 7);
             b.uvar(3, 2);
             b.uvar(2, 5);
             for (int i = 0; i < 5; ++i) b.var(5, 1);
             for (int i = 0; i < 4; ++i) b.var(2, 1);
             b.uvar(2, 4);
         },
         "Shorten LPC order 5 is above the stream's largest order 2"},
        {"prediction without any order", params(3, 1, 4, 0),
         [](ts::ShortenBits& b) {
             b.uvar(2, 7);
             b.uvar(3, 2);
             b.uvar(2, 1);
             b.var(5, 1);
             b.uvar(2, 4);
         },
         "Shorten LPC order 1 is above the stream's largest order 0"},
        {"rank shift above 12", params(0, 1, 4),
         [](ts::ShortenBits& b) {
             b.uvar(2, 6);
             b.uvar(2, 13);
             b.uvar(2, 4);
         },
         "Shorten bit shift 13 is out of range for sample type 0"},
        {"shift of 32", params(3, 1, 4),
         [](ts::ShortenBits& b) {
             b.uvar(2, 6);
             b.uvar(2, 32);
             b.uvar(2, 4);
         },
         "Shorten bit shift 32 is out of range for sample type 3"},
        {"rank beyond the table", params(0, 1, 4),
         [](ts::ShortenBits& b) {
             polyBlock(b, 1, 8, {100, 100, 0, 0});
             b.uvar(2, 4);
         },
         "Shorten mu-law rank 200 is outside the rank table"},
        {"negative rank beyond the table", params(8, 1, 4),
         [](ts::ShortenBits& b) {
             polyBlock(b, 1, 8, {-130, 0, 0, 0});
             b.uvar(2, 4);
         },
         "Shorten mu-law rank -130 is outside the rank table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ts::ShortenEncoder e(c.p);
        c.body(e.bits());
        Target t;
        t.chancount = static_cast<int>(c.p.channels);
        if (c.p.type == 0 || c.p.type == 8) t.samptype = 1;
        const Decoded d = decode(e.stream(), t);
        EXPECT_EQ(d.result, 1);
        EXPECT_EQ(d.printed.substr(0, d.printed.find('\n')), c.firstLine);
        EXPECT_EQ(d.out, "");
    }
}

TEST(ShortenDecoder, SkipBytesPrecedeTheSamples) {
    // A few, and more than one piece of them as the decoder hands them over.
    std::vector<uint32_t> many;
    for (uint32_t k = 0; k < 10000; ++k) many.push_back((k * 7 + k / 256) & 0xFF);
    for (const auto& skip : {std::vector<uint32_t>{0, 'R', 255}, many}) {
        SCOPED_TRACE(skip.size());
        ts::ShortenParams p = params(3, 1, 2);
        p.skip = skip;
        ts::ShortenEncoder e(p);
        polyBlock(e.bits(), 1, 2, {1, 1});
        e.end();
        const Decoded d = decode(e.stream());
        EXPECT_EQ(d.result, 0);
        std::string want(skip.begin(), skip.end());
        want += std::string("\x01\0\x02\0", 4);
        EXPECT_TRUE(d.out == want);
    }
}

// The inner loops exist in a portable build and a tuned one for newer
// processors (whole stretches of a block without end-of-input tests, long
// codes and low chunks the careful way). Both decode alike: long streams
// across many input chunks, every residual width, codes far longer than
// the bit reservoir or than one fill of it, residuals of 31 bits and more,
// mu-law ranks at every bit shift, LPC blocks between the others, and streams cut short anywhere
// (the same groups delivered, the same failure).
TEST(ShortenDecoder, PortableAndTunedLoopsAgree) {
    struct Case {
        const char* name;
        ts::ShortenParams p;
        std::function<void(ts::ShortenEncoder&)> body;
    };
    const auto speech = ts::speechLike(400 * 256, 16000, 3);
    const auto quiet = ts::speechLike(8 * 256, 16000, 4, 300);
    auto slice = [](const std::vector<int32_t>& v, std::size_t block, std::size_t len = 256) {
        return std::vector<int32_t>(v.begin() + static_cast<long>(block * len),
                                    v.begin() + static_cast<long>((block + 1) * len));
    };
    const Case cases[] = {
        {"speech across many chunks, every order", params(3, 2, 256, 0, 4),
         [&](ts::ShortenEncoder& e) {
             for (std::size_t k = 0; k < 400; ++k) e.block(slice(speech, k), static_cast<int>(k % 4));
         }},
        {"every residual width under every polynomial order", params(3, 1, 256, 0, 0),
         [&](ts::ShortenEncoder& e) {
             for (int w = 0; w <= 33; ++w)
                 for (int order = 0; order < 4; ++order)
                     e.block(slice(quiet, static_cast<std::size_t>(w + order) % 8), order, 2, w);
         }},
        {"every residual width, quotients up to 8", params(3, 1, 64, 0, 0),
         [&](ts::ShortenEncoder& e) {
             // Order 0 with no running mean predicts 0: the residuals are the values.
             std::mt19937 g(9);
             for (int w = 0; w <= 31; ++w) {
                 const int magnitude = std::min(w + 3, 30);
                 std::vector<int32_t> v(64);
                 for (auto& x : v) x = static_cast<int32_t>(g() % (2u << magnitude)) - (1 << magnitude);
                 e.block(v, 0, 2, w);
             }
         }},
        {"quotients longer than the reservoir", params(3, 1, 256, 0, 0),
         [&](ts::ShortenEncoder& e) {
             for (std::size_t k = 0; k < 8; ++k) e.block(slice(quiet, k), 1, 2, 0);
         }},
        {"long and short quotients at every bit offset, across chunks", params(3, 1, 256, 0, 0),
         [&](ts::ShortenEncoder& e) {
             // Order 0 with no running mean: the residuals are the values. A
             // value of q << w has a quotient of about q; quotients of 20 to
             // 75 zeros, some beyond what one fill of the reservoir holds,
             // land at every position of the fills' groups of codes.
             std::mt19937 g(13);
             for (int k = 0; k < 320; ++k) {
                 const int w = k % 7;
                 const int every = 5 + k % 9;
                 std::vector<int32_t> v(256);
                 for (std::size_t i = 0; i < v.size(); ++i) {
                     const int32_t sign = (g() & 1) ? -1 : 1;
                     if (static_cast<int>(i) % every == k % every)
                         v[i] = sign * static_cast<int32_t>((20 + g() % 56) << w);
                     else
                         v[i] = sign * static_cast<int32_t>(g() % (3u << w));
                 }
                 e.block(v, 0, 2, w);
             }
         }},
        {"mu-law ranks at every bit shift", params(0, 2, 128, 0, 4),
         [&](ts::ShortenEncoder& e) {
             for (unsigned shift = 0; shift <= 12; ++shift) {
                 e.setBitShift(shift);
                 for (int c = 0; c < 2; ++c) {
                     std::vector<int32_t> codes(128);
                     for (std::size_t i = 0; i < codes.size(); ++i)
                         codes[i] = static_cast<int32_t>((i * 37 + shift * 11 + static_cast<unsigned>(c)) % 256);
                     e.block(codes);
                 }
             }
         }},
        {"LPC blocks between polynomial ones", params(5, 1, 200, 8, 2),
         [&](ts::ShortenEncoder& e) {
             for (std::size_t k = 0; k < 60; ++k) e.block(slice(speech, k, 200), k % 3 == 2 ? ts::kPredLpc : ts::kPredAuto, 1 + k % 8);
         }},
    };
    struct Result {
        std::vector<std::vector<int32_t>> channels;
        std::string failure;
    };
    auto run = [](const std::string& stream, unsigned channels, bool portable) {
        sndlift::shorten::DecoderOptions options;
        options.portableLoops = portable;
        sndlift::shorten::Decoder d(memorySource(stream), options);
        Result r;
        r.channels.resize(channels);
        try {
            while (d.nextGroup())
                for (uint32_t c = 0; c < channels; ++c)
                    r.channels[c].insert(r.channels[c].end(), d.channel(c), d.channel(c) + d.groupLength());
        } catch (const sndlift::shorten::StreamError& err) {
            r.failure = err.what();
        }
        return r;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ts::ShortenEncoder e(c.p);
        c.body(e);
        e.end();
        const std::string stream = e.stream();
        const Result tuned = run(stream, c.p.channels, false);
        const Result portable = run(stream, c.p.channels, true);
        EXPECT_EQ(tuned.failure, "");
        EXPECT_TRUE(tuned.channels == e.written());
        EXPECT_TRUE(portable.channels == tuned.channels);
        // Cut short: at a word boundary, inside a word, a byte from the end.
        for (std::size_t cut : {stream.size() / 3 * 2, stream.size() / 2 + 1, stream.size() - 1}) {
            SCOPED_TRACE("cut to " + std::to_string(cut) + " of " + std::to_string(stream.size()) + " bytes");
            const Result t = run(stream.substr(0, cut), c.p.channels, false);
            const Result q = run(stream.substr(0, cut), c.p.channels, true);
            EXPECT_EQ(t.failure, q.failure);
            EXPECT_NE(t.failure, "");
            EXPECT_TRUE(t.channels == q.channels);
        }
    }
}

// Data that the output's header cannot describe is not written: whole
// frames up to the limit, then one line and the result 1.
TEST(ShortenDecoder, DataStopsAtTheLimitOfTheHeader) {
    // Mono: three groups 1..4, 5..8, 9..12; stereo: one group, both
    // channels 1..4.
    const std::string mono = ts::le16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const std::string stereo = ts::le16({1, 1, 2, 2, 3, 3, 4, 4});
    struct Case {
        const char* name;
        unsigned channels;
        std::vector<uint32_t> skip;
        long long limit;
        std::string out;   // bytes written
        bool cut;
    };
    const std::vector<Case> cases = {
        {"everything fits exactly", 1, {}, 24, mono, false},
        {"no limit", 1, {}, LLONG_MAX, mono, false},
        {"one byte short of two groups: the frames that fit", 1, {}, 15, mono.substr(0, 14), true},
        {"the limit at a group's end", 1, {}, 8, mono.substr(0, 8), true},
        {"no room at all", 1, {}, 0, "", true},
        {"two channels: whole frames of four bytes", 2, {}, 7, stereo.substr(0, 4), true},
        {"skip bytes count as data", 1, {'A', 'B', 'C'}, 13, "ABC" + mono.substr(0, 10), true},
        {"skip bytes beyond the limit", 1, {'A', 'B', 'C'}, 2, "AB", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ts::ShortenParams p = params(3, c.channels, 4);
        p.skip = c.skip;
        ts::ShortenEncoder e(p);
        for (unsigned b = 0; b < (c.channels == 1 ? 3u : 2u); ++b) polyBlock(e.bits(), 1, 3, {1, 1, 1, 1});
        e.end();
        Target t;
        t.chancount = static_cast<int>(c.channels);
        t.sampcount = c.channels == 1 ? 12 : 4;
        const Decoded d = decode(e.stream(), t, c.limit);
        EXPECT_EQ(d.out, c.out);
        EXPECT_EQ(d.result, c.cut ? 1 : 0);
        EXPECT_EQ(d.printed, c.cut ? "Shorten data beyond the " + std::to_string(c.limit) +
                                         " bytes its WAV header can describe is not written\n"
                                   : "");
    }
}

// A skip byte above 255 is a damaged stream like any other: one line, the
// result 1, the skip bytes before it written.
TEST(ShortenDecoder, SkipByteAbove255IsADamagedStream) {
    ts::ShortenParams p = params(3, 1, 2);
    p.skip = {'A', 300, 'B'};
    ts::ShortenEncoder e(p);
    e.end();
    const Decoded d = decode(e.stream());
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.printed, "Shorten skip byte 300 is above 255\n");
    EXPECT_EQ(d.out, "A");
}

}  // namespace

namespace {

using sndlift::shorten::Decoder;

// Every channel of every group a decoder delivers, appended.
std::vector<std::vector<int32_t>> drain(Decoder& d, std::vector<std::vector<int32_t>> into = {}) {
    into.resize(d.header().channelCount);
    while (d.nextGroup())
        for (uint32_t c = 0; c < d.header().channelCount; ++c)
            into[c].insert(into[c].end(), d.channel(c), d.channel(c) + d.groupLength());
    return into;
}

// The engine's decoder, driven directly: a checkpoint taken after any group,
// restored into a decoder whose source starts at its byte offset, decodes
// the rest of the stream exactly as reading on would, also across changes of
// block length and bit shift and with running means and LPC history.
TEST(ShortenEngineDecoder, CheckpointsTakeDecodingUpAtEveryGroup) {
    ts::ShortenParams p = params(3, 2, 64, 8, 4);
    ts::ShortenEncoder e(p);
    const auto speech = ts::speechLike(30 * 64, 16000, 5);
    for (int g = 0; g < 14; ++g) {
        if (g == 5) e.setBitShift(1);
        if (g == 9) e.setBlockLength(40);
        for (int c = 0; c < 2; ++c) {
            const std::size_t at = static_cast<std::size_t>(2 * g + c) * 64;
            std::vector<int32_t> v(speech.begin() + static_cast<long>(at),
                                   speech.begin() + static_cast<long>(at + e.blockLength()));
            for (int32_t& x : v) x &= ~((1 << e.bitShift()) - 1);   // what the shift keeps
            e.block(v, (2 * g + c) % 5 == 4 ? ts::kPredLpc : (2 * g + c) % 4, 6);
        }
    }
    e.end();
    const std::string stream = e.stream();

    Decoder whole(memorySource(stream));
    std::vector<Decoder::Checkpoint> points;
    whole.readSkipBytes();
    points.push_back(whole.checkpoint());
    std::vector<std::vector<int32_t>> all(2);
    std::vector<int64_t> framesAt = {0};
    while (whole.nextGroup()) {
        for (uint32_t c = 0; c < 2; ++c) all[c].insert(all[c].end(), whole.channel(c), whole.channel(c) + whole.groupLength());
        points.push_back(whole.checkpoint());
        framesAt.push_back(whole.framesDecoded());
    }
    ASSERT_EQ(points.size(), 15u);
    EXPECT_TRUE(all == e.written());

    for (std::size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE(k);
        // A decoder over the whole stream, read up to its header, then put at
        // the checkpoint over a source that starts where the checkpoint says.
        auto offset = std::make_shared<std::size_t>(0);
        auto at = std::make_shared<std::size_t>(0);
        Decoder d([&stream, offset, at](void* buffer, std::size_t n) -> std::ptrdiff_t {
            const std::size_t from = *offset + *at;
            const std::size_t k2 = std::min(n, stream.size() - std::min(stream.size(), from));
            std::memcpy(buffer, stream.data() + from, k2);
            *at += k2;
            return static_cast<std::ptrdiff_t>(k2);
        });
        d.readSkipBytes();
        *offset = static_cast<std::size_t>(points[k].at.byteOffset);
        *at = 0;
        d.restore(points[k]);
        EXPECT_EQ(d.framesDecoded(), framesAt[k]);
        std::vector<std::vector<int32_t>> rest = drain(d);
        std::vector<std::vector<int32_t>> want(2);
        for (uint32_t c = 0; c < 2; ++c) want[c].assign(all[c].begin() + framesAt[k], all[c].end());
        EXPECT_TRUE(rest == want);
        EXPECT_EQ(d.framesDecoded(), framesAt.back());
    }
}

// Failures are values the caller receives, not lines printed: the first
// failure's text, then the same again on every later call.
TEST(ShortenEngineDecoder, FailuresAreStickyErrors) {
    ts::ShortenEncoder e(params(3, 1, 4));
    polyBlock(e.bits(), 1, 2, {1, 2, -1, 0});
    polyBlock(e.bits(), 1, 2, {1});
    Decoder d(memorySource(e.stream()));
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(d.nextGroup());
    for (int i = 0; i < 2; ++i) {
        try {
            d.nextGroup();
            ADD_FAILURE() << "no error";
        } catch (const sndlift::Error& err) {
            EXPECT_STREQ(err.what(), sndlift::shorten::kPrematureEof);
        }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(d.framesDecoded(), 4);
}

}  // namespace
