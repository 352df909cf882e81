// One case of a table of conversions run through the binary: a SPHERE file
// made from header fields and sample bytes, converted with some options in a
// directory of its own, and the output it leaves.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace ts {

struct ConversionCase {
    std::vector<std::string> fields;  // the header's fields, as sphereFile takes them
    std::string data;                 // the bytes after the header
    std::vector<std::string> opts;    // the options before the input's name
    std::string output;               // the file the run must leave, beside the input
};

struct Conversion {
    RunResult run;
    std::string output;  // the bytes of the case's output ("" when it is missing)
};

// Writes the case's file as x.sph into a new temporary directory, runs
// `sndlift OPTS x.sph` there and checks what every conversion case must
// give: status 0, nothing on standard output, the output file left. Returns
// the run and the output's bytes for the checks of the case's table.
Conversion convertCase(const ConversionCase& c);

}  // namespace ts
