// The rules of the NIST SPHERE header, as a pure parser: bytes in, facts or
// a refusal out. No I/O, no printing, no process state; the callers (the
// sndlift command's readSphHeader, the engine's Reader) read the bytes and
// report the lines.
//
// A SPHERE file starts with "NIST_1A", a line feed and the header length in
// bytes as a decimal number (normally "   1024"). The header text is a list
// of lines "name -type value" ending with a line that is exactly "end_head";
// the sample data starts at the header length. Shorten-compressed data
// begins with the four bytes "ajkg".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sndlift/reader.h"

namespace sndlift {

// Bytes read first from every input: a header of 1024 bytes plus the first
// 4 data bytes. A shorter input is no usable SPHERE file: either a plain file
// or a SPHERE file cut inside its header.
constexpr std::size_t kHeaderProbeBytes = 1028;

// The header length stated by the first bytes of an input (`probe`: the
// first kHeaderProbeBytes, or the whole input when it is shorter), or
// nothing when the input is not a SPHERE file: no "NIST_1A"; or, in an
// input shorter than kHeaderProbeBytes, anything but a first line "NIST_1A"
// and a complete second line stating a length whose header and 4 data bytes
// the input does not hold (a file cut short, which the caller refuses as
// such because it holds fewer bytes than the length and 4). In a longer input a length line that
// states no number gives -1; the length is at most 2^50 (larger values are
// clamped), and it may be zero, which no usable header has.
std::optional<std::int64_t> parseHeaderLength(std::string_view probe);

enum class HeaderStatus {
    NotSphere,  // not a SPHERE file: handled as a plain file
    Unusable,   // a SPHERE file that cannot be converted
    Sphere,     // a usable SPHERE file; `facts` tell its data
};

struct HeaderResult {
    HeaderStatus status = HeaderStatus::NotSphere;
    Facts facts;                        // meaningful for Sphere only
    std::string message;                // Unusable: the refusal line (no line feed); may be empty
    std::vector<std::string> warnings;  // lines to report before the refusal or the conversion,
                                        // each without a line feed
};

// Reads the header held in `bytes`: the input's first bytes, at least the
// header length plus the 4 data bytes behind it (or all the input has, when
// that is less). `fileSize` is the input's size in bytes, -1 when it cannot
// be known (a pipe, a device); for stored data it corrects the sample count.
// `name` is the file's name in the lines.
HeaderResult parseSphereHeader(std::string_view bytes, std::int64_t fileSize, const std::string& name);

// The refusal lines of header reading that only the reading side can detect.
std::string headerReadFailedMessage(std::int64_t headerBytes, const std::string& name);
std::string headerMemoryMessage(std::int64_t headerBytes, const std::string& name);

// The warning for a Shorten stream that decodes, to its end, to another
// number of samples per channel than the header's sample_count.
std::string shortenCountWarning(std::int64_t decoded, std::int64_t headerCount, const std::string& name);

}  // namespace sndlift
