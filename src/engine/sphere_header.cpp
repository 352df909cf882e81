// The SPHERE header rules. Only a handful of fields matter, recognised by
// their line prefixes, case and blank included:
//
//   "channel_count -i "        channels
//   "sample_count -i "         samples per channel
//   "sample_rate -i "          samples per second
//   "sample_n_bytes -i "       bytes per sample (used when the coding is unknown)
//   "sample_byte_format -s2 "  "01" least significant byte first, "10" most
//   "sample_coding -s"         "ulaw..." mu-law, "pcm..." 16-bit linear,
//                              "alaw..." A-law; any declared length
//
// A numeric value is read as "%d" reads it; a value that is not a number
// leaves the field as it was, so the last readable line of a field counts.
#include "engine/sphere_header.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace sndlift {
namespace {

// One line of text from a printf format.
[[gnu::format(printf, 1, 2)]] std::string formatLine(const char* format, ...) {
    char line[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads a decimal integer the way "%d" does: leading white space, optional
// sign, digits. Fails when there are no digits. A value far outside the int
// range stays far outside it, without overflowing.
bool parseInt(std::string_view text, long long& value) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > (1LL << 40)) v = 1LL << 40;
    }
    value = negative ? -v : v;
    return true;
}

// The white-space-separated token at `index` (0-based) of a line, and where
// the text after the token before it starts.
std::string_view token(std::string_view line, int index, size_t* restStart = nullptr) {
    size_t i = 0;
    for (int skip = 0; skip < index; ++skip) {
        while (i < line.size() && isBlank(line[i])) ++i;
        while (i < line.size() && !isBlank(line[i])) ++i;
    }
    while (i < line.size() && isBlank(line[i])) ++i;
    if (restStart) *restStart = i;
    size_t end = i;
    while (end < line.size() && !isBlank(line[end])) ++end;
    return line.substr(i, end - i);
}

struct HeaderFields {
    long long chancount = 0, sampcount = 0, samprate = 0, sampsize = 0;
    int samptype = 0;  // 1 mu-law, 2 16-bit linear, 0 undetermined
    bool alaw = false;
    std::string byteOrder;
};

void takeNumber(std::string_view line, long long& field) {
    long long v;
    if (!parseInt(token(line, 2), v)) return;
    // Beyond the int range a value only needs to stay beyond it: the products
    // of the size check then remain within 64 bits.
    field = std::clamp<long long>(v, INT_MIN - 1LL, INT_MAX + 1LL);
}

void parseLine(std::string_view line, HeaderFields& f) {
    auto starts = [&](const char* prefix) { return line.substr(0, std::strlen(prefix)) == prefix; };
    if (starts("channel_count -i ")) {
        takeNumber(line, f.chancount);
    } else if (starts("sample_count -i ")) {
        takeNumber(line, f.sampcount);
    } else if (starts("sample_rate -i ")) {
        takeNumber(line, f.samprate);
    } else if (starts("sample_n_bytes -i ")) {
        takeNumber(line, f.sampsize);
    } else if (starts("sample_byte_format -s2 ")) {
        std::string_view tok = token(line, 2);
        if (!tok.empty()) f.byteOrder = std::string(tok.substr(0, 2));
    } else if (starts("sample_coding -s")) {
        // A coding line without a value counts as an unknown coding.
        std::string_view tok = token(line, 2);
        f.alaw = tok.substr(0, 4) == "alaw";
        f.samptype = tok.substr(0, 4) == "ulaw" ? 1 : tok.substr(0, 3) == "pcm" ? 2 : 0;
    }
}

// A line "name -type value" as a field of the facts; false for other lines.
bool splitField(std::string_view line, HeaderField& field) {
    size_t valueAt = 0;
    std::string_view name = token(line, 0);
    std::string_view type = token(line, 1, nullptr);
    if (name.empty() || type.size() < 2 || type[0] != '-') return false;
    token(line, 2, &valueAt);
    std::string_view value = line.substr(valueAt);
    while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
    field = HeaderField{std::string(name), std::string(type), std::string(value)};
    return true;
}

