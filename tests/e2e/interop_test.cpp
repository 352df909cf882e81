// The WAV files we write, read by other programs: sox and ffmpeg accept
// them all, Python's wave module the PCM ones (it refuses mu-law and A-law),
// and the samples ffmpeg decodes from our WAV equal those it decodes from
// the SPHERE input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/ulaw_tables/pcm2ulaw.h"
#include "engine/ulaw_tables/ulaw_tables.h"
#include "test_support.h"

namespace {

using Args = std::vector<std::string>;

std::string toolPath(const std::string& name) {
    std::string path;
    if (FILE* p = popen(("command -v " + name).c_str(), "r")) {
        char buf[512];
        if (std::fgets(buf, sizeof buf, p)) path = buf;
        pclose(p);
    }
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    return path;
}

// Linear samples covering the whole range, the extremes and both zeros' neighbours.
std::vector<int> signal(int n, double phase) {
    std::vector<int> v = {0, -1, 1, 32767, -32768, 32635, -32635, 4, -4};
    for (int i = static_cast<int>(v.size()); i < n; ++i) {
        const double t = i / 8000.0;
        const double x = 0.7 * std::sin(2 * M_PI * 440 * t + phase) + 0.3 * std::sin(2 * M_PI * 1234.5 * t);
        v.push_back(static_cast<int>(std::lround(32767 * x * (0.05 + 0.95 * (i % 2000) / 2000.0))));
    }
    return v;
}

// Encoders used only to make companded test inputs (any code sequence would do).
std::string muLawOf(const std::vector<int>& v) {
    std::string s;
    for (int x : v) s.push_back(static_cast<char>(pcm2ulaw(x)));
    return s;
}
std::string aLawOf(const std::vector<int>& v) {
    std::string s;
    for (int x : v) {
        int mag = std::min(std::abs(x), 32767) >> 3;
        int code;
        if (mag < 32) {
            code = mag >> 1;
        } else {
            int seg = 0;
            while ((mag >> (seg + 5)) != 0) ++seg;
            code = (seg << 4) | ((mag >> seg) & 0x0F);
        }
        s.push_back(static_cast<char>(((x >= 0 ? 0x80 : 0) | code) ^ 0x55));
    }
    return s;
}

struct Coding {
    const char* name;
    const char* coding;  // sample_coding value
    const char* order;   // sample_byte_format, "" for none
    int channels;
};

const Coding kCodings[] = {
    {"pcm01-mono", "pcm", "01", 1}, {"pcm01-stereo", "pcm", "01", 2}, {"pcm10-mono", "pcm", "10", 1},
    {"pcm10-stereo", "pcm", "10", 2}, {"ulaw-mono", "ulaw", "", 1},  {"ulaw-stereo", "ulaw", "1", 2},
    {"alaw-mono", "alaw", "", 1},    {"alaw-stereo", "alaw", "1", 2},
};

std::string makeSphere(const Coding& c, int frames) {
    std::vector<int> inter;
    const auto a = signal(frames, 0.0), b = signal(frames, 1.0);
    for (int i = 0; i < frames; ++i) {
        inter.push_back(a[static_cast<size_t>(i)]);
        if (c.channels == 2) inter.push_back(-b[static_cast<size_t>(i)] / 2);
    }
    const std::string coding = c.coding;
    std::string data = coding == "pcm"    ? (std::string(c.order) == "10" ? ts::be16(inter) : ts::le16(inter))
                       : coding == "ulaw" ? muLawOf(inter)
                                          : aLawOf(inter);
    std::vector<std::string> f = {"channel_count -i " + std::to_string(c.channels),
                                  "sample_count -i " + std::to_string(frames), "sample_rate -i 8000",
                                  "sample_n_bytes -i " + std::string(coding == "pcm" ? "2" : "1")};
    if (*c.order) f.push_back("sample_byte_format -s" + std::to_string(std::string(c.order).size()) + " " + c.order);
    f.push_back("sample_coding -s4 " + coding);
    return ts::sphereFile(f, data);
}

// 16-bit samples (host order) that ffmpeg decodes from a file.
std::vector<int16_t> ffmpegSamples(const std::string& ffmpeg, const std::string& file, const std::string& cwd) {
    const auto r = ts::runProgram({ffmpeg, "-nostdin", "-hide_banner", "-v", "error", "-i", file, "-f", "s16le",
                                   "-acodec", "pcm_s16le", "-"},
                                  cwd);
    EXPECT_EQ(r.status, 0) << file << ": " << r.err;
    EXPECT_EQ(r.err, "") << file;
    std::vector<int16_t> v(r.out.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(ts::getLE16(r.out, 2 * i));
    return v;
}

std::vector<int16_t> channel(const std::vector<int16_t>& v, int channels, int which) {
    std::vector<int16_t> out;
    for (size_t i = static_cast<size_t>(which); i < v.size(); i += static_cast<size_t>(channels)) out.push_back(v[i]);
    return out;
}

TEST(Interop, OurWavFilesReadTheSameInPythonSoxAndFfmpeg) {
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("python3");
    const std::string ffmpeg = toolPath("ffmpeg"), sox = toolPath("sox"), python = toolPath("python3");
    const int frames = 12345;
    for (const Coding& c : kCodings) {
        const bool companded = std::string(c.coding) != "pcm";
        std::vector<Args> optionSets = {{}};
        if (c.channels == 2) optionSets.insert(optionSets.end(), {{"-c", "1"}, {"-c", "2"}});
        optionSets.push_back({companded ? "-p" : "-u"});
        if (c.channels == 2) optionSets.push_back({companded ? "-p" : "-u", "-c", "2"});
        for (const Args& opts : optionSets) {
            std::string label = c.name;
            for (const auto& o : opts) label += " " + o;
            SCOPED_TRACE(label);
            ts::TempDir dir;
            ts::writeFile(dir / "in.sph", makeSphere(c, frames));
            Args args = opts;
            args.push_back("in.sph");
            const auto run = ts::runSndlift(args, dir.path());
            ASSERT_EQ(run.status, 0);
            ASSERT_EQ(run.out, "");
            const int sel = opts.size() >= 2 ? std::stoi(opts.back()) - 1 : -1;  // selected channel or -1
            const std::string out = sel < 0 ? "in.wav" : (sel == 0 ? "in.wa1" : "in.wa2");
            ASSERT_TRUE(ts::exists(dir / out));
            const std::string wav = ts::readFile(dir / out);
            const int outChannels = sel < 0 ? c.channels : 1;
            const bool pcmOut = ts::getLE16(wav, 20) == 1;
            const int header = pcmOut ? 44 : 58;

            // Python's wave module reads the PCM forms and agrees on every field and byte.
            if (pcmOut) {
                const auto py = ts::runProgram(
                    {python, "-c",
                     "import sys, wave\n"
                     "w = wave.open(sys.argv[1], 'rb')\n"
                     "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n"
                     "open(sys.argv[2], 'wb').write(w.readframes(w.getnframes()))\n",
                     out, "py.raw"},
                    dir.path());
                EXPECT_EQ(py.status, 0) << py.err;
                EXPECT_EQ(py.out, std::to_string(outChannels) + " 2 8000 " + std::to_string(frames) + "\n");
                EXPECT_TRUE(ts::readFile(dir / "py.raw") == wav.substr(44));
            } else {
                // It reads format tag 1 only: mu-law (7) and A-law (6) files are
                // refused by name, which the README tells users of wave.
                const auto py = ts::runProgram(
                    {python, "-c",
                     "import sys, wave\n"
                     "try:\n"
                     "    wave.open(sys.argv[1], 'rb')\n"
                     "except wave.Error as e:\n"
                     "    print(e)\n",
                     out},
                    dir.path());
                const int tag = std::string(c.coding) == "alaw" ? 6 : 7;
                EXPECT_EQ(ts::getLE16(wav, 20), tag);
                EXPECT_EQ(py.out, "unknown format: " + std::to_string(tag) + "\n");
            }

            // sox reads it without a warning and counts the same samples.
            const auto sx = ts::runProgram({sox, out, "-t", "raw", "-e", "signed", "-b", "16", "sox.raw"}, dir.path());
            EXPECT_EQ(sx.status, 0) << sx.err;
            EXPECT_EQ(sx.err, "");
            EXPECT_EQ(ts::readFile(dir / "sox.raw").size(), 2u * static_cast<size_t>(frames * outChannels));

            // ffmpeg decodes the same 16-bit samples from our WAV as from the SPHERE input.
            const auto fromWav = ffmpegSamples(ffmpeg, out, dir.path());
            auto fromSphere = ffmpegSamples(ffmpeg, "in.sph", dir.path());
            ASSERT_EQ(fromSphere.size(), static_cast<size_t>(frames * c.channels));
            if (sel >= 0) fromSphere = channel(fromSphere, c.channels, sel);
            if (!companded && !pcmOut) {
                // -u: our codes follow the encoder's own rule applied to the input samples;
                // ffmpeg then reads those codes as mu-law.
                // An odd number of codes is followed by the chunk's pad byte.
                ASSERT_EQ(wav.size(), static_cast<size_t>(header) + fromSphere.size() + (fromSphere.size() & 1));
                for (size_t i = 0; i < fromSphere.size(); ++i)
                    ASSERT_EQ(static_cast<unsigned char>(wav[static_cast<size_t>(header) + i]), pcm2ulaw(fromSphere[i]))
                        << "sample " << i;
                ASSERT_EQ(fromWav.size(), fromSphere.size());
                for (size_t i = 0; i < fromWav.size(); ++i)
                    ASSERT_EQ(fromWav[i], ulaw2pcm[pcm2ulaw(fromSphere[i])]) << "sample " << i;
                continue;
            }
            EXPECT_TRUE(fromWav == fromSphere) << "ffmpeg decodes " << fromWav.size() << " samples from our WAV, "
                                               << fromSphere.size() << " from the input, or they differ";
        }
    }
}

}  // namespace
