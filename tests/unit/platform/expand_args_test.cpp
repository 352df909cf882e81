// Start-up expansion of the words the shell left alone: response files and
// wild-card patterns.
#include <gtest/gtest.h>

#include <filesystem>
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
        old = std::filesystem::current_path();
        ts::makeDirs(dir / "sub");
        for (const char* f : {"b.sph", "a.sph", "c.txt", "sub/x.sph", "sub/y.sph"}) ts::writeFile(dir / f, "x");
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override { std::filesystem::current_path(old); }
    ts::TempDir dir;
    std::filesystem::path old;
};

TEST_F(ExpandArgs, PatternsExpandInByteOrder) {
    POSIX_HOST_ONLY("glob(3) rules: case matters, [...] is a wild-card, '*' may be part of a name");
    for (const char* f : {"B.sph", "lit*.sph"}) ts::writeFile(dir / f, "x");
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
    ts::writeFile(dir / "zero-byte", std::string("a.sph\0b.sph", 11));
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
        {"@zero-byte", ExpandError::NulByte, "zero-byte"},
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

TEST_F(ExpandArgs, EndlessDeviceAsResponseFile) {
    POSIX_HOST_ONLY("/dev/zero");
    const ExpandResult r = expandArguments({"@/dev/zero"});
    EXPECT_EQ(r.error, ExpandError::NulByte);
    EXPECT_EQ(r.file, "/dev/zero");
}

// Wild-cards as the runtime of a Windows program expands them: '*' and '?'
// only, letters matched without regard to case, in the last component only,
// the directory part kept as typed; "*.*" is every name.
TEST_F(ExpandArgs, PatternsAsWindowsMatchesThem) {
    WINDOWS_HOST_ONLY("the Windows rules for wild-cards");
    ts::writeFile(dir / "Noext", "x");
    ts::writeFile(dir / "\xc3\xa9t\xc3\xa9.SPH", "x");  // "été.SPH"
    const std::pair<Words, Words> cases[] = {
        {{"*.sph"}, {"a.sph", "b.sph", "\xc3\xa9t\xc3\xa9.SPH"}},
        {{"*.SPH"}, {"a.sph", "b.sph", "\xc3\xa9t\xc3\xa9.SPH"}},
        {{"?.sph"}, {"a.sph", "b.sph"}},
        {{"\xc3\x89T?.sph"}, {"\xc3\xa9t\xc3\xa9.SPH"}},  // "ÉT?.sph": one '?' for one character
        {{"*.*"}, {"Noext", "a.sph", "b.sph", "c.txt", "sub", "\xc3\xa9t\xc3\xa9.SPH"}},
        {{"SUB\\*.sph"}, {"SUB\\x.sph", "SUB\\y.sph"}},
        {{"sub/?.SPH"}, {"sub/x.sph", "sub/y.sph"}},
        // No expansion: brackets are no wild-card, nor is a pattern in a directory part.
        {{"[ab].sph", "s*/x.sph"}, {"[ab].sph", "s*/x.sph"}},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in.front());
        EXPECT_EQ(expandArguments(in).words, out);
    }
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
