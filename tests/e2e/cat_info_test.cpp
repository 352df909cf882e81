// sndlift-cat --info [--md5]: the facts of every fixture against its
// manifest, the MD5 of its samples, and the rows of files that fail.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cat_support.h"
#include "md5.h"
#include "test_support.h"

namespace {

using cat::catCmd;
using cat::quote;

// The tests address cells by position in this line: 0 is path, 6 channels, 9 frames, 11 status and
// 12 md5. A new or moved column shifts those indexes.
const char* kHeader = "path\tcontainer\tcoding\tbits\tbyte_order\tdata\tchannels\trate\theader_frames\tframes\tseconds\tstatus\tmd5";

// Splits the table into lines and tab-separated cells, keeping the header as row 0. getline yields
// no cell after a final tab, so a row whose last column is empty comes out one cell short and
// fails the size checks.
std::vector<std::vector<std::string>> rows(const std::string& table) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream cols(line);
        for (std::string cell; std::getline(cols, cell, '\t');) cells.push_back(cell);
        out.push_back(cells);
    }
    return out;
}

std::string md5Of(const std::string& bytes) {
    sndcat::Md5 md5;
    md5.update(bytes.data(), bytes.size());
    return md5.finishHex();
}

TEST(CatInfo, EveryFixtureAgainstItsManifest) {
    const auto fixtures = cat::allFixtures();
    // The pointers lead into known, which therefore has to stay alive and unchanged as long as the
    // map is used.
    std::map<std::string, const cat::Fixture*> convertible;
    const auto known = cat::convertibleFixtures();
    for (const auto& f : known) convertible[f.name] = &f;

    std::string command = catCmd() + " --info --md5";
    // All fixtures go into one command, and their order here is the order of the rows expected
    // below.
    for (const auto& f : fixtures) (command += ' ') += quote(f.path);
    ts::TempDir dir;
    const auto r = cat::sh(command, dir.path());
    // One failing file is enough for status 1, yet the other files must still get their rows.
    EXPECT_EQ(r.status, 1);  // the broken streams
    const auto table = rows(r.out);
    // Fatal, because the loop reads table[i + 1] for each fixture, the header being row 0.
    ASSERT_EQ(table.size(), fixtures.size() + 1);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), kHeader);

    // Counts the fixtures expected to fail, to be compared with the number of lines on standard
    // error.
    int failed = 0;
    for (size_t i = 0; i < fixtures.size(); ++i) {
        const auto& f = fixtures[i];
        const auto& row = table[i + 1];
        SCOPED_TRACE(f.name);
        ASSERT_EQ(row.size(), 13u);
        EXPECT_EQ(row[0], f.path);
        EXPECT_EQ(row[1], "sphere");
        if (f.reader == "unusable") {
            EXPECT_EQ(row[11], "Incomplete/unusable sphere header in " + f.path);
            EXPECT_EQ(row[6], "-");
            EXPECT_EQ(row[12], "-");
            ++failed;
            continue;
        }
        // Two-byte samples count as pcm whatever the coding says; one-byte samples do so only if
        // the coding begins with pcm. Everything else is expected to be ulaw, so a fixture in
        // another coding needs a further case here.
        EXPECT_EQ(row[2], f.sampleBytes == 2 || f.coding.rfind("pcm", 0) == 0 ? "pcm" : "ulaw");
        EXPECT_EQ(row[3], std::to_string(8 * f.sampleBytes));
        EXPECT_EQ(row[5], f.shorten ? "shorten" : "stored");
        EXPECT_EQ(row[6], std::to_string(f.channels));
        EXPECT_EQ(row[7], std::to_string(f.rate));
        const std::string file = ts::readFile(f.path);
        // The header's own text is the reference for header_frames. The key with its type is 16
        // characters long, so with the key at 100 and the newline at 121 the number takes 121 -
        // 100 - 16 = 5 characters.
        const auto at = file.find("sample_count -i ");
        EXPECT_EQ(row[8], file.substr(at + 16, file.find('\n', at) - at - 16));
        if (!f.decodes) {
            // The count needs the whole stream, which breaks down: the
            // decoder's line, naming the file.
            EXPECT_EQ(row[9], "-");
            // Only the start is fixed, since the decoder's words depend on how the stream breaks.
            EXPECT_EQ(row[11].rfind(f.path + ": ", 0), 0u) << row[11];
            EXPECT_EQ(row[12], "-");
            ++failed;
            continue;
        }
        // The status holds one warning, and the file size comes first: a fixture whose sample
        // count is off as well is still expected to show the size line.
        if (f.reader == "size-warning")
            EXPECT_EQ(row[11], "Warning: file size (" + std::to_string(file.size()) + ") contradicts header in " + f.path);
        else if (f.shorten && row[9] != row[8])  // both counts are checked against the fixture
            EXPECT_EQ(row[11], "Warning: decoded sample count (" + row[9] + ") contradicts header (" + row[8] +
                                   ") in " + f.path);
        else
            EXPECT_EQ(row[11], "ok");
        if (convertible.count(f.name)) {
            const auto samples = cat::expectedSamples(f);
            // Samples are interleaved, so 32000 of them in 2 channels are 16000 frames.
            EXPECT_EQ(row[9], std::to_string(samples.size() / static_cast<size_t>(f.channels)));
            // The sum is taken over 16-bit little-endian samples for every coding, so 8-bit input
            // is widened before hashing.
            EXPECT_EQ(row[12], md5Of(cat::toLe16(samples)));
            // Stored 16-bit little-endian data: the manifest's own MD5 of it.
            if (!f.shorten && f.sampleBytes == 2 && ts::readFile(f.expectedDataPath).size() == samples.size() * 2) {
                // The size test above makes sure that the expected data is 16-bit samples in full,
                // 2 bytes each; otherwise the two sums would cover different bytes.
                EXPECT_EQ(row[12], f.md5);
            }
        }
    }
    // Warnings are not counted in failed, so one printed on standard error as well as in the
    // status column would break this equality.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), failed) << r.err;
    // Keeps the failure branches from going untested if the broken fixtures drop out of the list.
    EXPECT_GE(failed, 2);
}

