// Output naming and the path below the input directory, as pure functions
// over tables of cases.
#include <gtest/gtest.h>

#include <string>

#include "sndlift.h"
#include "test_support.h"

namespace {

TEST(OutputNames, RewriteTheLastThreeCharacters) {
    struct Case {
        const char* rel;
        bool riff, inPlace, allChannels;
        int chanoutOpt;  // 0 first channel, 1 second, 2 all
        const char* output;
        const char* movedInput;
        const char* fallback;
    };
    const Case cases[] = {
        // WAV output: "wa" and the letter when the third character passes for h.
        {"x.sph", true, false, true, 2, "x.wav", "", ""},
        {"x.sph", true, false, false, 0, "x.wa1", "", ""},
        {"x.sph", true, false, false, 1, "x.wa2", "", ""},
        {"x.sp1", true, false, false, 1, "x.wa1", "", ""},   // not an h: kept
        {"X.SPH", true, false, true, 2, "X.wav", "", ""},    // the rest keeps its case
        {"name.nist", true, false, true, 2, "name.nwat", "", ""},
        {"abc", true, false, true, 2, "wac", "", ""},
        {"sphere", true, false, true, 2, "sphwae", "", ""},
        {"sub/x.sph", true, false, true, 2, "sub/x.wav", "", ""},
        {"1:take.sph", true, false, true, 2, "1:take.wav", "", ""},
        // Raw output: "ra" and the letter for h or v.
        {"x.sph", false, false, true, 2, "x.raw", "", ""},
        {"x.wav", false, true, true, 2, "x.raw", "", ""},
        {"x.sph", false, false, false, 1, "x.ra2", "", ""},
        {"x.raa", false, true, true, 2, "x.raa", "", ""},
        // In place, a WAV-named input moves to a SPHERE name first.
        {"x.wav", true, true, true, 2, "x.wav", "x.sph", "x.mwv"},
        {"x.WAV", true, true, true, 2, "x.WAV", "x.sph", "x.mwv"},
        {"x.wav", true, true, false, 0, "x.wav", "x.sp1", "x.mw1"},
        {"d/x.wa2", true, true, false, 1, "d/x.wa2", "d/x.sp2", "d/x.mw2"},
        // Not in place the same input is simply named (its name stays).
        {"x.wav", true, false, true, 2, "x.wav", "", ""},
        // Characters, not bytes: a character of a UTF-8 name is never split.
        {"x.sp\xC3\xA9", true, false, true, 2, "x.wa\xC3\xA9", "", ""},                // x.spé -> x.waé
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", true, false, true, 2, "wa\xE8\xAA\x9E", "", ""},  // 日本語 -> wa語
        {"x.\xF0\x9F\x8E\xA4\xF0\x9F\x8E\xA4h", false, false, true, 2, "x.raw", "", ""},       // x.🎤🎤h -> x.raw
        {"d/x.wa\xC3\xA9", true, true, true, 2, "d/x.wa\xC3\xA9", "d/x.sp\xC3\xA9", "d/x.mwv"},
        {"a\xC3\xA9", true, false, true, 2, "", "", ""},  // two characters
        // Bytes that are no UTF-8 sequence count one by one (0xC8 passes for h).
        {"x.sp\xC8", true, false, true, 2, "x.wav", "", ""},
        {"x.s\xA9\xC3", true, false, true, 2, "x.wa\xC3", "", ""},
        // Fewer than three characters in the name: no name at all.
        {"ab", true, false, true, 2, "", "", ""},
        {"dir/ab", true, true, true, 2, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rel) + (c.riff ? " wav" : " raw") + (c.inPlace ? " in place" : ""));
        const OutputNames n = outputNames(c.rel, c.riff, c.inPlace, c.allChannels, c.chanoutOpt);
        EXPECT_EQ(n.output, c.output);
        EXPECT_EQ(n.movedInput, c.movedInput);
        EXPECT_EQ(n.fallback, c.fallback);
    }
}

TEST(PathBelow, CutsTheInputDirectoryAndItsSeparators) {
    const struct {
        const char* path;
        const char* dir;
        const char* below;
    } cases[] = {
        {"/data/sub/b.sph", "/data", "sub/b.sph"},
        {"/data//sub/b.sph", "/data", "sub/b.sph"},
        {"/p.sph", "/", "p.sph"},
        {"/database/b.sph", "/data", ""},
        {"/data", "/data", ""},
        {"b.sph", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pathBelow(c.path, c.dir), c.below) << c.path << " below " << c.dir;
}

TEST(PathBelow, BackslashIsPartOfANameOnPosix) {
    POSIX_HOST_ONLY("a backslash separates on Windows");
    EXPECT_EQ(pathBelow("/data\\x/b.sph", "/data\\x"), "b.sph");
    EXPECT_EQ(pathBelow("/data\\x/b.sph", "/data"), "");  // "data\x" is not below "data"
}

TEST(PathBelow, BackslashAndSlashBothSeparateOnWindows) {
    WINDOWS_HOST_ONLY("a backslash is part of a name on POSIX hosts");
    const struct {
        const char* path;
        const char* dir;
        const char* below;
    } cases[] = {
        {"C:\\data\\sub\\b.sph", "C:\\data", "sub\\b.sph"},
        {"C:\\data\\\\sub/b.sph", "C:\\data", "sub/b.sph"},
        {"/data\\x/b.sph", "/data", "x/b.sph"},
        {"C:\\b.sph", "C:\\", "b.sph"},
        {"C:\\database\\b.sph", "C:\\data", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pathBelow(c.path, c.dir), c.below) << c.path << " below " << c.dir;
}

}  // namespace
