// The SPHERE header rules. Only a handful of fields matter, recognised by
// their name and type (the line's first two white-space-separated tokens):
//
//   channel_count       -i or -sN   channels
//   sample_count        -i or -sN   samples per channel
//   sample_rate         -i or -sN   samples per second
//   sample_n_bytes      -i or -sN   bytes per sample
//   sample_byte_format  -sN         byte order, by significance: "01" least
//                                   significant byte first, "10" most,
//                                   "0123", "3210", "210", ...
//   sample_coding       -sN         "ulaw..." mu-law, "alaw..." A-law (both
//                                   1-byte samples), "pcm..." linear
//
// Some libraries write numbers with a string type ("sample_n_bytes -s1 1"),
// so a numeric field takes either. A numeric value is read as "%d" reads it;
// a value that is not a number leaves the field as it was, so the last
// readable line of a field counts. Lines end at a line feed; a carriage
// return before it is not part of the line.
#include "engine/sphere_header.h"

#include "engine/format_line.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace sndlift {
namespace {

constexpr long long kHuge = 1LL << 50;

// The largest data size a header may imply: far beyond any file, and small
// enough that sizes and their sums stay within 64 bits.
constexpr long long kMaxDataBytes = 1LL << 60;

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads a decimal integer the way "%d" does: leading white space, optional
// sign, digits. Fails when there are no digits. A value beyond 2^50 stays
// beyond it, without overflowing.
bool parseInt(std::string_view text, long long& value) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > kHuge) v = kHuge;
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
    enum { Unknown, MuLaw, ALaw, Pcm } coding = Unknown;
    std::string byteOrder;
};

void takeNumber(std::string_view value, long long& field) {
    long long v;
    if (!parseInt(value, v)) return;
    // Beyond the int range a value only needs to stay beyond it.
    field = std::clamp<long long>(v, INT_MIN - 1LL, kHuge);
}

// "-i", or "-s" followed by a length: the types a number may be given with.
bool numericType(std::string_view type) {
    if (type == "-i") return true;
    if (type.size() < 3 || type.substr(0, 2) != "-s") return false;
    return std::all_of(type.begin() + 2, type.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool stringType(std::string_view type) { return type.size() >= 2 && type.substr(0, 2) == "-s"; }

void parseLine(std::string_view line, HeaderFields& f) {
    const std::string_view name = token(line, 0);
    const std::string_view type = token(line, 1);
    const std::string_view value = token(line, 2);
    if (numericType(type)) {
        if (name == "channel_count") return takeNumber(value, f.chancount);
        if (name == "sample_count") return takeNumber(value, f.sampcount);
        if (name == "sample_rate") return takeNumber(value, f.samprate);
        if (name == "sample_n_bytes") return takeNumber(value, f.sampsize);
    }
    if (!stringType(type)) return;
    if (name == "sample_byte_format") {
        if (!value.empty()) f.byteOrder = std::string(value);
    } else if (name == "sample_coding") {
        // A coding line without a value counts as an unknown coding.
        f.coding = value.substr(0, 4) == "ulaw"  ? HeaderFields::MuLaw
                   : value.substr(0, 4) == "alaw" ? HeaderFields::ALaw
                   : value.substr(0, 3) == "pcm"  ? HeaderFields::Pcm
                                                  : HeaderFields::Unknown;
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

enum class Scan { EndHead, NoEndHead, Nul };

// Parses the header text up to its "end_head" line. A NUL byte before that
// line is damage; after it, padding.
Scan scanHeader(std::string_view text, HeaderFields& f, std::vector<HeaderField>& fields) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\0') != std::string_view::npos) return Scan::Nul;
        if (line.empty()) continue;
        if (line == "end_head") return Scan::EndHead;
        parseLine(line, f);
        HeaderField field;
        if (splitField(line, field)) fields.push_back(std::move(field));
    }
    return Scan::NoEndHead;
}

// Bytes per stored sample: 1 for mu-law and A-law whatever sample_n_bytes
// says; linear PCM of 1 to 4 bytes as sample_n_bytes says, 2 when it says
// nothing usable; without a known coding, sample_n_bytes alone.
long long sampleBytesOf(const HeaderFields& f) {
    switch (f.coding) {
        case HeaderFields::MuLaw:
        case HeaderFields::ALaw: return 1;
        case HeaderFields::Pcm: return f.sampsize >= 1 && f.sampsize <= 4 ? f.sampsize : 2;
        case HeaderFields::Unknown: break;
    }
    return f.sampsize;
}

std::string unusable(const std::string& name, const char* reason = nullptr) {
    if (reason) return formatLine("Incomplete/unusable sphere header in %s: %s", name.c_str(), reason);
    return formatLine("Incomplete/unusable sphere header in %s", name.c_str());
}

// The header length the line from byte 8 on states, or -1 when it states
// none: white space (byte 7 is normally the line feed of the first line,
// and may be the CR of a CR LF), decimal digits, blanks, the end of the line.
std::int64_t statedLength(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    const size_t digits = i;
    long long length = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) length = std::min(length * 10 + (text[i] - '0'), kHuge);
    if (i == digits) return -1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '\r') ++i;
    if (i >= text.size() || text[i] != '\n') return -1;
    return length;
}

}  // namespace