// Parses the header text; false when it holds no "end_head" line. The text
// ends early at a NUL byte.
bool scanHeader(std::string_view text, HeaderFields& f, std::vector<HeaderField>& fields) {
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.empty()) continue;
        if (line == "end_head") return true;
        parseLine(line, f);
        HeaderField field;
        if (splitField(line, field)) fields.push_back(std::move(field));
    }
    return false;
}

}  // namespace

std::optional<std::int64_t> parseHeaderLength(std::string_view probe) {
    long long hdrlen = 0;
    if (probe.size() < kHeaderProbeBytes || probe.substr(0, 7) != "NIST_1A" ||
        !parseInt(probe.substr(8, kHeaderProbeBytes - 8), hdrlen))
        return std::nullopt;
    return std::clamp<long long>(hdrlen, INT_MIN, INT_MAX);
}

std::string headerReadFailedMessage(std::int64_t headerBytes, const std::string& name) {
    return formatLine("Failed to read %d byte sphere header in %s", static_cast<int>(headerBytes), name.c_str());
}

std::string headerMemoryMessage(std::int64_t headerBytes, const std::string& name) {
    return formatLine("Not enough memory for %d byte sphere header in %s", static_cast<int>(headerBytes),
                      name.c_str());
}

HeaderResult parseSphereHeader(std::string_view bytes, std::int64_t fileSize, const std::string& name) {
    HeaderResult result;
    const std::optional<std::int64_t> length = parseHeaderLength(bytes);
    if (!length) return result;
    const long long hdrlen = *length;
    result.status = HeaderStatus::Unusable;
    if (hdrlen > 0 && bytes.size() < static_cast<size_t>(hdrlen) + 4) {
        result.message = headerReadFailedMessage(hdrlen, name);
        return result;
    }

    HeaderFields f;
    Facts& facts = result.facts;
    const size_t textLen = hdrlen > 0 ? static_cast<size_t>(hdrlen) : 0;
    if (!scanHeader(bytes.substr(0, textLen), f, facts.fields)) return result;

    long long samptype = f.samptype;
    if (samptype == 0) samptype = f.sampsize;
    // Values must be positive, and the data size they imply must fit in 32 bits.
    const long long frameBytes = f.chancount * samptype;
    const bool unusable = f.samprate > INT_MAX || samptype <= 0 || samptype > INT_MAX || f.sampcount <= 0 ||
                          f.samprate <= 0 || f.chancount <= 0 || frameBytes > INT_MAX ||
                          frameBytes * f.sampcount > INT_MAX || (samptype == 2 && f.byteOrder.empty());
    if (unusable) {
        result.message = formatLine("Incomplete/unusable sphere header in %s", name.c_str());
        return result;
    }

    facts.channels = static_cast<int>(f.chancount);
    facts.sampleRate = f.samprate;
    facts.sampleBytes = static_cast<int>(samptype);
    // Any 1-byte data is companded: A-law when the coding says so, else mu-law.
    facts.coding = samptype != 1 ? Coding::Linear : f.alaw ? Coding::ALaw : Coding::MuLaw;
    facts.byteOrder = f.byteOrder;
    facts.headerSampleCount = f.sampcount;
    facts.sampleCount = f.sampcount;
    facts.headerBytes = hdrlen;
    facts.shorten = bytes.substr(static_cast<size_t>(hdrlen), 4) == "ajkg";

    if (!facts.shorten) {
        if (fileSize < 0) {
            result.warnings.push_back(formatLine("Warning: unable to determine size of %s", name.c_str()));
        } else if (fileSize != hdrlen + frameBytes * f.sampcount) {
            result.warnings.push_back(
                formatLine("Warning: file size (%lld) contradicts header in %s", static_cast<long long>(fileSize),
                           name.c_str()));
            const long long corrected = (fileSize - hdrlen) / frameBytes;
            if (corrected * frameBytes > INT_MAX) {
                result.message = formatLine("Incomplete/unusable sphere header in %s", name.c_str());
                return result;
            }
            facts.sampleCount = corrected;
        }
    }
    result.status = HeaderStatus::Sphere;
    return result;
}

}  // namespace sndlift
