/*
 * Loads the fixture manifest, works out the samples a correct decoding of each fixture gives, and
 * builds commands around sndlift-cat. Manifest rows become Fixture records, convertibleFixtures()
 * filters them, and expectedSamples() turns a record's expected data into 16-bit values that
 * channelOf() can thin out to one channel. Nothing is cached: each call reads the manifest or data
 * file again.
 */
#include "cat_support.h"

#include <map>
#include <sstream>

#include "engine/ulaw_tables/ulaw_tables.h"

namespace cat {

namespace {

// Empty fields between separators are kept, but one after the last separator is not: "a,,b" gives
// three parts, "a," only one.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    return out;
}

}  // namespace

std::vector<Fixture> allFixtures() {
    std::istringstream in(ts::readFile(ts::fixturesDir() + "/MANIFEST.tsv"));
    std::string line;
    std::getline(in, line);
    // The first row names the columns, so fields are found by name and their order in the manifest
    // does not matter.
    const auto names = split(line, '\t');
    std::vector<Fixture> out;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto cols = split(line, '\t');
        std::map<std::string, std::string> col;
        // Rows may be shorter than the heading, as split() drops an empty last field; a column
        // left out reads as "" below.
        for (size_t i = 0; i < names.size() && i < cols.size(); ++i) col[names[i]] = cols[i];
        std::map<std::string, std::string> header;
        for (const auto& kv : split(col["header"], ' ')) {
            const auto eq = kv.find('=');
            if (eq != std::string::npos) header[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        Fixture f;
        f.name = col["file"];
        f.path = ts::fixturesDir() + "/" + f.name;
        f.shorten = col["kind"] == "shorten";
        f.reader = col["reader"];
        f.decodes = col["decoder_result"] != "1";
        // The three numbers must be in every row's header column: std::stoi and std::stoll throw
        // on the "" that a missing key yields.
        f.channels = std::stoi(header["channel_count"]);
        f.rate = std::stoll(header["sample_rate"]);
        f.sampleBytes = std::stoi(header["sample_n_bytes"]);
        f.coding = header["sample_coding"];
        f.expectedDataPath = ts::fixturesDir() + "/" + col["expected_data"];
        f.md5 = col["md5"];
        out.push_back(f);
    }
    return out;
}

std::vector<Fixture> convertibleFixtures() {
    std::vector<Fixture> out;
    for (const auto& f : allFixtures()) {
        const size_t frameBytes = static_cast<size_t>(f.channels) * static_cast<size_t>(f.sampleBytes);
        const bool skipBytes = f.shorten && ts::readFile(f.expectedDataPath).size() % frameBytes != 0;
        const bool linear8 = f.sampleBytes == 1 && f.coding.rfind("linear", 0) == 0;
        if (f.reader != "unusable" && f.decodes && !skipBytes && !linear8) out.push_back(f);
    }
    return out;
}

std::vector<std::int16_t> fromLe16(const std::string& bytes) {
    std::vector<std::int16_t> out(bytes.size() / 2);
    // Through unsigned char, bytes 80 01 give 0x0180 = 384; a signed low byte would spread its
    // sign over the high one. An odd last byte is ignored.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return out;
}

std::string toLe16(const std::vector<std::int16_t>& samples) {
    std::string out(samples.size() * 2, '\0');
    for (size_t i = 0; i < samples.size(); ++i) {
        out[2 * i] = static_cast<char>(samples[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>((static_cast<std::uint16_t>(samples[i]) >> 8) & 0xFF);
    }
    return out;
}

std::vector<std::int16_t> expectedSamples(const Fixture& f) {
    std::string data = ts::readFile(f.expectedDataPath);
    const size_t frameBytes = static_cast<size_t>(f.channels) * static_cast<size_t>(f.sampleBytes);
    const size_t extra = data.size() % frameBytes;
    // Stored data may end inside a frame.
    data.resize(data.size() - extra);
    if (f.sampleBytes == 2) return fromLe16(data);
    std::vector<std::int16_t> out;
    // The codings are matched as prefixes, so text after the name is allowed. One-byte data that
    // is neither alaw nor pcm, even with no coding at all, is taken as mu-law.
    const bool alaw = f.coding.rfind("alaw", 0) == 0;
    const bool linear = f.coding.rfind("pcm", 0) == 0;
    for (unsigned char code : data) {
        // 8-bit linear samples are stored in WAV offset by 128; -p scales them by 256.
        if (linear) out.push_back(static_cast<std::int16_t>((code - 128) * 256));
        else out.push_back(alaw ? alaw2pcm[code] : ulaw2pcm[code]);
    }
    return out;
}

std::vector<std::int16_t> channelOf(const std::vector<std::int16_t>& samples, int channels, int channel) {
    std::vector<std::int16_t> out;
    // Channel 1 of 2 takes indexes 1, 3, 5; `channels` must be positive or the loop never
    // advances.
    for (size_t i = static_cast<size_t>(channel); i < samples.size(); i += static_cast<size_t>(channels))
        out.push_back(samples[i]);
    return out;
}

std::string quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes
        // 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

ts::RunResult sh(const std::string& command, const std::string& cwd) {
    return ts::runProgram({"/bin/sh", "-c", command}, cwd);
}

std::string catCmd() { return quote(ts::catBinPath()); }

ts::RunResult runCat(const std::vector<std::string>& args, const std::string& cwd, const std::string& shellPrefix) {
    std::vector<std::string> argv{ts::catBinPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return ts::runProgram(argv, cwd, shellPrefix);
}

// The format goes to standard error to keep the frames on standard output pure. The script uses
// only double quotes, since the shell word around it is single-quoted.
std::string pythonWaveReader() {
    return "/usr/bin/python3 -c 'import sys, wave\n"
           "w = wave.open(sys.stdin.buffer)\n"
           "sys.stderr.write(\"%d %d %d %d\" % (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()))\n"
           "sys.stdout.buffer.write(w.readframes(w.getnframes()))'";
}

}  // namespace cat
