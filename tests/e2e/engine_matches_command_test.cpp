// The engine reads every SPHERE file of the test data and the samples as
// the sndlift command converts it: for each file and each of the command's
// sample options, the Reader's frames, turned into bytes by the output plan,
// are the samples the command writes, its warnings are the command's, and
// where the command refuses or fails, the Reader's error is the command's line
// (with the file's name ahead where the line does not name it).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "shorten_encoder.h"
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
        e.lines = r.warnings();  // with the count's, once a stream has been read to its end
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

struct Option {
    std::vector<std::string> args;
    sndlift::OutputCoding coding;
    int channel;
};

const Option kOptions[] = {
    {{}, sndlift::OutputCoding::Same, -1},
    {{"-p"}, sndlift::OutputCoding::Linear16, -1},
    {{"-u"}, sndlift::OutputCoding::MuLaw, -1},
    {{"-c", "1"}, sndlift::OutputCoding::Same, 0},
    {{"-c", "2", "-p"}, sndlift::OutputCoding::Linear16, 1},
};

// Converts `file` with every option, raw and WAV, through the command and
// the engine; returns the number of outputs compared.
int compareWithCommand(const std::string& file) {
    int compared = 0;
    for (const Option& o : kOptions) {
        for (const bool raw : {true, false}) {
            std::string shown = file;
            for (const auto& a : o.args) shown += " " + a;
            SCOPED_TRACE(shown + (raw ? " -f raw" : ""));
            ts::TempDir work;
            std::vector<std::string> args = o.args;
            if (raw) args.insert(args.end(), {"-f", "raw"});
            args.push_back(file);
            const ts::RunResult run = ts::runSndlift(args, work.path());
            EXPECT_EQ(run.status, 0);
            const auto outputs = ts::listTree(work.path());
            std::string data = outputs.size() == 1 ? ts::readFile(work / outputs[0]) : "";

            sndlift::OutputRequest request;
            request.coding = o.coding;
            request.channel = o.channel;
            request.order = raw ? sndlift::ByteOrder::Host : sndlift::ByteOrder::Little;
            const Engine e = throughEngine(file, request);
            std::vector<std::string> lines = linesOf(run.out);
            // The Reader's error names the file also where the command's
            // line (a Shorten stream's) does not: "FILE: line".
            if (e.failed && !lines.empty() && lines.back().find(file) == std::string::npos)
                lines.back() = file + ": " + lines.back();
            EXPECT_EQ(e.lines, lines);
            if (e.failed && outputs.empty()) continue;  // refused by both
            if (!raw) {
                // The data chunk's bytes, without the pad byte behind an odd length.
                const std::size_t at = data.find("data");
                if (at == std::string::npos || data.size() < at + 8) {
                    ADD_FAILURE() << "no data chunk";
                    continue;
                }
                const std::size_t size = ts::getLE32(data, at + 4);
                data = data.substr(at + 8, std::min<std::size_t>(size, data.size() - at - 8));
            }

            // The command writes a Shorten stream's skip bytes ahead of the
            // samples, and of an incomplete last frame the selected channel's
            // complete sample.
            if (data.size() < e.bytes.size()) {
                ADD_FAILURE() << "the command wrote " << data.size() << " bytes, the engine " << e.bytes.size();
                continue;
            }
            const std::size_t extra = data.size() - e.bytes.size();
            if (sndlift::Reader::openPath(file).facts().shorten) {
                EXPECT_TRUE(data.compare(extra, e.bytes.size(), e.bytes) == 0) << "samples differ";
                EXPECT_LT(extra, 256u);
            } else {
                EXPECT_TRUE(data.compare(0, e.bytes.size(), e.bytes) == 0) << "samples differ";
                EXPECT_LE(extra, 4u);
            }
            ++compared;
        }
    }
    return compared;
}

TEST(EngineMatchesCommand, EveryTestFileWithEveryOption) {
    const std::vector<std::string> files = sphereInputs();
    ASSERT_GE(files.size(), 35u);  // the test data is there
    int compared = 0;
    for (const std::string& file : files) compared += compareWithCommand(file);
    EXPECT_GE(compared, 300);
}

TEST(EngineMatchesCommand, CodingsTheTestFilesLack) {
    ts::TempDir dir;
    auto fields = [](int channels, int bytes, const std::string& order, const std::string& coding) {
        std::vector<std::string> f = {"channel_count -i " + std::to_string(channels), "sample_count -i 5",
                                      "sample_rate -i 8000", "sample_n_bytes -i " + std::to_string(bytes)};
        if (!order.empty()) f.push_back("sample_byte_format -s" + std::to_string(order.size()) + " " + order);
        if (!coding.empty()) f.push_back("sample_coding -s" + std::to_string(coding.size()) + " " + coding);
        return f;
    };
    std::string bytes;
    for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
    std::vector<std::pair<std::string, std::string>> files = {
        {"pcm8.sph", ts::sphereFile(fields(2, 1, "", "pcm"), bytes.substr(0, 10))},
        {"pcm24be.sph", ts::sphereFile(fields(2, 3, "210", "pcm"), bytes.substr(0, 30))},
        {"pcm24le_cut.sph", ts::sphereFile(fields(2, 3, "012", "pcm"), bytes.substr(0, 28))},
        {"pcm32.sph", ts::sphereFile(fields(1, 4, "3210", "pcm"), bytes.substr(0, 20))},
        {"alaw3.sph", ts::sphereFile(fields(3, 1, "", "alaw"), bytes.substr(0, 15))},
        {"pcm16_cut.sph", ts::sphereFile(fields(2, 2, "10", "pcm"), bytes.substr(0, 19))},
        {"wide5.sph", ts::sphereFile(fields(1, 5, "", ""), bytes.substr(0, 25))},
    };
    // Shorten 8-bit streams in an 8-bit linear file, and a 16-bit one.
    for (unsigned type : {1u, 2u, 3u}) {
        ts::ShortenParams p;
        p.type = type;
        p.channels = 2;
        std::vector<int32_t> a, b;
        for (int i = 0; i < 700; ++i) {
            a.push_back((type == 2 ? 128 : 0) + (i * 7) % 200 - 100);
            b.push_back((type == 2 ? 128 : 0) + (i * 13) % 250 - 125);
        }
        files.emplace_back("short8_" + std::to_string(type) + ".sph",
                           ts::shortenSphere(ts::shortenEncode(p, {a, b}), 2, 700, 8000, "pcm", 1));
    }
    int compared = 0;
    for (const auto& [name, content] : files) {
        ts::writeFile(dir / name, content);
        compared += compareWithCommand(dir / name);
    }
    EXPECT_GE(compared, 60);
}

}  // namespace
