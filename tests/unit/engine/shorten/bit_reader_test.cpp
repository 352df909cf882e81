// The bit-stream reader fed from memory: Rice codes, word boundaries, the
// end of the input and what a failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/shorten/bit_reader.h"
#include "shorten_encoder.h"

namespace {

using sndlift::shorten::BitCursor;
using sndlift::shorten::BitReader;
using sndlift::shorten::ByteSource;

// A source over `bytes` that hands out at most `piece` bytes per call, as a
// pipe may.
ByteSource memorySource(std::string bytes, std::size_t piece = SIZE_MAX) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    auto at = std::make_shared<std::size_t>(0);
    return [data, at, piece](void* buffer, std::size_t n) -> std::ptrdiff_t {
        const std::size_t k = std::min({n, piece, data->size() - *at});
        std::memcpy(buffer, data->data() + *at, k);
        *at += k;
        return static_cast<std::ptrdiff_t>(k);
    };
}

// Bits written as text ("1 10 0001"; blanks only separate), completed with 0
// bits to whole 32-bit words.
std::string bitText(std::initializer_list<std::string> pieces) {
    ts::ShortenBits b;
    for (const std::string& text : pieces)
        for (char c : text)
            if (c == '0' || c == '1') b.bits(c == '1', 1);
    return b.bytes();
}

class ShortenReader : public ::testing::Test {
protected:
    void feed(const std::string& bytes, std::size_t piece = SIZE_MAX) {
        r_ = std::make_unique<BitReader>(memorySource(bytes, piece));
    }
    BitReader& r() { return *r_; }
    // Bits consumed by the codes read so far.
    long consumed() { return static_cast<long>(r_->bitsConsumed()); }
    uint32_t uvar_get(uint32_t n) { return r_->uvar_get(n); }
    int32_t var_get(uint32_t n) { return r_->var_get(n); }
    uint32_t ulong_get() { return r_->ulong_get(); }
    bool errflag() { return r_->errflag(); }

    std::unique_ptr<BitReader> r_;
};

struct CodeCase {
    const char* name;
    char kind;          // 'u' uvar_get, 'v' var_get, 'l' ulong_get
    uint32_t n;
    const char* bits;   // exactly the bits the reads consume
    std::vector<int64_t> results;
};

