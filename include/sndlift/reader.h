// sndlift engine: reading NIST SPHERE audio files, stored or
// Shorten-compressed, from a path, a file descriptor or a caller's
// callbacks.
//
// The engine is reentrant: every piece of state lives in the objects below,
// so two Readers may be used at once from two threads (one Reader is used by
// one thread at a time). It never prints and never ends the process; every
// failure is an `sndlift::Error` whose text is the one line the `sndlift`
// command prints for it (without the line feed), and names the file: a line
// of the command that does not (a Shorten stream's) comes as "NAME: line".
//
// Frames are read in order into a caller's buffer, interleaved, in the
// host's byte order, in one of the formats of `SampleFormat`. The values are
// the samples the `sndlift` command writes for the same file: Stored what it
// writes without options, MuLaw what it writes with -u, Int16 with -p (the
// other formats follow from Int16 for Shorten data and for companded codes,
// from the full stored value for linear data). For Shorten data this
// includes the command's rules for the stream's sample type in the file's
// coding (an 8-bit stream in a mu-law file is taken as codes, an A-law file's
// 8-bit values as A-law codes); a stream with no such rule for a format is
// refused in that format with the command's line. The command's output of a
// Shorten stream also carries the stream's skip bytes ahead of the samples;
// the Reader delivers samples only.
//
// Seeking. Stored data is addressed directly. A Shorten stream is decoded
// forward; the Reader keeps checkpoints of the decoder's state as decoding
// passes them (one at the start of the samples, then at least every 32768
// frames, thinned out beyond 32 MiB of them), and a seek back restarts from
// the latest checkpoint at or before the target. Inputs that cannot seek
// (pipes) are read forward; going back works only as far as what is held in
// memory: a Shorten stream holds its bytes from its latest checkpoint on, and
// `frameCount` holds the rest of such an input in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sndlift {

// A failure: the text is one line naming the file, as the command prints it.
// Control characters in the text (a file name may hold line feeds) are
// escaped as escapeControls (sndlift/text.h) shows them, so it stays one line.
// A failure of the operating system (a file that cannot be opened or read)
// carries its errno.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text, int systemError = 0);
    explicit Error(const char* text);
    // The errno of the operating system's failure behind it; 0 when there is none.
    int systemError() const noexcept { return systemError_; }

private:
    int systemError_ = 0;
};

// How the stored samples encode their values.
enum class Coding {
    Linear,  // two's complement linear PCM of `Facts::sampleBytes` bytes
    MuLaw,   // 8-bit G.711 mu-law codes
    ALaw,    // 8-bit G.711 A-law codes
};
// The coding's name in tables: "pcm", "ulaw" or "alaw".
const char* codingName(Coding coding);

// What `Reader::read` delivers for each sample.
enum class SampleFormat {
    Int16,    // 16-bit linear: mu-law/A-law expanded by the G.711 tables,
              // 8-bit linear scaled by 256, wider linear samples reduced to
              // their top 16 bits
    Int32,    // linear, left-justified in 32 bits (a 16-bit value v is v << 16)
    Float32,  // linear divided by full scale, in [-1, 1) (rounding may give
              // 1.0 for the largest 32-bit samples)
    Float64,  // the same in double precision
    Stored,   // as stored: mu-law/A-law codes as uint8_t, linear samples as
              // int8_t, int16_t or, for 3- and 4-byte samples, int32_t
              // (sign-extended, not shifted); a Shorten stream's linear
              // samples as int8_t where the header gives 1-byte samples,
              // else as int16_t whatever width the header gives
    MuLaw,    // 8-bit mu-law codes as uint8_t: mu-law as stored, A-law
              // through the A-law-to-mu-law table, linear data encoded from
              // its Int16 value (what `sndlift -u` writes)
};

// Bytes one sample takes in `format` for a file of these facts.
struct Facts;
std::size_t bytesPerSample(SampleFormat format, const Facts& facts);

