// Helpers for the sndlift-cat tests: the fixture manifest with the samples
// each file holds, and shell pipelines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace cat {

// One SPHERE file of the shared fixtures, as MANIFEST.tsv describes it.
struct Fixture {
    std::string path;      // absolute
    std::string name;      // relative to the fixture tree
    bool shorten = false;
    std::string reader;    // ok, size-warning, unusable
    bool decodes = true;   // false for a Shorten stream that breaks down
    int channels = 0;
    long long rate = 0;
    int sampleBytes = 0;
    std::string coding;    // the header's sample_coding, "" when absent
    std::string expectedDataPath;
    std::string md5;       // of the expected data
};

// Every fixture, and those whose samples expectedSamples() knows: usable,
// decodable, and neither an 8-bit linear Shorten stream (its expected data
// are mu-law codes only for sndlift's mu-law header) nor a stream with skip
// bytes (which sndlift writes before the samples).
std::vector<Fixture> allFixtures();
std::vector<Fixture> convertibleFixtures();

// The samples of a convertible fixture as 16-bit linear values, channels
// interleaved, from its expected data: mu-law codes expanded by the G.711
// table, 8-bit linear samples (stored with an offset of 128) scaled by 256,
// a trailing partial frame left out.
std::vector<std::int16_t> expectedSamples(const Fixture& f);
// Only channel `channel` (0-based) of interleaved samples.
std::vector<std::int16_t> channelOf(const std::vector<std::int16_t>& samples, int channels, int channel);

std::vector<std::int16_t> fromLe16(const std::string& bytes);
std::string toLe16(const std::vector<std::int16_t>& samples);

// Quotes a word for /bin/sh.
std::string quote(const std::string& word);
// Runs `command` with /bin/sh in `cwd`.
ts::RunResult sh(const std::string& command, const std::string& cwd);
// The built sndlift-cat, quoted for a command line.
std::string catCmd();
// Runs the built sndlift-cat with `args` (no shell between), as ts::runProgram.
ts::RunResult runCat(const std::vector<std::string>& args, const std::string& cwd, const std::string& shellPrefix = "");

// A command that reads WAV on its standard input with Python's `wave`
// module and writes "channels width rate frames" on standard error and
// the frames on standard output.
std::string pythonWaveReader();

}  // namespace cat
