// A Shorten stream that decodes, whole, to another number of samples than
// its header's sample_count: one warning line in sndlift (standard output)
// and sndlift-cat (standard error, and the --info status), the output's
// bytes those of the same stream under a header that counts it right.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cat_support.h"
#include "shorten_encoder.h"
#include "test_support.h"

namespace {

using Args = std::vector<std::string>;

constexpr unsigned kFrames = 1000;

// A two-channel 16-bit stream of kFrames frames under a header that says `count`.
std::string streamCounted(unsigned count) {
    ts::ShortenParams p;
    p.channels = 2;
    const std::string stream = ts::shortenEncode(p, {ts::speechLike(kFrames, 8000, 1), ts::speechLike(kFrames, 8000, 2)});
    return ts::shortenSphere(stream, 2, count, 8000, "pcm", 2);
}

std::string warning(unsigned count) {
    return "Warning: decoded sample count (" + std::to_string(kFrames) + ") contradicts header (" +
           std::to_string(count) + ") in in.sph";
}

struct Conversion {
    ts::RunResult result;
    std::string output;  // the file written
};

Conversion sndlift(unsigned count, const Args& options) {
    ts::TempDir dir;
    ts::writeFile(dir / "in.sph", streamCounted(count));
    Args args = options;
    args.push_back("in.sph");
    Conversion r{ts::runSndlift(args, dir.path()), ""};
    for (const auto& f : ts::listTree(dir.path()))
        if (f != "in.sph") r.output = ts::readFile(dir / f);
    return r;
}

ts::RunResult sndliftCat(unsigned count, const std::string& options) {
    ts::TempDir dir;
    ts::writeFile(dir / "in.sph", streamCounted(count));
    return cat::sh(cat::catCmd() + " " + options + " in.sph", dir.path());
}

// Fewer frames than the header says (a stream that ends early) and more.
const unsigned kCounts[] = {kFrames + 500, kFrames - 1, 1};

TEST(ShortenCount, SndliftWarnsOnStandardOutputAndWritesTheSameBytes) {
    for (const Args& options : {Args{}, Args{"-f", "raw"}, Args{"-p", "-c", "2"}}) {
        const Conversion right = sndlift(kFrames, options);
        EXPECT_EQ(right.result.out, "");
        ASSERT_FALSE(right.output.empty());
        for (unsigned count : kCounts) {
            SCOPED_TRACE("header " + std::to_string(count) + ", " + std::to_string(options.size()) + " options");
            const Conversion r = sndlift(count, options);
            EXPECT_EQ(r.result.status, 0);
            EXPECT_EQ(r.result.out, warning(count) + "\n");
            EXPECT_TRUE(r.output == right.output);
        }
    }
    // With -v the warning, printed while the file is worked on, completes
    // the progress line, and the outcome follows.
    const Conversion v = sndlift(kFrames + 500, {"-v"});
    EXPECT_EQ(v.result.out, std::string("converting in.sph to in.wav ...").append(warning(kFrames + 500)) + "\n done\n");
}

TEST(ShortenCount, SndliftCatWarnsOnStandardError) {
    for (const char* options : {"", "-f raw", "-f flac", "-p -c 1 -f raw"}) {
        const auto right = sndliftCat(kFrames, options);
        EXPECT_EQ(right.status, 0) << right.err;
        EXPECT_EQ(right.err, "");
        for (unsigned count : kCounts) {
            SCOPED_TRACE("header " + std::to_string(count) + ", options '" + options + "'");
            const auto r = sndliftCat(count, options);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, std::string("sndlift-cat: ").append(warning(count)) + "\n");
            EXPECT_TRUE(r.out == right.out);
            const auto quiet = sndliftCat(count, std::string("-q ") + options);
            EXPECT_EQ(quiet.err, "");
            EXPECT_TRUE(quiet.out == right.out);
        }
    }
    // A range that stops before the end decodes no further: the count is
    // not known, and nothing is said about it.
    const auto part = sndliftCat(kFrames + 500, "-f raw -t 0:0.01");
    EXPECT_EQ(part.status, 0);
    EXPECT_EQ(part.err, "");
    EXPECT_EQ(part.out.size(), 80u * 4);
}

TEST(ShortenCount, InfoStatusIsTheWarning) {
    for (unsigned count : {kFrames, kFrames + 500, kFrames - 1}) {
        SCOPED_TRACE(count);
        const auto r = sndliftCat(count, "--info");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string row = r.out.substr(r.out.find('\n') + 1);
        std::string tail = "\t";
        tail += std::to_string(count) + "\t" + std::to_string(kFrames) + "\t0.125000\t";
        tail += (count == kFrames ? std::string("ok") : warning(count)) + "\n";
        ASSERT_GE(row.size(), tail.size());
        EXPECT_EQ(row.substr(row.size() - tail.size()), tail);
    }
}

}  // namespace
