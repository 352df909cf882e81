/*
 * Turns the text of a range into two optional bounds, and later into frame numbers. parseRange
 * keeps each bound as an exact integer with a decimal scale, so it can compare them without
 * rounding and without knowing the sample rate. resolveRange brings in the rate and passes each
 * given bound through boundFrames, where the single rounding happens.
 */
#include "range.h"

#include <limits>

namespace sndcat {

namespace {

// At most this many digits in a bound, so that every product below fits.
constexpr int kMaxDigits = 18;

// Parses one bound; false when the text is not a number of the allowed form.
bool parseBound(std::string_view text, bool seconds, RangeBound& bound) {
    bound = {};
    int digits = 0;
    bool point = false;
    for (char c : text) {
        // A second point, or any point in a frame count, falls through to the digit test and is
        // refused.
        if (c == '.' && seconds && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        if (++digits > kMaxDigits) return false;
        // The point only moves the scale: "0.25" becomes units 25 with scale 2.
        bound.units = bound.units * 10 + std::uint64_t(c - '0');
        if (point) ++bound.scale;
    }
    // Refuses a lone "."; "5." and ".5" both pass.
    return digits > 0;
}

}  // namespace

std::optional<RangeSpec> parseRange(std::string_view text, bool seconds, std::string& error) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        error = "a range is START:END";
        return std::nullopt;
    }
    RangeSpec parsed;
    parsed.seconds = seconds;
    // A second colon stays in the second part, where parseBound refuses it.
    const std::string_view parts[2] = {text.substr(0, colon), text.substr(colon + 1)};
    for (int i = 0; i < 2; ++i) {
        if (parts[i].empty()) continue;  // an open bound
        RangeBound bound;
        if (!parseBound(parts[i], seconds, bound)) {
            error = seconds ? "a range bound in seconds is a decimal number such as 12 or 0.25"
                            : "a range bound in frames is a whole number such as 8000";
            return std::nullopt;
        }
        (i == 0 ? parsed.start : parsed.end) = bound;
    }
    if (parsed.start && parsed.end) {
        // Compare exactly: a / 10^p against b / 10^q.
        __extension__ using Wide = unsigned __int128;
        // Both are brought to the larger scale: for 0.5:0.25, a grows from 5 to 50 against b = 25,
        // and the range is refused. Equal bounds pass as an empty range.
        Wide a = parsed.start->units, b = parsed.end->units;
        for (int k = parsed.start->scale; k < parsed.end->scale; ++k) a *= 10;
        for (int k = parsed.end->scale; k < parsed.start->scale; ++k) b *= 10;
        if (b < a) {
            error = "the range ends before it starts";
            return std::nullopt;
        }
    }
    return parsed;
}

std::int64_t boundFrames(const RangeBound& bound, bool seconds, std::int64_t sampleRate) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    __extension__ using Wide = unsigned __int128;
    if (!seconds) return static_cast<std::int64_t>(bound.units);
    // Doubling both sides lets the half be added in integers: 0.5 s at 11025 Hz is (5 * 11025 * 2
    // + 10) / 20 = 5513, from 5512.5.
    Wide denominator = 1;
    for (int k = 0; k < bound.scale; ++k) denominator *= 10;
    // round(units * rate / 10^scale), a half upward
    const Wide frames = (Wide(bound.units) * Wide(sampleRate) * 2 + denominator) / (2 * denominator);
    // Eighteen digits of seconds times a rate can exceed 64 bits, so the result stops at the
    // largest frame number.
    return frames > Wide(kMax) ? kMax : static_cast<std::int64_t>(frames);
}

FrameRange resolveRange(const RangeSpec& wanted, std::int64_t sampleRate) {
    FrameRange range;
    if (wanted.start) range.start = boundFrames(*wanted.start, wanted.seconds, sampleRate);
    if (wanted.end) range.end = boundFrames(*wanted.end, wanted.seconds, sampleRate);
    return range;
}

}  // namespace sndcat
