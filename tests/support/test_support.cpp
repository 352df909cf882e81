/*
 * Supplies paths, file access, SPHERE headers and sample bytes to the tests, plus a tree of small
 * files and its check. makeSmallFileTree and expectSmallFileTreeMirror derive names and contents
 * from the directory and file numbers alone, so the expected output is rebuilt without reading the
 * input again; both must be called with the same counts. Further helpers parse tabular reports and
 * build a shell script that limits file size.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace ts {

std::string binPath() {
    // The end-to-end suite run against another build of the command (the
    // Windows .exe, started through SNDLIFT_TEST_LAUNCHER).
    const char* other = std::getenv("SNDLIFT_TEST_BIN");
    // An empty variable counts as unset.
    return other && *other ? other : SNDLIFT_BIN;
}
std::string hostBinPath() { return SNDLIFT_BIN; }
std::string catBinPath() { return SNDLIFT_CAT_BIN; }
std::string fixturesDir() { return SNDLIFT_FIXTURES; }
std::string samplesDir() { return SNDLIFT_SAMPLES; }

// Goes through char8_t because a path made from a plain std::string is read in the system's narrow
// encoding on Windows, not as UTF-8.
fs::path u8path(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream in(u8path(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(u8path(path), std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void makeDirs(const std::string& path) { fs::create_directories(u8path(path)); }

std::vector<std::string> listTree(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // Errors end the walk instead of throwing, so a directory that can't be opened gives an empty
    // list.
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Lexically: a link is listed under its own name, not its target's.
        std::string rel = it->path().lexically_relative(fs::path(dir)).string();
        // A link to a directory gets no slash, and the iterator does not descend into it.
        if (it->is_directory(ec) && !it->is_symlink(ec)) rel += "/";
        out.push_back(rel);
    }
    // Directory iteration has no defined order; sorting lets two listings be compared directly.
    std::sort(out.begin(), out.end());
    return out;
}

// The magic line and the length line take 8 bytes each, for example "   1024" and a newline.
// Spaces then fill the header to exactly hdrlen bytes, so the sample data starts at that offset;
// fields that don't fit throw.
std::string sphereHeader(const std::vector<std::string>& fields, int hdrlen) {
    char lenText[16];
    std::snprintf(lenText, sizeof lenText, "%7d", hdrlen);
    std::string h = "NIST_1A\n";
    h += lenText;
    h += "\n";
    for (const auto& f : fields) h += f + "\n";
    h += "end_head\n";
    if (static_cast<int>(h.size()) > hdrlen) throw std::runtime_error("header too long");
    h.append(static_cast<size_t>(hdrlen) - h.size(), ' ');
    return h;
}

std::string sphereFile(const std::vector<std::string>& fields, const std::string& data, int hdrlen) {
    return sphereHeader(fields, hdrlen) + data;
}

// Negative values come out in two's complement: -2 gives FE FF.
std::string le16(const std::vector<int>& samples) {
    std::string s;
    for (int v : samples) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return s;
}

std::string be16(const std::vector<int>& samples) {
    std::string s;
    for (int v : samples) {
        s.push_back(static_cast<char>((v >> 8) & 0xFF));
        s.push_back(static_cast<char>(v & 0xFF));
    }
    return s;
}

// Bytes pass through unsigned char so that values from 0x80 up are not sign-extended. at() throws
// when fewer than four bytes remain.
uint32_t getLE32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s.at(at))) |
           static_cast<uint32_t>(static_cast<unsigned char>(s.at(at + 1))) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s.at(at + 2))) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s.at(at + 3))) << 24;
}

uint16_t getLE16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s.at(at)) |
                                 static_cast<unsigned char>(s.at(at + 1)) << 8);
}

namespace {

// The samples of file `file` of directory `dir` of the small-file tree.
std::vector<int> smallFileSamples(int dir, int file) {
    // Mixes values that depend on both numbers with fixed large ones of either sign, so swapped
    // files or swapped bytes show up in the comparison.
    return {dir, file, -dir, -file, dir ^ file, 12345, -23456, file * 7 % 32768};
}

std::string smallFileSphere(int dir, int file) {
    const std::vector<int> s = smallFileSamples(dir, file);
    return sphereFile({"channel_count -i 1", "sample_count -i " + std::to_string(s.size()), "sample_rate -i 16000",
                       "sample_n_bytes -i 2", "sample_byte_format -s2 01", "sample_coding -s3 pcm"},
                      le16(s));
}

std::string smallFilePlain(int dir, int file) {
    std::string text = "plain ";
    text += std::to_string(dir);
    text += "/";
    text += std::to_string(file);
    return text;
}

int entriesIn(const std::string& dir) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(u8path(dir))) ++n;
    return n;
}

}  // namespace

// Every tenth file is plain text: ten per directory gives f0.sph to f8.sph and p9.txt. A failed
// ASSERT returns from this function only, so the caller carries on unless it checks for fatal
// failures.
void makeSmallFileTree(const std::string& root, int dirs, int perDir) {
    for (int d = 0; d < dirs; ++d) {
        const std::string dir = root + "/d" + std::to_string(d);
        makeDirs(dir);
        for (int f = 0; f < perDir; ++f) {
            const bool plain = f % 10 == 9;
            const std::string path = dir + (plain ? "/p" : "/f") + std::to_string(f) + (plain ? ".txt" : ".sph");
            const std::string bytes = plain ? smallFilePlain(d, f) : smallFileSphere(d, f);
            std::FILE* fp = std::fopen(path.c_str(), "wb");
            ASSERT_NE(fp, nullptr) << path;
            const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), fp);
            // Closing flushes buffered bytes, so a full disk may be noticed only here.
            ASSERT_EQ(std::fclose(fp), 0) << path;
            ASSERT_EQ(written, bytes.size()) << path;
        }
    }
}

void expectSmallFileTreeMirror(const std::string& out, int dirs, int perDir) {
    for (int d = 0; d < dirs; ++d) {
        const std::string dir = out + "/d" + std::to_string(d);
        for (int f = 0; f < perDir; ++f) {
            const bool plain = f % 10 == 9;
            const std::string path = dir + (plain ? "/p" : "/f") + std::to_string(f) + (plain ? ".txt" : ".wav");
            ASSERT_TRUE(exists(path)) << path << " is missing";
            if (plain) {
                ASSERT_EQ(readFile(path), smallFilePlain(d, f));
                continue;
            }
            const std::string wav = readFile(path);
            const std::string data = le16(smallFileSamples(d, f));
            // Eight 16-bit samples make 16 data bytes, so the file must be 60 bytes with its
            // 44-byte header.
            ASSERT_EQ(wav.size(), 44 + data.size()) << dir << "/f" << f << ".wav";
            ASSERT_EQ(wav.substr(0, 4), "RIFF");
            ASSERT_EQ(wav.substr(44), data) << dir << "/f" << f << ".wav";
        }
    }
    // Nothing else: no temporary file left behind.
    EXPECT_EQ(entriesIn(out), dirs);
    for (int d = 0; d < dirs; ++d) EXPECT_EQ(entriesIn(out + "/d" + std::to_string(d)), perDir) << d;
}

// The directory itself stays; subdirectories go with all their contents.
void emptyDirectory(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(u8path(dir))) fs::remove_all(e.path());
}

bool inCI() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// Empty cells are kept, so "a", two tabs and "b" give three cells. A final newline starts no
// further row, while a blank line gives a row with one empty cell.
std::vector<std::vector<std::string>> reportRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        // Without a closing newline end is npos, and substr cuts the oversized count to the rest
        // of the text.
        const std::string line = text.substr(at, end - at);
        std::vector<std::string> cells;
        for (size_t from = 0;;) {
            const size_t tab = line.find('\t', from);
            cells.push_back(line.substr(from, tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        rows.push_back(cells);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return rows;
}

std::string fileLimitShell(int blocks) {
    // The command arrives as $0 with its arguments in $@. Its output goes through a FIFO to a cat
    // started outside the subshell, so the size limit covers the files the command writes but not
    // its standard output. Ignoring XFSZ survives exec and turns an oversized write into an error
    // instead of a fatal signal. The status is saved before wait, which would replace $?, and wait
    // lets cat finish copying.
    std::string s = "fifo=$(mktemp -u); mkfifo \"$fifo\" || exit 120\n"
                    "cat \"$fifo\" &\n"
                    "( ulimit -f ";
    s += std::to_string(blocks);
    s += "; trap '' XFSZ; exec \"$0\" \"$@\" ) > \"$fifo\"\n"
         "st=$?\n"
         "wait\n"
         "rm -f \"$fifo\"\n"
         "exit $st";
    return s;
}

}  // namespace ts
