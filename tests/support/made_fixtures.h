// The SPHERE files under tests/fixtures/made/, with their companion files,
// their expected data and their manifest rows, made from nothing but the
// code here: signals from a seeded integer generator, headers written out
// field by field. The tool make_fixtures writes them into the fixture tree;
// a test checks that the checked-in files are these bytes.
//
// What they stand for:
//   - headers of speech-corpus files as their corpora write them (field
//     order, extra fields, blank or newline padding, byte order "10", no
//     sample_coding, a data part one byte longer than the header says);
//   - a TIMIT-style tree: TEST/ and TRAIN/, dialect regions DR*, speaker
//     directories, utterances SA1.WAV (SPHERE named .WAV) with .TXT, .PHN
//     and .WRD transcriptions beside them;
//   - Shorten version 1 streams that break down part-way as streams of the
//     WSJ corpus do: from a known block on, the bits no longer code the
//     signal; a decoder reads blocks of runaway values there and then meets
//     either an end command long before the header's sample count (the
//     conversion ends cleanly, short) or a command code that does not exist
//     (the conversion fails with the samples so far written).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ts {

struct MadeFile {
    std::string path;    // relative to tests/fixtures/
    std::string bytes;
};

struct MadeSphere {
    std::string path;            // made/...
    std::string expectedPath;    // expected/made_....data
    std::string manifestRow;     // the row of MANIFEST.tsv, without its line feed
    // Shorten streams that break down: the first frame whose value no
    // longer comes from the signal (the frames before it every decoder
    // must deliver alike); -1 for streams that decode whole and stored files.
    int64_t breakFrame = -1;
};

// Every file below made/ and its expected data, in a fixed order.
std::vector<MadeFile> madeFixtureFiles();
// The SPHERE files among them.
std::vector<MadeSphere> madeSpheres();

// Samples from a seeded integer generator (the same on every host):
// voiced-like segments of a few partials under an envelope, pauses and
// noise, spanning exactly [lo, hi] (one sample at each end).
std::vector<int32_t> madeSignal(std::size_t n, uint32_t seed, int32_t lo, int32_t hi);

}  // namespace ts