// One header line "name -type value", split at its first two blanks.
struct HeaderField {
    std::string name;   // "sample_rate"
    std::string type;   // "-i", "-r", "-s5"
    std::string value;  // "16000"
};

// What a SPHERE header says, once it has been found usable.
struct Facts {
    int channels = 0;
    std::int64_t sampleRate = 0;
    Coding coding = Coding::Linear;
    int sampleBytes = 0;            // bytes per stored sample (1 for mu-law and A-law)
    std::string byteOrder;          // sample_byte_format as written ("01", "10", "0123"); empty when absent
    bool shorten = false;           // the data is a Shorten-compressed stream
    std::int64_t headerSampleCount = 0;  // sample_count: samples per channel, as the header claims
    std::int64_t sampleCount = 0;   // samples per channel to deliver: for stored data the count
                                    // the data's size gives (when that size is known), else
                                    // headerSampleCount
    std::int64_t headerBytes = 0;   // header length: the data starts at this byte
    std::vector<HeaderField> fields;  // every field line ("name -type value") before "end_head", in order
};

// A caller's byte source. `read` returns the bytes it put into `buffer` (0
// at the end, -1 on an error); `seek` (optional) moves to an absolute byte
// offset and returns false when it cannot; `size` (optional) returns the
// total number of bytes, or -1 when that is not known.
struct Source {
    std::function<std::ptrdiff_t(void* buffer, std::size_t bytes)> read;
    std::function<bool(std::int64_t offset)> seek;
    std::function<std::int64_t()> size;
};

class Reader {
public:
    // Each opens and reads the header; Error when the input cannot be opened
    // ("Unable to open input file NAME"), is not a SPHERE file ("NAME is not
    // a NIST SPHERE file"), or its header is unusable (the command's line;
    // "Incomplete/unusable sphere header in NAME" where the command prints
    // none). `name` is the file's name in messages.
    static Reader openPath(const std::string& path);
    static Reader openFd(int fd, const std::string& name);  // the descriptor stays the caller's
    static Reader openSource(Source source, const std::string& name);

    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    const Facts& facts() const;
    const std::string& name() const;

    // Warnings the file gave rise to, each one line as the command prints
    // it: the header's ("Warning: file size (N) contradicts header in
    // NAME"), and once a Shorten stream has been decoded to its end, one
    // when its count differs from the header's ("Warning: decoded sample
    // count (N) contradicts header (M) in NAME"). Grows only by that one.
    const std::vector<std::string>& warnings() const;

    // Reads up to `frames` frames into `buffer` (room for frames x channels x
    // bytesPerSample(format) bytes) and returns how many it read: fewer only
    // at the end of the data, 0 there. Error when the data is damaged (a
    // Shorten stream that cannot be decoded, with the decoder's line) or
    // cannot be read ("Unable to read the samples of NAME"); the frames
    // before the damage have been delivered by earlier calls. Every error
    // names the file: the decoder's lines, and the refusals of a stream's
    // sample type, as "NAME: line". Stored data of
    // more than 4 bytes a sample: Error "Unable to convert N-byte samples of NAME"
    // (the command's refusal).
    std::size_t read(void* buffer, std::size_t frames, SampleFormat format);

    // Index of the next frame `read` delivers.
    std::int64_t tell() const;

    // Moves to `frame` (clipped to the end of the data). Stored data: directly
    // (or by reading forward where the input cannot seek). Shorten: by
    // decoding forward from the nearest checkpoint at or before it, or from
    // where the reader is when that is nearer. Error "Unable to seek back in
    // NAME: the input cannot seek" where the bytes are gone; the Shorten
    // decoder's line when the stream is damaged before `frame`.
    void seek(std::int64_t frame);

    // The true number of frames: stored data from the data's size (whole
    // frames; an incomplete last one does not count), Shorten data by
    // decoding (once; the read position is kept). Error "NAME: line" with the
    // decoder's line for a damaged stream.
    std::int64_t frameCount();

private:
    struct Impl;
    explicit Reader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace sndlift