TEST_F(ShortenReader, WorkedExamplesDecodeExactlyTheirBits) {
    const std::vector<CodeCase> cases = {
        {"unary only", 'u', 0, "1", {0}},
        {"three zeros", 'u', 0, "0001", {3}},
        {"remainder 2", 'u', 2, "1 10", {2}},
        {"quotient 1", 'u', 2, "01 00", {4}},
        {"quotient 2", 'u', 2, "001 00", {8}},
        {"signed, four", 'v', 0, "1 0 1 1 01 0 01 1", {0, -1, 1, -2}},
        {"signed 3", 'v', 3, "1 0110", {3}},
        {"signed -4", 'v', 3, "1 0111", {-4}},
        {"signed -9", 'v', 3, "01 0001", {-9}},
        {"self-sized 0", 'l', 0, "1 00 1", {0}},
        {"self-sized 256", 'l', 0, "001 01 1 100000000", {256}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ones after the code, so that reading too far would show.
        feed(bitText({c.bits, "11111111111111111111111111111111"}));
        std::vector<int64_t> got;
        for (size_t i = 0; i < c.results.size(); ++i)
            got.push_back(c.kind == 'u'   ? static_cast<int64_t>(uvar_get(c.n))
                          : c.kind == 'v' ? static_cast<int64_t>(var_get(c.n))
                                          : static_cast<int64_t>(ulong_get()));
        EXPECT_EQ(got, c.results);
        long bits = 0;
        for (const char* p = c.bits; *p; ++p) bits += (*p == '0' || *p == '1');
        EXPECT_EQ(consumed(), bits);
        EXPECT_FALSE(errflag());
    }
}

TEST_F(ShortenReader, CodesRunAcrossWordBoundaries) {
    // 30 bits taken first, so the word ends in 00; the next begins 01101.
    feed(bitText({"1", std::string(29, '0'), "00", "01101"}));
    EXPECT_EQ(uvar_get(29), 0u);
    EXPECT_EQ(uvar_get(3), 29u);

    // The quotient ends with 1110 left in the word; the remainder takes
    // those and 110 from the next word.
    feed(bitText({"1", std::string(26, '1'), "1", "1110", "110"}));
    EXPECT_EQ(uvar_get(26), (1u << 26) - 1);
    EXPECT_EQ(uvar_get(7), 118u);

    // A quotient of 40 zeros over a word boundary.
    feed(bitText({std::string(40, '0'), "1"}));
    EXPECT_EQ(uvar_get(0), 40u);
    EXPECT_EQ(consumed(), 41);

    // 32 remainder bits after a quotient whose 1 ends the first word.
    feed(bitText({"1", std::string(30, '0'), "1", "10100101111100000000111111110001"}));
    EXPECT_EQ(uvar_get(30), 0u);
    EXPECT_EQ(uvar_get(32), 0xA5F00FF1u);
    EXPECT_EQ(consumed(), 64);
    EXPECT_EQ(r().position().bits, 0);
    EXPECT_FALSE(errflag());
}

TEST_F(ShortenReader, WordsAreMostSignificantByteFirst) {
    feed("\x12\x34\x56\x78");
    EXPECT_EQ(r().word_get(), 0x12345678u);
}

TEST_F(ShortenReader, EndOfInputFailsFromThenOn) {
    // Nothing at all: the first read fails.
    feed("");
    EXPECT_EQ(uvar_get(0), 0u);
    EXPECT_TRUE(errflag());

    // Five bytes: one word; the fifth byte is never decoded.
    feed(std::string("\x00\x00\x00\x01\x80", 5));
    EXPECT_EQ(uvar_get(0), 31u);
    EXPECT_FALSE(errflag());
    EXPECT_EQ(uvar_get(0), 0u);
    EXPECT_TRUE(errflag());

    // A code whose last bit is the input's last bit needs no further word;
    // after the first failure every read yields 0.
    feed(bitText({"1", std::string(31, '1')}));
    EXPECT_EQ(uvar_get(31), 0x7FFFFFFFu);
    EXPECT_FALSE(errflag());
    EXPECT_EQ(var_get(3), 0);
    EXPECT_TRUE(errflag());
    EXPECT_EQ(uvar_get(7), 0u);
    EXPECT_EQ(ulong_get(), 0u);

    // A remainder cut by the end of the input.
    feed(bitText({"1", std::string(25, '1'), "1 10101"}));
    EXPECT_EQ(uvar_get(25), (1u << 25) - 1);
    EXPECT_EQ(uvar_get(12), 0u);
    EXPECT_TRUE(errflag());
    EXPECT_EQ(uvar_get(0), 0u);
}

TEST_F(ShortenReader, BytesBeyondTheLastWholeWordAreNeverDecoded) {
    // Many codes over several input chunks, then 1 to 3 trailing bytes that
    // would make up further codes: the decoded values are the same and the
    // first read past the last word fails. The source hands out odd-sized
    // pieces, as a pipe does, so words also straddle the pieces.
    ts::ShortenBits bits;
    std::vector<uint32_t> values;
    for (uint32_t i = 0; i < 120000; ++i) {
        const uint32_t n = i % 17;
        const uint32_t v = ((i * 2654435761u) >> 7) & ((1u << (n + 3)) - 1);
        values.push_back(v);
        bits.uvar(n, v);
    }
    bits.bits(1, 1);
    const std::string body = bits.bytes();
    ASSERT_GT(body.size(), static_cast<size_t>(2 * BitReader::kGetBufSize));
    for (std::size_t piece : {SIZE_MAX, std::size_t{4093}, std::size_t{1}}) {
        for (int extra = 0; extra <= 3; ++extra) {
            SCOPED_TRACE(::testing::Message() << "piece " << piece << ", extra " << extra);
            std::string input = body;
            input.append(static_cast<size_t>(extra), '\xff');
            feed(input, piece);
            size_t mismatch = values.size();
            for (uint32_t i = 0; i < values.size() && mismatch == values.size(); ++i)
                if (uvar_get(i % 17) != values[i]) mismatch = i;
            const uint32_t last = uvar_get(0);   // the final 1 bit
            int padding = 0;
            while (!errflag() && padding < 100) {   // the padding zeros, then the end
                uvar_get(0);
                ++padding;
            }
            EXPECT_EQ(mismatch, values.size());
            EXPECT_EQ(last, 0u);
            EXPECT_EQ(padding, 1);
        }
    }
}

// The decoder's loops read through a cursor that fetches words ahead; mixed
// with the one-code-at-a-time entry points, at every length of the input,
// it must fail exactly where word-by-word reading does: at the first code
// that needs a bit beyond the last whole word, and yield 0 from then on.
TEST_F(ShortenReader, CursorFailsWhereWordByWordReadingDoes) {
    struct Code {
        uint32_t n, value;
        uint64_t end;   // bit position after the code
    };
    std::vector<Code> codes;
    ts::ShortenBits bits;
    uint32_t state = 77;
    for (int i = 0; i < 300; ++i) {
        state = state * 1103515245u + 12345u;
        const uint32_t n = (state >> 8) % 34;   // up to 33 remainder bits
        const uint32_t q = (state >> 20) % 7 == 0 ? (state >> 4) % 80 : (state >> 4) % 3;
        const uint32_t low = n == 0 ? 0 : static_cast<uint32_t>(state * 2654435761u) & (n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1);
        bits.uvar(n, (static_cast<uint64_t>(q) << n) | low);
        codes.push_back({n, n >= 32 ? low : (q << n) | low, bits.bitCount()});
    }
    const std::string body = bits.bytes();
    for (size_t len = 0; len <= body.size(); ++len) {
        SCOPED_TRACE(len);
        feed(body.substr(0, len));
        const uint64_t available = (len / 4) * 32;
        size_t wrong = codes.size();
        size_t firstFailure = codes.size();   // where the reader first reported the end
        size_t i = 0;
        while (i < codes.size()) {
            // Runs of codes through one cursor, then single codes.
            if (i % 11 < 7) {
                BitCursor c = r().cursor_load();
                for (size_t k = 0; k < 5 && i < codes.size(); ++k, ++i) {
                    const uint32_t v = cursor_uvar(r(), c, codes[i].n);
                    const bool fails = codes[i].end > available;
                    if (v != (fails ? 0 : codes[i].value) && wrong == codes.size()) wrong = i;
                    if (c.failed && firstFailure == codes.size()) firstFailure = i;
                }
                r().cursor_store(c);
            } else {
                const uint32_t v = uvar_get(codes[i].n);
                const bool fails = codes[i].end > available;
                if (v != (fails ? 0 : codes[i].value) && wrong == codes.size()) wrong = i;
                if (errflag() && firstFailure == codes.size()) firstFailure = i;
                ++i;
            }
        }
        size_t expectedFailure = codes.size();
        for (size_t k = 0; k < codes.size() && expectedFailure == codes.size(); ++k)
            if (codes[k].end > available) expectedFailure = k;
        EXPECT_EQ(wrong, codes.size());
        EXPECT_EQ(firstFailure, expectedFailure);
        EXPECT_EQ(errflag(), expectedFailure < codes.size());
        if (wrong != codes.size()) break;
    }
}

TEST_F(ShortenReader, OversizedRemaindersStayDefined) {
    // More than 32 remainder bits: the value is the low 32 of them.
    feed(bitText({"1", std::string(8, '1'), "10000000000000000000000000000001"}));
    EXPECT_EQ(uvar_get(40), 0x80000001u);
    // A width that no input can satisfy ends in the usual failure.
    feed(bitText({"1 1 1"}));
    EXPECT_EQ(var_get(UINT32_MAX), 0);
    EXPECT_TRUE(errflag());
}

// A position taken between codes, given to a fresh reader whose source starts
// at its byte offset, reads on exactly as the first reader does.
TEST_F(ShortenReader, RepositionTakesReadingUpWhereItStood) {
    ts::ShortenBits bits;
    for (uint32_t i = 0; i < 5000; ++i) bits.uvar(i % 13, (i * 40503u) & 0x3FFF);
    const std::string body = "ajkg\x02" + bits.bytes();
    feed(body, 777);
    for (int i = 0; i < 5; ++i) r().byte_get();
    std::vector<uint32_t> all;
    std::vector<BitReader::Position> at;
    for (uint32_t i = 0; i < 5000; ++i) {
        at.push_back(r().position());
        all.push_back(uvar_get(i % 13));
    }
    for (uint32_t from : {0u, 1u, 2047u, 4999u}) {
        SCOPED_TRACE(from);
        BitReader again(memorySource(body.substr(static_cast<std::size_t>(at[from].byteOffset))));
        again.reposition(at[from]);
        bool same = true;
        for (uint32_t i = from; i < 5000; ++i) same = same && again.uvar_get(i % 13) == all[i];
        EXPECT_TRUE(same);
        EXPECT_FALSE(again.errflag());
    }
}

#ifndef NDEBUG
// Reading through the reader while a cursor holds its position would read a
// stale position; debug builds stop there.
TEST(ShortenReaderDeathTest, ReadingWhileACursorIsOutStops) {
    BitReader r(memorySource(std::string(64, '\x55')));
    EXPECT_DEATH(
        {
            BitCursor c = r.cursor_load();
            (void)c;
            r.uvar_get(3);
        },
        "cursorOut");
    EXPECT_DEATH(
        {
            BitCursor c = r.cursor_load();
            r.cursor_store(c);
            r.cursor_store(c);
        },
        "cursorOut");
}
#endif

}  // namespace
