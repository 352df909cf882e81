// SPHERE files from other projects' test data and files made here with the
// headers of speech-corpus files: every one with plainly stored samples
// converts as the manifest beside them records (the reader's verdict and the
// data bytes after the header).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct Row {
    std::string file, kind, reader, expectedData;
    std::map<std::string, std::string> header;
    size_t expectedBytes = 0;
};

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    if (!s.empty() && s.back() == sep) out.emplace_back();
    return out;
}

std::vector<Row> storedRows() {
    std::istringstream in(ts::readFile(ts::fixturesDir() + "/MANIFEST.tsv"));
    std::string line;
    std::getline(in, line);
    const auto names = split(line, '\t');
    std::vector<Row> rows;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto cols = split(line, '\t');
        std::map<std::string, std::string> col;
        for (size_t i = 0; i < names.size() && i < cols.size(); ++i) col[names[i]] = cols[i];
        if (col["kind"] != "stored") continue;
        Row r;
        r.file = col["file"];
        r.kind = col["kind"];
        r.reader = col["reader"];
        r.expectedData = col["expected_data"];
        r.expectedBytes = std::stoul(col["expected_bytes"]);
        for (const auto& kv : split(col["header"], ' ')) {
            const auto eq = kv.find('=');
            if (eq != std::string::npos) r.header[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        rows.push_back(r);
    }
    return rows;
}

TEST(Fixtures, ManifestListsStoredFiles) {
    // Guards against a manifest that cannot be read, which would pass the test below vacuously.
    EXPECT_GE(storedRows().size(), 10u);
}

TEST(Fixtures, StoredFilesConvertAsTheManifestSays) {
    for (Row row : storedRows()) {
        SCOPED_TRACE(row.file);
        const std::string input = ts::fixturesDir() + "/" + row.file;
        const std::string bytes = ts::readFile(input);
        // Not in place: the output goes to the working directory, the fixture stays untouched.
        ts::TempDir work;
        const auto r = ts::runSndlift({input}, work.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const auto outputs = ts::listTree(work.path());
        if (row.reader == "unusable") {
            EXPECT_EQ(r.out, "Incomplete/unusable sphere header in " + input + "\n");
            EXPECT_TRUE(outputs.empty());
            EXPECT_EQ(row.expectedBytes, 0u);
            continue;
        }
        if (row.reader == "size-warning") {
            EXPECT_EQ(r.out, "Warning: file size (" + std::to_string(bytes.size()) + ") contradicts header in " +
                                 input + "\n");
        } else {
            EXPECT_EQ(r.out, "");
        }
        ASSERT_EQ(outputs.size(), 1u);
        // The last three characters of the name are rewritten, nothing else.
        const std::string name = input.substr(input.rfind('/') + 1);
        EXPECT_EQ(outputs[0].substr(0, name.size() - 3), name.substr(0, name.size() - 3));
        EXPECT_EQ(outputs[0].substr(name.size() - 3, 2), "wa");

        const std::string wav = ts::readFile(work / outputs[0]);
        const bool mulaw = row.header["sample_coding"].rfind("ulaw", 0) == 0 ||
                           (row.header.count("sample_coding") == 0 && row.header["sample_n_bytes"] == "1");
        const size_t hdr = mulaw ? 58 : 44;
        ASSERT_GE(wav.size(), hdr);
        EXPECT_EQ(ts::getLE16(wav, 20), mulaw ? 7 : 1);
        EXPECT_EQ(std::to_string(ts::getLE16(wav, 22)), row.header["channel_count"]);
        EXPECT_EQ(std::to_string(ts::getLE32(wav, 24)), row.header["sample_rate"]);
        // An odd-length data chunk is followed by a zero pad byte, which the
        // RIFF size counts and the data size does not.
        const size_t pad = row.expectedBytes & 1;
        EXPECT_EQ(ts::getLE32(wav, hdr - 4), row.expectedBytes);
        EXPECT_EQ(ts::getLE32(wav, 4), row.expectedBytes + pad + hdr - 8);
        EXPECT_EQ(wav.size(), hdr + row.expectedBytes + pad);
        if (pad) {
            EXPECT_EQ(wav.back(), '\0');
        }
        const std::string expected = ts::readFile(ts::fixturesDir() + "/" + row.expectedData);
        ASSERT_EQ(expected.size(), row.expectedBytes);
        EXPECT_TRUE(wav.substr(hdr, row.expectedBytes) == expected)
            << "data after the header differs from " << row.expectedData;
        EXPECT_EQ(ts::readFile(input), bytes);
    }
}

TEST(Fixtures, TimitUtteranceAndTranscriptConvertedElsewhere) {
    // The TIMIT-style SPHERE files are named .WAV: converted elsewhere they keep
    // their name's first part, and their transcription files are copied alongside.
    const std::string dir = ts::fixturesDir() + "/made/timit_like/TEST/DR1/FAKS0";
    ts::TempDir work;
    const auto r = ts::runSndlift({"-v", dir + "/SA1.WAV", dir + "/SA1.TXT"}, work.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "converting " + dir + "/SA1.WAV to SA1.waV ... done\ncopying " + dir + "/SA1.TXT to SA1.TXT ... done\n");
    EXPECT_EQ(ts::readFile(work / "SA1.TXT"), ts::readFile(dir + "/SA1.TXT"));
}

}  // namespace
