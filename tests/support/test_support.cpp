#include "test_support.h"

#include <algorithm>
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
    return other && *other ? other : SNDLIFT_BIN;
}
std::string hostBinPath() { return SNDLIFT_BIN; }
std::string catBinPath() { return SNDLIFT_CAT_BIN; }
std::string fixturesDir() { return SNDLIFT_FIXTURES; }
std::string samplesDir() { return SNDLIFT_SAMPLES; }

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
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Lexically: a link is listed under its own name, not its target's.
        std::string rel = it->path().lexically_relative(fs::path(dir)).string();
        if (it->is_directory(ec) && !it->is_symlink(ec)) rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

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

bool inCI() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

}  // namespace ts
