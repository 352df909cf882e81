// Every example of the manual pages runs as written: each command block of
// their EXAMPLES sections is taken from the page's source, run by /bin/sh
// (stopping at the first command that fails) against a scratch tree of
// generated corpora laid out as the examples expect, the absolute paths of
// the examples (/corpora, /data, /media, /tmp/raw) moved below the scratch
// directory. A Kaldi wav.scp entry ("ID COMMAND |") runs its COMMAND.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cat_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using cat::quote;

std::string manPage(const std::string& name) { return ts::readFile(ts::samplesDir() + "/../man/" + name); }

// roff escapes the examples use, as the page shows them.
std::string unescape(std::string line) {
    const std::pair<std::string, std::string> escapes[] = {{"\\-", "-"}, {"\\(aq", "'"}, {"\\e", "\\"}, {"\\&", ""}};
    for (const auto& [from, to] : escapes)
        for (std::size_t at = 0; (at = line.find(from, at)) != std::string::npos; at += to.size())
            line.replace(at, from.size(), to);
    return line;
}

// The command blocks (.RS ... .RE) of the page's EXAMPLES section, each as
// the lines a reader types.
std::vector<std::string> exampleBlocks(const std::string& page) {
    std::vector<std::string> blocks;
    std::istringstream in(page);
    std::string line, block;
    bool inExamples = false, inBlock = false;
    while (std::getline(in, line)) {
        if (line.rfind(".SH", 0) == 0) inExamples = line == ".SH EXAMPLES";
        if (!inExamples) continue;
        if (line == ".RS") {
            inBlock = true;
            block.clear();
        } else if (line == ".RE") {
            if (inBlock) blocks.push_back(block);
            inBlock = false;
        } else if (inBlock && line != ".nf" && line != ".fi") {
            if (line.rfind(".B ", 0) == 0) line = line.substr(3);
            block += unescape(line) + "\n";
        }
    }
    return blocks;
}

// A wav.scp block: every line "ID COMMAND |" becomes "COMMAND > ID.wav".
bool wavScp(std::string& block) {
    std::istringstream in(block);
    std::string line, script;
    while (std::getline(in, line)) {
        if (line.size() < 2 || line.substr(line.size() - 2) != " |" || line.rfind("sndlift", 0) == 0) return false;
        const std::size_t space = line.find(' ');
        script += line.substr(space + 1, line.size() - space - 3) + " > " + line.substr(0, space) + ".wav\n";
    }
    block = script;
    return true;
}

// The example's absolute paths below `root`.
std::string rooted(std::string block, const std::string& root) {
    for (const std::string top : {"/corpora", "/data", "/media", "/tmp/raw"})
        for (std::size_t at = 0; (at = block.find(" " + top, at)) != std::string::npos; at += root.size() + top.size())
            block.insert(at + 1, root);
    return block;
}

std::string sample(const std::string& name) { return ts::readFile(ts::samplesDir() + "/" + name); }

// 16-bit stereo linear PCM or mu-law telephone speech of `seconds`.
std::string telephone(bool ulaw, int seconds) {
    const int frames = 8000 * seconds;
    std::vector<std::string> fields = {"channel_count -i 2", "sample_count -i " + std::to_string(frames),
                                       "sample_rate -i 8000"};
    std::string data;
    for (int i = 0; i < frames * 2; ++i) data += static_cast<char>(i * 7);
    if (ulaw) {
        fields.insert(fields.end(), {"sample_n_bytes -i 1", "sample_coding -s4 ulaw"});
    } else {
        fields.insert(fields.end(), {"sample_n_bytes -i 2", "sample_byte_format -s2 01", "sample_coding -s3 pcm"});
        data += data;
    }
    return ts::sphereFile(fields, data);
}

// The corpora the examples name, below `root`; `work` is where the examples
// that use relative paths are run.
void makeCorpora(const std::string& root, const std::string& work) {
    const std::pair<std::string, std::string> files[] = {
        {"/corpora/timit/train/dr1/fcjf0/sa1.WAV", sample("speech16_01.sph")},
        {"/corpora/timit/train/dr1/fcjf0/sa1.TXT", "0 46797 She had your dark suit.\n"},
        {"/corpora/timit/train/dr1/fcjf0/sa1.PHN", "0 3050 h#\n"},
        {"/corpora/calls/call.sph", telephone(true, 2)},
        {"/corpora/swb1/sw02001.sph", telephone(true, 2)},
        {"/media/wsj0/11-1.1/wsj0/si_tr_s/011/011c0201.wv1", sample("shorten16.sph")},
        {"/media/wsj0/11-1.1/wsj0/doc/readme.txt", "WSJ0\n"},
        {"/data/corpus/a.sph", sample("stereo16_10.sph")},
        {"/data/corpus/b.sph", sample("phone_ulaw.sph")},
        {"/tmp/raw/.keep", ""},
    };
    for (const auto& [path, bytes] : files) {
        ts::makeDirs(fs::path(root + path).parent_path().string());
        ts::writeFile(root + path, bytes);
    }
    const std::pair<std::string, std::string> local[] = {
        {"one.sph", sample("speech16_01.sph")},
        {"two.sph", sample("shorten16.sph")},
        {"sw02001.sph", telephone(false, 16)},
        {"corpus/a/speech.sph", sample("speech16_01.sph")},
        {"corpus/b/call_ulaw.sph", sample("phone_ulaw.sph")},
        {"corpus/b/stereo.sph", sample("stereo16_10.sph")},
    };
    for (const auto& [path, bytes] : local) {
        ts::makeDirs(fs::path(work + "/" + path).parent_path().string());
        ts::writeFile(work + "/" + path, bytes);
    }
}

TEST(ManualExamples, EveryExampleRunsAsWritten) {
    if (ts::windowsTarget()) GTEST_SKIP() << "the examples are POSIX shell command lines";
    REQUIRE_TOOL("metaflac");
    const std::string path = fs::path(ts::binPath()).parent_path().string() + ":" +
                             fs::path(ts::catBinPath()).parent_path().string();
    int examples = 0;
    for (const std::string page : {"sndlift.1", "sndlift-cat.1"}) {
        const std::vector<std::string> blocks = exampleBlocks(manPage(page));
        EXPECT_GE(blocks.size(), 3u) << page;
        for (std::string block : blocks) {
            SCOPED_TRACE(page + ":\n" + block);
            ts::TempDir dir;
            const std::string work = dir / "work";
            makeCorpora(dir.path(), work);
            const std::vector<std::string> before = ts::listTree(dir.path());
            const bool scp = wavScp(block);
            const std::string script = "PATH=" + quote(path) + ":\"$PATH\"\nset -e\n" + rooted(block, dir.path());
            const ts::RunResult r = ts::runProgram({"/bin/sh", "-c", script}, work);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.err, "");
            // Progress lines only: no message about a file that failed.
            for (const char* problem : {"Unable", "Failed", "Refusing", "failed", "Warning", "Incomplete"})
                EXPECT_EQ(r.out.find(problem), std::string::npos) << r.out;
            EXPECT_TRUE(ts::listTree(dir.path()) != before) << "the example made nothing";
            if (scp) {
                for (const std::string id : {"sw02001-A", "sw02001-B"})
                    EXPECT_EQ(ts::readFile(work + "/" + id + ".wav").substr(0, 4), "RIFF") << id;
            }
            ++examples;
        }
    }
    EXPECT_GE(examples, 10);
}

}  // namespace
