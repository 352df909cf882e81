// Start-up expansion of the words the shell left alone: response files and
// wild-card patterns.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "platform.h"
#include "test_support.h"

namespace {

using Words = std::vector<std::string>;

// Runs the expansion with `dir` as working directory, so patterns are relative.
class ExpandArgs : public ::testing::Test {
protected:
    void SetUp() override {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old = buf;
        for (const char* f : {"b.sph", "a.sph", "B.sph", "c.txt", "sub/x.sph", "sub/y.sph", "lit*.sph"}) {
            if (std::string(f).find('/') != std::string::npos) ts::makeDirs(dir / "sub");
            ts::writeFile(dir / f, "x");
        }
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old.c_str()), 0); }
    ts::TempDir dir;
    std::string old;
};

TEST_F(ExpandArgs, PatternsExpandInByteOrder) {
    const std::pair<Words, Words> cases[] = {
        {{"*.sph"}, {"B.sph", "a.sph", "b.sph", "lit*.sph"}},
        {{"?.sph"}, {"B.sph", "a.sph", "b.sph"}},
        {{"[ab].sph"}, {"a.sph", "b.sph"}},
        {{"sub/*.sph"}, {"sub/x.sph", "sub/y.sph"}},
        {{"-v", "sub/*", "c.txt"}, {"-v", "sub/x.sph", "sub/y.sph", "c.txt"}},
        // Nothing matches: the word stays as typed.
        {{"*.wav", "nope/?"}, {"*.wav", "nope/?"}},
        // A word that names an existing file is that file, wild-card or not.
        {{"lit*.sph"}, {"lit*.sph"}},
        {{"plain.sph", "@"}, {"plain.sph", "@"}},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in.front());
        EXPECT_EQ(expandArguments(in), out);
    }
}

TEST_F(ExpandArgs, ResponseFiles) {
    ts::writeFile(dir / "list", "a.sph  'with space.sph'\n\t\"double q.sph\" sub/*.sph 'q*.sph'\n");
    ts::writeFile(dir / "outer", "-v @list c.txt");
    EXPECT_EQ(expandArguments({"@list"}),
              (Words{"a.sph", "with space.sph", "double q.sph", "sub/x.sph", "sub/y.sph", "q*.sph"}));
    EXPECT_EQ(expandArguments({"-p", "@outer", "b.sph"}),
              (Words{"-p", "-v", "a.sph", "with space.sph", "double q.sph", "sub/x.sph", "sub/y.sph", "q*.sph",
                     "c.txt", "b.sph"}));
    // A response file that cannot be opened leaves the word as typed.
    EXPECT_EQ(expandArguments({"@missing"}), (Words{"@missing"}));
    ts::writeFile(dir / "empty", "");
    EXPECT_EQ(expandArguments({"@empty", "a.sph"}), (Words{"a.sph"}));
}

TEST_F(ExpandArgs, SelfReferringResponseFileEnds) {
    ts::writeFile(dir / "loop", "a.sph @loop");
    const Words out = expandArguments({"@loop"});
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "a.sph");
}

TEST(SwabBytes, ExchangesPairsAndCarriesAnOddLastByte) {
    const unsigned char src[] = {1, 2, 3, 4, 5};
    unsigned char dst[5] = {};
    swabBytes(src, dst, 5);
    EXPECT_EQ(std::vector<int>(dst, dst + 5), (std::vector<int>{2, 1, 4, 3, 5}));
    unsigned char two[2] = {};
    swabBytes(src, two, 2);
    EXPECT_EQ(std::vector<int>(two, two + 2), (std::vector<int>{2, 1}));
}

}  // namespace
