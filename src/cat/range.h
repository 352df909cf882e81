// The part of a file to convert: -t START:END in seconds or -s START:END in
// frames. Either bound may be left out; END is exclusive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sndcat {

// A bound as written: frames, or seconds held exactly as a decimal fraction
// (units / 10^scale), so that turning it into frames rounds only once.
struct RangeBound {
    std::uint64_t units = 0;
    int scale = 0;  // decimal digits after the point; 0 for frames
};

struct RangeSpec {
    bool seconds = false;  // -t (seconds) rather than -s (frames)
    std::string text;      // the option as given ("-t 1.5:2"), for messages
    std::optional<RangeBound> start;
    std::optional<RangeBound> end;
};

// Parses the argument of -t (seconds = true) or -s. Returns nothing and sets
// `error` (a phrase for the usage line) when the text is not START:END with
// each bound a non-negative decimal number (seconds; an exponent as %g
// writes it may follow, as in 1e-05 or 1.5E+02) or integer (frames), or
// when both bounds are given and END lies before START.
std::optional<RangeSpec> parseRange(std::string_view text, bool seconds, std::string& error);

// A bound in frames: seconds are multiplied by the rate and rounded to the
// nearest frame, a half frame upward.
std::int64_t boundFrames(const RangeBound& bound, bool seconds, std::int64_t sampleRate);

// The range in frames, before it meets the data: the caller clips END to
// the data, and START at or beyond the end gives an empty range.
struct FrameRange {
    std::int64_t start = 0;
    std::optional<std::int64_t> end;  // exclusive; nullopt = to the end of the data
};
FrameRange resolveRange(const RangeSpec& wanted, std::int64_t sampleRate);

// `frames` in seconds with six decimals ("20.000000"), from the exact frame
// count (no rounding of the count itself).
std::string secondsText(std::int64_t frames, std::int64_t rate);

}  // namespace sndcat