TEST(CatInfo, DurationsBadFilesAndStandardInput) {
    ts::TempDir dir;
    const std::string fx = ts::fixturesDir();
    ts::writeFile(dir / "notes.txt", std::string(2000, 'x'));
    ts::makeDirs(dir / "sub");
    auto r = cat::sh(catCmd() + " --info " + quote(fx + "/real/lhotse-speech__lhotse/stereo.sph") + " " +
                         quote(fx + "/made/headers/timit-sa1.sph") + " " +
                         quote(fx + "/real/cmusphinx__pocketsphinx/chan3.sph") + " notes.txt missing.sph sub",
                     dir.path());
    EXPECT_EQ(r.status, 1);
    const auto table = rows(r.out);
    // The header and one row for each of the six arguments, including the three that fail.
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table[0].size(), 12u);  // no md5 column without --md5
    EXPECT_EQ(table[1][10], "1.000000");
    EXPECT_EQ(table[2][10], "2.272500");
    // Shows that seconds are rounded to six decimals: cutting off would give 20.871473.
    EXPECT_EQ(table[3][10], "20.871474");  // 230108 / 11025 = 20.8714739...
    const std::vector<std::string> notSphere = {"notes.txt", "not-sphere", "-", "-", "-", "-", "-", "-", "-", "-", "-",
                                                "notes.txt is not a NIST SPHERE file"};
    EXPECT_EQ(table[4], notSphere);
    // The container cell tells the failures apart: not-sphere for a file that was read and
    // rejected, a dash for one that could not be opened.
    EXPECT_EQ(table[5][1], "-");
    EXPECT_EQ(table[5][11], "cannot open missing.sph: No such file or directory");
    EXPECT_EQ(table[6][11], "cannot open sub: Is a directory");
    // The same texts as in the status column, with the program's name in front and in the order of
    // the arguments.
    EXPECT_EQ(r.err,
              "sndlift-cat: notes.txt is not a NIST SPHERE file\n"
              "sndlift-cat: cannot open missing.sph: No such file or directory\n"
              "sndlift-cat: cannot open sub: Is a directory\n");

    // Standard input from a pipe, Shorten data: the row of the file itself.
    const std::string shn = fx + "/synthetic/s16-v2-stereo.sph";
    const auto named = cat::sh(catCmd() + " --info --md5 " + quote(shn) + " | tail -n 1 | cut -f 2-", dir.path());
    const auto piped = cat::sh("cat " + quote(shn) + " | " + catCmd() + " --info --md5 - | tail -n 1", dir.path());
    EXPECT_EQ(piped.status, 0);
    // Standard input has a dash for its path; cut removed the path from the other row, so all
    // remaining cells must agree.
    EXPECT_EQ(piped.out, "-\t" + named.out);
    // Pins the actual values, header_frames, frames, seconds and status, since two equally wrong
    // rows would pass the comparison above.
    EXPECT_NE(named.out.find("\t16000\t16000\t1.000000\tok\t"), std::string::npos) << named.out;
}

}  // namespace
