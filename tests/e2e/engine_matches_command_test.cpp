// The engine reads every SPHERE file of the test data and the samples as
// the sndlift command converts it: for each file and each of the command's
// sample options, the Reader's frames, turned into bytes by the output plan,
// are the samples the command writes, its warnings are the command's, and
// where the command refuses or fails, the Reader's error is the command's line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sndlift/output.h"
#include "sndlift/reader.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> sphereInputs() {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(ts::fixturesDir())) {
        if (!e.is_regular_file()) continue;
        const std::string bytes = ts::readFile(e.path().string()).substr(0, 7);
        if (bytes == "NIST_1A") files.push_back(e.path().string());
    }
    for (const auto& e : fs::directory_iterator(ts::samplesDir()))
        if (e.path().extension() == ".sph") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

struct Engine {
    std::string bytes;                // samples as the plan writes them
    std::vector<std::string> lines;   // warnings, then the error if any
    bool failed = false;
};

Engine throughEngine(const std::string& path, const sndlift::OutputRequest& request) {
    Engine e;
    try {
        sndlift::Reader r = sndlift::Reader::openPath(path);
        e.lines = r.warnings();
        const sndlift::OutputPlan plan = sndlift::planOutput(r.facts(), request);
        std::vector<unsigned char> in(4096 * plan.readFrameBytes), out(4096 * plan.frameBytes());
        for (;;) {
            const std::size_t n = r.read(in.data(), 4096, plan.readFormat);
            if (n == 0) break;
            const std::size_t k = sndlift::encodeFrames(plan, in.data(), n, out.data());
            e.bytes.append(reinterpret_cast<const char*>(out.data()), k);
        }
    } catch (const sndlift::Error& err) {
        e.lines.push_back(err.what());
        e.failed = true;
    }
    return e;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
}

TEST(EngineMatchesCommand, EveryFileWithEveryOption) {
    const std::vector<std::string> files = sphereInputs();
    ASSERT_GE(files.size(), 35u);  // the test data is there
    struct Option {
        std::vector<std::string> args;
        sndlift::OutputCoding coding;
        int channel;
    };
    const Option options[] = {
        {{}, sndlift::OutputCoding::Same, -1},
        {{"-p"}, sndlift::OutputCoding::Linear16, -1},
        {{"-u"}, sndlift::OutputCoding::MuLaw, -1},
        {{"-c", "1"}, sndlift::OutputCoding::Same, 0},
        {{"-c", "2", "-p"}, sndlift::OutputCoding::Linear16, 1},
    };
    int compared = 0;
    for (const std::string& file : files) {
        for (const Option& o : options) {
            std::string shown = file;
            for (const auto& a : o.args) shown += " " + a;
            SCOPED_TRACE(shown);
            ts::TempDir work;
            std::vector<std::string> args = o.args;
            args.insert(args.end(), {"-f", "raw", file});
            const ts::RunResult run = ts::runSndlift(args, work.path());
            ASSERT_EQ(run.status, 0);
            const auto outputs = ts::listTree(work.path());
            const std::string data = outputs.size() == 1 ? ts::readFile(work / outputs[0]) : "";

            sndlift::OutputRequest request;
            request.coding = o.coding;
            request.channel = o.channel;
            request.order = sndlift::ByteOrder::Host;
            const Engine e = throughEngine(file, request);
            EXPECT_EQ(e.lines, linesOf(run.out));
            if (e.failed && outputs.empty()) continue;  // refused by both

            // The command writes a Shorten stream's skip bytes ahead of the
            // samples, and stored data's incomplete last frame after them.
            ASSERT_GE(data.size(), e.bytes.size());
            const std::size_t extra = data.size() - e.bytes.size();
            const bool shorten = sndlift::Reader::openPath(file).facts().shorten;
            if (shorten) {
                EXPECT_TRUE(data.compare(extra, e.bytes.size(), e.bytes) == 0) << "samples differ";
                EXPECT_LT(extra, 256u);
            } else {
                EXPECT_TRUE(data.compare(0, e.bytes.size(), e.bytes) == 0) << "samples differ";
                EXPECT_LT(extra, 8u);
            }
            ++compared;
        }
    }
    EXPECT_GE(compared, 150);
}

}  // namespace
