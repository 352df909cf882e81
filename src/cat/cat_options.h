// The command line of sndlift-cat: what to convert, how, and where to.
#pragma once

#include "sndlift/output.h"

#include <optional>
#include <string>
#include <vector>

#include "range.h"
#include "sndlift/shard.h"

namespace sndcat {

enum class OutputFormat { Wav, Raw, Flac };
// -p: Linear16, -u: MuLaw, as the engine names the codings an output can have.
using SampleCoding = sndlift::OutputCoding;

struct CatOptions {
    enum class Mode { Convert, Info, Help, Version } mode = Mode::Convert;
    OutputFormat format = OutputFormat::Wav;
    SampleCoding coding = SampleCoding::Same;
    int channel = 0;        // -c N: 1-based channel to keep; 0 keeps them all
    int flacLevel = 5;      // -l 0..8
    std::optional<RangeSpec> range;
    std::string output;     // -o; empty or "-" for standard output
    bool quiet = false;     // -q: no warnings
    bool md5 = false;       // --md5 with --info
    sndlift::Shard shard;   // --shard K/N with --info: only the FILEs of shard K
    std::vector<std::string> files;
};

// Reads the words after the program name. Options and file names may come
// in any order; "--" ends the options, a lone "-" is standard input.
// On a usage error returns nothing and sets `error` to the one-line reason.
std::optional<CatOptions> parseCatOptions(const std::vector<std::string>& args, std::string& error);

// The text -h and --help print.
const char* catUsage();

}  // namespace sndcat