std::optional<std::int64_t> parseHeaderLength(std::string_view probe) {
    if (probe.substr(0, 7) != "NIST_1A") return std::nullopt;
    if (probe.size() >= kHeaderProbeBytes) return statedLength(probe.substr(8, kHeaderProbeBytes - 8));
    // The whole input, shorter than any SPHERE file: one cut short when its
    // first line is "NIST_1A" and its second, complete, a length whose
    // header and 4 data bytes the input does not hold (as a longer header
    // must be held). Anything else (a length line cut short, a small header
    // with its data) is a plain file.
    const bool firstLine = probe.substr(7, 1) == "\n" || probe.substr(7, 2) == "\r\n";
    const std::int64_t length = firstLine ? statedLength(probe.substr(8)) : -1;
    if (length > 0 && length + 4 > static_cast<std::int64_t>(probe.size())) return length;
    return std::nullopt;
}

std::string headerReadFailedMessage(std::int64_t headerBytes, const std::string& name) {
    return formatLine("Failed to read %lld byte sphere header in %s", static_cast<long long>(headerBytes),
                      name.c_str());
}

std::string headerMemoryMessage(std::int64_t headerBytes, const std::string& name) {
    return formatLine("Not enough memory for %lld byte sphere header in %s", static_cast<long long>(headerBytes),
                      name.c_str());
}

std::string shortenCountWarning(std::int64_t decoded, std::int64_t headerCount, const std::string& name) {
    return formatLine("Warning: decoded sample count (%lld) contradicts header (%lld) in %s",
                      static_cast<long long>(decoded), static_cast<long long>(headerCount), name.c_str());
}

HeaderResult parseSphereHeader(std::string_view bytes, std::int64_t fileSize, const std::string& name) {
    HeaderResult result;
    const std::optional<std::int64_t> length = parseHeaderLength(bytes);
    if (!length) return result;
    result.status = HeaderStatus::Unusable;
    const long long hdrlen = *length;
    if (hdrlen < 0) {
        result.message = unusable(name, "header length is not a decimal number");
        return result;
    }
    if (bytes.size() < static_cast<size_t>(hdrlen) + 4) {
        result.message = headerReadFailedMessage(hdrlen, name);
        return result;
    }

    HeaderFields f;
    Facts& facts = result.facts;
    switch (scanHeader(bytes.substr(0, static_cast<size_t>(hdrlen)), f, facts.fields)) {
        case Scan::EndHead: break;
        case Scan::NoEndHead: result.message = unusable(name, "no end_head line"); return result;
        case Scan::Nul: result.message = unusable(name, "NUL byte before end_head"); return result;
    }

    const long long sampleBytes = sampleBytesOf(f);
    // Values must be positive, and the data size they imply must stay far
    // within 64 bits. Linear samples of more than one byte need their order.
    // Each factor is tested on its own first, so that the product cannot overflow.
    const bool factorsInRange = sampleBytes > 0 && sampleBytes <= INT_MAX && f.chancount > 0 && f.chancount <= INT_MAX;
    const long long frameBytes = factorsInRange ? f.chancount * sampleBytes : 0;
    const bool bad = !factorsInRange || f.samprate > INT_MAX || f.sampcount <= 0 || f.samprate <= 0 ||
                     frameBytes > INT_MAX || f.sampcount > kMaxDataBytes / frameBytes ||
                     (sampleBytes == 2 && f.byteOrder.empty());
    if (bad) {
        result.message = unusable(name);
        return result;
    }

    facts.channels = static_cast<int>(f.chancount);
    facts.sampleRate = f.samprate;
    facts.sampleBytes = static_cast<int>(sampleBytes);
    // 1-byte data is companded unless the coding says linear: A-law when the
    // coding says so, mu-law otherwise (no coding line, an unknown coding).
    facts.coding = f.coding == HeaderFields::ALaw                        ? Coding::ALaw
                   : sampleBytes == 1 && f.coding != HeaderFields::Pcm ? Coding::MuLaw
                                                                       : Coding::Linear;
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
            facts.sampleCount = (fileSize - hdrlen) / frameBytes;
        }
    }
    result.status = HeaderStatus::Sphere;
    return result;
}

}  // namespace sndlift
