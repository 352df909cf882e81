#include "range.h"

#include <cstdio>
#include <limits>

namespace sndcat {

namespace {

// At most this many digits in a bound, and as many decimals, so that every
// product below fits.
constexpr int kMaxDigits = 18;

// Parses one bound; false when the text is not a number of the allowed form.
// Seconds may carry a decimal exponent as printf's %g and %e write them
// ("1e1", "1.5e-05", "1E+02"); the value stays exact.
bool parseBound(std::string_view text, bool seconds, RangeBound& bound) {
    bound = {};
    std::string_view mantissa = text;
    int exponent = 0;
    if (const auto e = text.find_first_of("eE"); seconds && e != std::string_view::npos) {
        mantissa = text.substr(0, e);
        std::string_view power = text.substr(e + 1);
        const bool negative = !power.empty() && power[0] == '-';
        if (!power.empty() && (power[0] == '+' || power[0] == '-')) power.remove_prefix(1);
        if (power.empty() || power.size() > 3) return false;
        for (char c : power) {
            if (c < '0' || c > '9') return false;
            exponent = exponent * 10 + (c - '0');
        }
        if (negative) exponent = -exponent;
    }
    int digits = 0;
    bool point = false;
    for (char c : mantissa) {
        if (c == '.' && seconds && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        if (++digits > kMaxDigits) return false;
        bound.units = bound.units * 10 + std::uint64_t(c - '0');
        if (point) ++bound.scale;
    }
    if (digits == 0) return false;
    // units / 10^scale x 10^exponent, with the decimals within kMaxDigits
    // and the units within kMaxDigits digits.
    int scale = bound.scale - exponent;
    for (; scale < 0; ++scale) {
        if (bound.units >= std::uint64_t{100000000000000000}) return false;  // 10^17: a 19th digit
        bound.units *= 10;
    }
    if (scale > kMaxDigits) return false;
    bound.scale = scale;
    return true;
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
    parsed.text = std::string(seconds ? "-t " : "-s ") + std::string(text);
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

std::string secondsText(std::int64_t frames, std::int64_t rate) {
    const std::int64_t whole = frames / rate;
    const std::int64_t micro = ((frames % rate) * 1000000 + rate / 2) / rate;
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(whole + micro / 1000000),
                  static_cast<long long>(micro % 1000000));
    return text;
}

}  // namespace sndcat
