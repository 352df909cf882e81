// Bytes written by a second thread: they reach the stream whole and in
// order whichever way they are handed over, and a write that fails is
// reported by a later call and by finish(), after which nothing is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "background_writer.h"
#include "test_support.h"

namespace {

// Bytes that tell their own offset apart from any other's near it.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

TEST(BackgroundWriter, BytesArriveWholeAndInOrder) {
    constexpr std::size_t kChunk = BackgroundWriter::kChunk;
    // Pieces written (false) or made in place (true): small ones, one that
    // fills a chunk exactly, ones larger than a chunk (written only), and
    // ones that do not fit what is left of a chunk.
    struct Piece {
        std::size_t bytes;
        bool inPlace;
    };
    const Piece pieces[] = {{1, false},          {512, true},    {kChunk - 513, true}, {kChunk, true},
                            {3 * kChunk + 7, false}, {4000, true}, {kChunk - 100, true}, {kChunk, false},
                            {777, true},         {1, true},      {2 * kChunk, false},  {kChunk / 2 + 1, true}};
    for (std::size_t startAfter : {std::size_t{0}, std::size_t{5000}, BackgroundWriter::kStartAfter, std::size_t{1} << 30}) {
        SCOPED_TRACE(startAfter);
        ts::TempDir dir;
        const std::string path = dir / "out";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::size_t total = 0;
        for (const Piece& p : pieces) total += p.bytes;
        const std::string want = pattern(total);
        {
            BackgroundWriter w(f, true, startAfter);
            std::size_t at = 0;
            for (const Piece& p : pieces) {
                unsigned char* room = p.inPlace ? w.room(p.bytes) : nullptr;
                if (room) {
                    std::memcpy(room, want.data() + at, p.bytes);
                    w.commit(p.bytes);
                } else {
                    ASSERT_TRUE(w.write(want.data() + at, p.bytes));
                }
                at += p.bytes;
            }
            ASSERT_TRUE(w.finish());
            // The stream is the caller's again.
            ASSERT_NE(std::fputs("end", f), EOF);
        }
        ASSERT_EQ(std::fclose(f), 0);
        EXPECT_TRUE(ts::readFile(path) == want + "end");
    }
}

TEST(BackgroundWriter, AFailedWriteIsReportedAndNothingFollowsIt) {
    constexpr std::size_t kChunk = BackgroundWriter::kChunk;
    ts::TempDir dir;
    const std::string path = dir / "in";
    ts::writeFile(path, "kept");
    const std::string bytes = pattern(kChunk);
    for (std::size_t startAfter : {std::size_t{0}, BackgroundWriter::kStartAfter}) {
        SCOPED_TRACE(startAfter);
        // A stream opened for reading refuses every write.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        {
            BackgroundWriter w(f, true, startAfter);
            if (startAfter > 0) {
                // Written at once: the write itself fails.
                EXPECT_FALSE(w.write(bytes.data(), 100));
            } else {
                // Held, then written in the background: a later call learns it.
                bool refused = false;
                for (int i = 0; i < 8 && !refused; ++i) {
                    unsigned char* room = w.room(kChunk);
                    if (room) {
                        std::memcpy(room, bytes.data(), kChunk);
                        w.commit(kChunk);
                    } else {
                        refused = !w.write(bytes.data(), kChunk);
                    }
                }
                EXPECT_TRUE(refused);
            }
            EXPECT_FALSE(w.write(bytes.data(), 1));
            EXPECT_EQ(w.room(1), nullptr);
            EXPECT_FALSE(w.finish());
        }
        std::fclose(f);
    }
    EXPECT_EQ(ts::readFile(path), "kept");
}

TEST(BackgroundWriter, EndsWithoutFinishWhileAChunkIsBeingWritten) {
    ts::TempDir dir;
    const std::string path = dir / "out";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string bytes = pattern(BackgroundWriter::kChunk);
    {
        BackgroundWriter w(f, true, 0);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.write(bytes.data(), bytes.size()));
        // Left without finish(), as a run that fails otherwise leaves it.
    }
    ASSERT_EQ(std::fclose(f), 0);
    // What was handed over is whole chunks in order; the chunk still held is dropped.
    const std::string got = ts::readFile(path);
    EXPECT_EQ(got.size() % bytes.size(), 0u);
    EXPECT_LT(got.size(), 5 * bytes.size());
    for (std::size_t at = 0; at < got.size(); at += bytes.size()) EXPECT_TRUE(got.compare(at, bytes.size(), bytes) == 0);
}

}  // namespace
