// Decoded Shorten values turned into the formats the Reader delivers,
// exactly as the sndlift command writes them.
//
// What a decoded value holds depends on the stream's sample type (a mu-law
// code, an 8- or 16-bit linear sample, or mu-law as a linear value on one
// eighth of the 16-bit scale) and how it is written depends on the file's
// header as well: the bytes of an 8-bit file's 8-bit stream go out as its
// codes, an A-law file's 8-bit values are A-law codes, and a linear file's
// samples are written in 8 bits where its header gives 1-byte samples (only
// an 8-bit stream fits them) and in 16 bits for any other width (a stream
// holds 8- or 16-bit values). Three targets cover
// every format: the file's own coding (Stored), 8-bit mu-law (MuLaw) and
// 16-bit linear (Int16, from which Int32 and the floats follow).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sndlift/reader.h"

namespace sndlift {

enum class ShortenMapping {
    None,           // no mapping: the stream cannot be read in this format
    Code8,          // the low 8 bits as they are (mu-law codes, 8-bit samples)
    UlawFromLin8,   // type 7 value x 8, encoded to mu-law
    UlawFrom16,     // a 16-bit sample encoded to mu-law
    UlawFromS8,     // a signed 8-bit sample, scaled to 16 bits, encoded to mu-law
    UlawFromU8,     // an unsigned 8-bit sample, likewise
    AlawToUlaw,     // an A-law code carried as an 8-bit sample, as mu-law
    S8FromU8,       // an unsigned 8-bit sample (offset 128) as a signed one
    Low16,          // the low 16 bits as they are
    PcmFromUlaw,    // a mu-law code expanded to 16 bits
    PcmFromLin8,    // type 7: the mu-law code the value stands for, expanded
    PcmFromS8,      // a signed 8-bit sample scaled to 16 bits
    PcmFromU8,      // an unsigned 8-bit sample (offset 128) scaled to 16 bits
    PcmFromAlaw,    // an A-law code carried as an 8-bit sample, expanded
};

// How values of `sampleType` are written for a file of these facts when the
// output is in `format`'s coding (every format but Stored and MuLaw goes
// through Int16).
ShortenMapping shortenMapping(unsigned sampleType, const Facts& facts, SampleFormat format);

// The line for a stream that has no mapping to `format`.
std::string shortenRefusal(unsigned sampleType, const Facts& facts, SampleFormat format);

// Writes `count` positions of every channel, interleaved, in `format`.
void shortenToFormat(ShortenMapping mapping, const std::int32_t* const* channels, int channelCount,
                     std::size_t first, std::size_t count, SampleFormat format, void* out);

}  // namespace sndlift
