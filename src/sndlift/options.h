// The command's options: read once from the command line by runCLI and
// fixed for the rest of the run.
#pragma once

#include <bit>
#include <string>

#include "long_options.h"

// The byte order the command names by "01" (least significant byte first)
// or "10" (most significant first): the host's.
inline const char* hostByteOrder() { return std::endian::native == std::endian::little ? "01" : "10"; }

struct Options {
    int verbose = 0;
    int chanoutOpt = 2;   // 0 first channel, 1 second channel, 2 all channels
    int sizeoutOpt = 0;   // 0 same coding, 1 8-bit mu-law (-u), 2 16-bit linear (-p)
    std::string outtype = "RIFF";  // "RIFF" or "RAW"
    int isRecursive = 0;

    std::string inpath;   // input directory, '/'-separated, one trailing '/' removed
    int inPlace = 0;      // 1: outputs are written beside their inputs

    // Byte orders: the host's, and that of written samples ("01" for WAV,
    // the host's for raw output).
    const char* nativorder = hostByteOrder();
    const char* outorder = "01";

    LongOptions longOptions;

    bool riff() const { return outtype == "RIFF"; }
};
