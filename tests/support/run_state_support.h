// The command's record (`rs`) as the unit tests set it up: one helper, so that
// a test names only the facts and options it is about and everything else
// is what a fresh run holds.
#pragma once

#include <string>

namespace ts {

// The facts of the current SPHERE file and the options of the run.
struct FileState {
    int chancount = 1;
    int samptype = 2;              // 1 mu-law or A-law, 2 16-bit linear, ...
    int sampcount = 0;
    int samprate = 16000;
    const char* inporder = "01";   // sample_byte_format; " " when absent
    int isAlaw = 0;
    int doshorten = 0;
    int chanoutOpt = 2;            // -c 1: 0, -c 2: 1, none: 2
    int sizeoutOpt = 0;            // -u: 1, -p: 2
    bool raw = false;              // -f raw
    const char* hostOrder = "01";  // "10" stands for a host that stores the
                                   // most significant byte first
};

// Puts `rs` back to the record of a fresh run (work buffers at their
// start-up size, no streams), then sets the file's facts and the options,
// and settles the working values of the conversion as ConvertFile does.
// Streams the record still holds are closed first.
void setRunState(const FileState& s = {});

// Opens rs.fpin over `bytes` (the bytes are kept until the next call) and
// rs.fpout over a temporary file.
void openStreams(const std::string& bytes);

// Everything written to rs.fpout so far; closes both streams.
std::string closeStreams();

}  // namespace ts
