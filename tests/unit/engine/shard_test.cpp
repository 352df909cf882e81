// Shards of a corpus: the hash that places a path, K/N as the user writes
// it, and every path of a set in exactly one shard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sndlift/shard.h"

namespace {

TEST(Shard, HashIsFnv1aOf64Bits) {
    // Published test vectors of FNV-1a (64 bits): the shard of a path is
    // the same on every host and in every program that follows the manual.
    struct Case {
        const char* bytes;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
    };
    for (const Case& c : cases) EXPECT_EQ(sndlift::fnv1a64(c.bytes), c.hash) << c.bytes;
    // Bytes above 0x7f count as bytes, not as signed characters.
    EXPECT_EQ(sndlift::fnv1a64("\xff"), (0xcbf29ce484222325ULL ^ 0xffULL) * 1099511628211ULL);
}

TEST(Shard, ParsesKOfN) {
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t k, n;
    };
    const Case cases[] = {
        {"0/1", true, 0, 1},      {"3/7", true, 3, 7},    {"63/64", true, 63, 64}, {"7/7", false, 0, 0},
        {"1/0", false, 0, 0},     {"-1/2", false, 0, 0},  {"1/-2", false, 0, 0},   {"a/b", false, 0, 0},
        {"1/2x", false, 0, 0},    {"1 /2", false, 0, 0},  {"/2", false, 0, 0},     {"1/", false, 0, 0},
        {"2", false, 0, 0},       {"", false, 0, 0},      {"+1/2", false, 0, 0},
        {"1/99999999999999999999", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sndlift::Shard shard;
        std::string error;
        EXPECT_EQ(sndlift::parseShard(c.text, shard, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(shard.index, c.k);
            EXPECT_EQ(shard.count, c.n);
        } else {
            EXPECT_NE(error, "");
        }
    }
}

TEST(Shard, EveryPathFallsInExactlyOneShard) {
    std::vector<std::string> paths;
    for (int i = 0; i < 500; ++i) paths.push_back("dr" + std::to_string(i % 8) + "/spk" + std::to_string(i) + "/sa1.wav");
    paths.push_back("");
    paths.push_back("name with space.sph");
    paths.push_back("new\nline.sph");
    for (const std::uint64_t n : {1, 2, 3, 7, 64}) {
        SCOPED_TRACE(n);
        std::vector<int> perShard(n, 0);
        for (const std::string& path : paths) {
            int holders = 0;
            for (std::uint64_t k = 0; k < n; ++k) {
                const sndlift::Shard shard{k, n};
                if (sndlift::inShard(path, shard)) {
                    ++holders;
                    ++perShard[k];
                }
                EXPECT_EQ(sndlift::inShard(path, shard), sndlift::inShard(std::string(path), shard));
            }
            EXPECT_EQ(holders, 1) << path;
        }
        // The paths spread over the shards: none is left empty by the hash.
        for (std::uint64_t k = 0; k < n && n <= 7; ++k) EXPECT_GT(perShard[k], 0) << k;
    }
}

}  // namespace
