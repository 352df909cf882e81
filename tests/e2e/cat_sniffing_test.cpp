// Readers that sniff the first block of a pipe for the file's type (sox's
// `soxi -`, ffprobe on pipe:) recognise sndlift-cat's output every time:
// the WAV header and the first samples go out in one write. Many runs side
// by side, so that the machine is loaded and a reader wakes up as early as
// it can; a header written on its own then reaches the reader alone.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "cat_support.h"
#include "test_support.h"

namespace {

using cat::catCmd;
using cat::quote;

constexpr int kRuns = 30;
constexpr int kSideBySide = 10;

// Runs `command` kRuns times, kSideBySide at a time; returns the results.
std::vector<ts::RunResult> runMany(const std::string& command, const std::string& cwd) {
    std::vector<ts::RunResult> results;
    for (int done = 0; done < kRuns; done += kSideBySide) {
        std::vector<std::future<ts::RunResult>> running;
        for (int k = 0; k < kSideBySide && done + k < kRuns; ++k)
            running.push_back(std::async(std::launch::async, [&] { return cat::sh(command, cwd); }));
        for (auto& r : running) results.push_back(r.get());
    }
    return results;
}

struct Input {
    std::string file;
    std::string codec;  // as ffprobe names it
    std::string rate, channels;
};

TEST(CatSniffing, SoxiAndFfprobeRecogniseTheOutputOnAPipeEveryTime) {
    const Input inputs[] = {
        {"speech16_01.sph", "pcm_s16le", "16000", "1"},
        {"stereo16_10.sph", "pcm_s16le", "16000", "2"},
        {"phone_ulaw.sph", "pcm_mulaw", "8000", "1"},
        {"shorten16.sph", "pcm_s16le", "16000", "1"},
    };
    ts::TempDir dir;
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.file);
        const std::string source = quote(ts::samplesDir() + "/" + in.file);
        if (ts::haveTool("soxi") || ts::inCI()) {
            const std::string fields = "Input File     : '-' (wav)\nChannels       : " + in.channels +
                                       "\nSample Rate    : " + in.rate + "\n";
            for (const ts::RunResult& r : runMany(catCmd() + " " + source + " | soxi -", dir.path())) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_NE(r.out.find(fields), std::string::npos) << r.out << r.err;
            }
        }
        if (ts::haveTool("ffprobe") || ts::inCI()) {
            const std::string probe = " | ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of "
                                      "csv=p=0 -i pipe:";
            for (const ts::RunResult& r : runMany(catCmd() + " " + source + probe, dir.path())) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out, in.codec + "," + in.rate + "," + in.channels + "\n") << r.err;
            }
        }
    }
    if (!ts::haveTool("soxi") && !ts::haveTool("ffprobe") && !ts::inCI()) GTEST_SKIP() << "soxi and ffprobe not found";
}

}  // namespace
