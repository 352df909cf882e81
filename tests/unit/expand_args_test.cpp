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
        EXPECT_EQ(expandArguments(in).words, out);
    }
}

TEST_F(ExpandArgs, ResponseFiles) {
    ts::writeFile(dir / "list", "a.sph  'with space.sph'\n\t\"double q.sph\" sub/*.sph 'q*.sph'\n");
    ts::writeFile(dir / "outer", "-v @list c.txt");
    EXPECT_EQ(expandArguments({"@list"}).words,
              (Words{"a.sph", "with space.sph", "double q.sph", "sub/x.sph", "sub/y.sph", "q*.sph"}));
    EXPECT_EQ(expandArguments({"-p", "@outer", "b.sph"}).words,
              (Words{"-p", "-v", "a.sph", "with space.sph", "double q.sph", "sub/x.sph", "sub/y.sph", "q*.sph",
                     "c.txt", "b.sph"}));
    // A response file that cannot be opened leaves the word as typed.
    EXPECT_EQ(expandArguments({"@missing"}).words, (Words{"@missing"}));
    ts::writeFile(dir / "empty", "");
    EXPECT_EQ(expandArguments({"@empty", "a.sph"}).words, (Words{"a.sph"}));
    // A file called "@list" is that file, not a response file.
    ts::writeFile(dir / "@list", "x");
    EXPECT_EQ(expandArguments({"@list"}).words, (Words{"@list"}));
    // The same response file twice in a row is no cycle.
    EXPECT_EQ(expandArguments({"@empty", "@empty", "@outer"}).error, ExpandError::None);
}

TEST_F(ExpandArgs, ResponseFilesThatCannotMakeAnArgumentList) {
    ts::writeFile(dir / "loop", "a.sph @loop");
    ts::writeFile(dir / "ping", "@pong");
    ts::writeFile(dir / "pong", "b.sph @ping");
    // A chain one level deeper than allowed: r0 names r1 ... names r8.
    for (int i = 0; i <= kMaxResponseDepth; ++i) {
        std::string next = "a.sph";
        if (i < kMaxResponseDepth) next.assign("@r").append(std::to_string(i + 1));
        ts::writeFile(dir / std::string("r").append(std::to_string(i)), next);
    }
    ts::writeFile(dir / "nul", std::string("a.sph\0b.sph", 11));
    ts::writeFile(dir / "long", std::string("a.sph ").append(kMaxWordBytes + 1, 'w'));
    ts::writeFile(dir / "huge", std::string(kMaxResponseBytes + 1, ' '));
    ts::makeDirs(dir / "adir");
    const struct {
        std::string word;
        ExpandError error;
        std::string file;
    } cases[] = {
        {"@loop", ExpandError::Cycle, "loop"},
        {"@ping", ExpandError::Cycle, "ping"},
        {"@r0", ExpandError::TooDeep, "r8"},
        {"@nul", ExpandError::NulByte, "nul"},
        {"@/dev/zero", ExpandError::NulByte, "/dev/zero"},
        {"@long", ExpandError::LongWord, "long"},
        {"@huge", ExpandError::TooLarge, "huge"},
        {"@adir", ExpandError::Unreadable, "adir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const ExpandResult r = expandArguments({"-v", c.word, "c.txt"});
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.file, c.file);
        EXPECT_TRUE(r.words.empty());
    }
    // One level less is fine.
    EXPECT_EQ(expandArguments({"@r1"}).words, (Words{"a.sph"}));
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
