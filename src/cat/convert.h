// One SPHERE file's samples (or a range of them) as WAV, raw or FLAC.
#pragma once

#include <optional>
#include <string>

#include "cat_io.h"
#include "cat_options.h"
#include "range.h"

namespace sndcat {

struct ConvertRequest {
    OutputFormat format = OutputFormat::Wav;
    SampleCoding coding = SampleCoding::Same;
    int channel = 0;  // 1-based; 0 for all
    int flacLevel = 5;
    std::optional<RangeSpec> range;
};

// Whether the conversion reads its input twice: a WAV header holds the
// frame count, which must be known before the first sample is written.
bool readsInputTwice(const ConvertRequest& request);

// Writes the requested samples of `input` to `output` (not committed).
// Returns a warning line when the range reaches past the end of the data
// (its frames are written up to that end), else "". Throws sndlift::Error
// when the data cannot be read, CatFailure otherwise.
std::string convert(CatInput& input, const ConvertRequest& request, CatOutput& output);

}  // namespace sndcat
