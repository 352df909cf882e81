// The fixtures made here (tests/fixtures/made/): the checked-in files are
// the generator's bytes, the manifest holds its rows, the stored signals
// span the range their headers state, and the Shorten streams that break
// down are survived by another decoder the same way as by ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "made_fixtures.h"
#include "test_support.h"

namespace {

// The value of a header field, as its text (empty when absent).
std::string field(const std::string& file, const std::string& name) {
    const std::string header = file.substr(0, 1024);
    const auto at = header.find("\n" + name + " ");
    if (at == std::string::npos) return "";
    const auto type = header.find(' ', at + 1) + 1;
    const auto value = header.find(' ', type) + 1;
    return header.substr(value, header.find('\n', value) - value);
}

TEST(MadeFixtures, CheckedInFilesAreWhatTheGeneratorMakes) {
    const auto files = ts::madeFixtureFiles();
    ASSERT_EQ(files.size(), 32u);   // 22 files under made/, 10 expected data files
    std::set<std::string> made;
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        const std::string path = ts::fixturesDir() + "/" + f.path;
        ASSERT_TRUE(ts::exists(path));
        EXPECT_TRUE(ts::readFile(path) == f.bytes) << "regenerate with make_fixtures tests/fixtures";
        if (f.path.rfind("made/", 0) == 0) made.insert(f.path.substr(5));
    }
    // Nothing else under made/: every file there comes from the generator.
    std::set<std::string> there;
    for (const auto& rel : ts::listTree(ts::fixturesDir() + "/made"))
        if (rel.back() != '/') there.insert(rel);
    EXPECT_EQ(there, made);
}

TEST(MadeFixtures, ManifestHoldsTheGeneratorsRows) {
    std::set<std::string> lines;
    std::istringstream in(ts::readFile(ts::fixturesDir() + "/MANIFEST.tsv"));
    for (std::string line; std::getline(in, line);) lines.insert(line);
    const auto spheres = ts::madeSpheres();
    ASSERT_GE(spheres.size(), 10u);
    for (const auto& s : spheres) EXPECT_EQ(lines.count(s.manifestRow), 1u) << s.manifestRow;
}

// A header's sample_min and sample_max are the extremes of the stored
// signal (16-bit little-endian in the expected data).
TEST(MadeFixtures, StoredSignalsSpanTheirHeadersRange) {
    int checked = 0;
    for (const auto& s : ts::madeSpheres()) {
        const std::string file = ts::readFile(ts::fixturesDir() + "/" + s.path);
        if (s.breakFrame >= 0 || field(file, "sample_min").empty()) continue;
        SCOPED_TRACE(s.path);
        const std::string data = ts::readFile(ts::fixturesDir() + "/" + s.expectedPath);
        int lo = 32767, hi = -32768;
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            const int v = static_cast<int16_t>(ts::getLE16(data, i));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        EXPECT_EQ(std::to_string(lo), field(file, "sample_min"));
        EXPECT_EQ(std::to_string(hi), field(file, "sample_max"));
        ++checked;
    }
    EXPECT_EQ(checked, 7);
}

// A stream that breaks down at a known frame: ffmpeg's decoder, as a black
// box, delivers the same samples as ours up to that frame, and stops where
// ours stops or earlier (its own verdict on the runaway blocks differs).
// Ours delivers fewer frames than the header counts.
TEST(MadeFixtures, BrokenStreamsAreSurvivedAlikeUpToTheBreak) {
    REQUIRE_TOOL("ffmpeg");
    int checked = 0;
    for (const auto& s : ts::madeSpheres()) {
        if (s.breakFrame < 0) continue;
        SCOPED_TRACE(s.path);
        const std::string input = ts::fixturesDir() + "/" + s.path;
        const std::string expected = ts::readFile(ts::fixturesDir() + "/" + s.expectedPath);
        const size_t breakBytes = static_cast<size_t>(s.breakFrame) * 2;
        ASSERT_GT(expected.size(), breakBytes);
        EXPECT_LT(expected.size() / 2, std::stoul(field(ts::readFile(input), "sample_count")));

        ts::TempDir out;
        const auto ff = ts::runProgram({"/bin/sh", "-c", "ffmpeg -v quiet -i '" + input + "' -f s16le - 2>/dev/null"},
                                       out.path());
        EXPECT_GE(ff.out.size(), breakBytes);
        EXPECT_LE(ff.out.size(), expected.size());
        EXPECT_TRUE(ff.out.substr(0, breakBytes) == expected.substr(0, breakBytes));
        ++checked;
    }
    EXPECT_EQ(checked, 2);
}

}  // namespace
