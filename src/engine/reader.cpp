// The Reader: a SPHERE file's header through the header parser, its data
// as stored samples or through the Shorten decoder, in the formats of
// SampleFormat.
//
// Positions. Stored data is addressed directly: frame f starts at the
// header length plus f whole frames. A Shorten stream can only be decoded
// forward, so the reader keeps checkpoints (the decoder's whole state
// between two groups, with the stream position) every kCheckpointFrames
// frames or more as decoding passes them; a seek back restarts from the
// nearest checkpoint at or before the target and decodes forward from
// there, a seek ahead decodes forward from where the reader is. The first
// checkpoint is the start of the samples, so every frame can be reached.
//
// Inputs that cannot seek. Stored data is read forward as it comes; going
// back is possible only within what is held in memory. A Shorten stream
// keeps the bytes from its latest checkpoint on in memory, so seeks back to
// that checkpoint work. The true count of such an input holds the rest of
// it in memory (it must be read to be counted, and kept to be read).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "engine/byte_stream.h"
#include "engine/shorten/decoder.h"
#include "engine/shorten_samples.h"
#include "engine/sphere_header.h"
#include "engine/stored_samples.h"
#include "platform/file_source.h"
#include "sndlift/reader.h"
#include "sndlift/text.h"

namespace sndlift {

const char* codingName(Coding coding) {
    switch (coding) {
        case Coding::MuLaw: return "ulaw";
        case Coding::ALaw: return "alaw";
        case Coding::Linear: break;
    }
    return "pcm";
}

namespace {

constexpr std::int64_t kCheckpointFrames = 1 << 15;
// Checkpoints are thinned out (every other one dropped, the spacing
// doubled) when they would take more memory than this.
constexpr std::size_t kCheckpointMemory = std::size_t{32} << 20;
// Frames converted at a time where the format is wider than the stored sample.
constexpr std::size_t kScratchBytes = std::size_t{1} << 16;

std::size_t checkpointBytes(const shorten::Decoder::Checkpoint& cp) {
    return sizeof cp + 4 * (cp.sampleValues.size() + cp.meanValues.size() + cp.meanHeads.size() + cp.meanSums.size());
}

}  // namespace

struct Reader::Impl {
    std::string name;
    ByteStream in;
    Facts facts;
    std::vector<std::string> warnings;
    std::int64_t dataStart = 0;
    std::int64_t next = 0;     // frame `read` delivers next
    std::int64_t known = -1;   // the true frame count, once known
    // A failure met after frames of the same call were delivered; thrown by
    // the next call.
    std::optional<Error> pendingError;

    // Stored data.
    std::size_t frameBytes = 0;   // stored bytes of one frame
    std::optional<StoredLayout> layout;
    std::vector<unsigned char> scratch;

    // Shorten data.
    struct Shorten {
        // Declared, so that std::optional<Shorten> sees a default constructor
        // while Impl is still being defined (clang judges it there).
        Shorten() {}
        std::unique_ptr<shorten::Decoder> decoder;
        std::int64_t groupStart = 0;  // frame of the current group's first position
        std::uint32_t groupLength = 0;
        std::uint32_t groupUsed = 0;  // positions of the current group delivered
        bool atEnd = false;
        bool countChecked = false;  // the end was reached once: the count was held against the header's
        std::vector<shorten::Decoder::Checkpoint> checkpoints;
        std::int64_t spacing = kCheckpointFrames;
        std::size_t checkpointMemory = 0;
        bool holdCheckpointBytes = false;  // counting: keep the bytes of the latest checkpoint
        std::optional<Error> failure;  // the stream's header does not fit the file's: every call fails so
    };
    std::optional<Shorten> sh;

    Impl(Source source, std::string n) : name(std::move(n)), in(std::move(source)) {}

    // Every error of the Reader names its file. The lines about the data
    // that the decoder and the sample-type rules give do not, so they are
    // given the name ahead: "NAME: line".
    std::string named(const std::string& line) const { return name + ": " + line; }
    std::string lineOf(const Error& e) const {
        return dynamic_cast<const shorten::StreamError*>(&e) ? named(e.what()) : e.what();
    }
    template <typename Call>
    decltype(auto) naming(Call call) {
        try {
            return call();
        } catch (const shorten::StreamError& e) {
            throw Error(named(e.what()));
        }
    }

    void readHeader();
    std::size_t readStored(void* buffer, std::size_t frames, SampleFormat format);
    void seekStored(std::int64_t frame);
    std::int64_t countStored();

    Shorten& startShorten(std::optional<SampleFormat> format = std::nullopt);
    bool nextGroup(Shorten& s);
    void restoreBefore(Shorten& s, std::int64_t frame);
    std::size_t readShorten(void* buffer, std::size_t frames, SampleFormat format);
    void seekShorten(std::int64_t frame);
    std::int64_t countShorten();

    Error readFailure() const { return Error("Unable to read the samples of " + name, in.systemError()); }
};

void Reader::Impl::readHeader() {
    // The header is held in memory while it is read, so that an input that
    // cannot seek is not read past the start of its data.
    in.retain(true);
    std::string bytes(kHeaderProbeBytes, '\0');
    bytes.resize(in.read(bytes.data(), bytes.size()));
    if (in.failed()) throw Error("Unable to read input file " + name, in.systemError());
    const std::optional<std::int64_t> length = parseHeaderLength(bytes);
    if (!length) throw Error(name + " is not a NIST SPHERE file");
    const std::int64_t hdrlen = *length;
    if (hdrlen > 1024) {
        const std::int64_t size = in.size();
        if (size >= 0 && size < hdrlen + 4) throw Error(headerReadFailedMessage(hdrlen, name));
        // In pieces, so that memory follows the bytes that really come.
        try {
            const std::size_t want = static_cast<std::size_t>(hdrlen) + 4;
            while (bytes.size() < want) {
                const std::size_t have = bytes.size();
                bytes.resize(std::min(want, have + (std::size_t{1} << 20)));
                const std::size_t got = in.read(bytes.data() + have, bytes.size() - have);
                bytes.resize(have + got);
                if (got == 0) break;
            }
        } catch (const std::bad_alloc&) {
            throw Error(headerMemoryMessage(hdrlen, name));
        }
    }
    if (in.failed()) throw Error("Unable to read input file " + name, in.systemError());
    HeaderResult header = parseSphereHeader(bytes, in.size(), name);
    if (header.status == HeaderStatus::NotSphere) throw Error(name + " is not a NIST SPHERE file");
    if (header.status == HeaderStatus::Unusable)
        throw Error(header.message.empty() ? "Incomplete/unusable sphere header in " + name : header.message);
    facts = std::move(header.facts);
    warnings = std::move(header.warnings);
    dataStart = facts.headerBytes;
    in.seek(dataStart);
    in.retain(false);
    frameBytes = static_cast<std::size_t>(facts.channels) * static_cast<std::size_t>(facts.sampleBytes);
    if (!facts.shorten && in.size() >= 0) known = facts.sampleCount;
}

// --- Stored data ------------------------------------------------------------

std::size_t Reader::Impl::readStored(void* buffer, std::size_t frames, SampleFormat format) {
    if (!layout) layout = storedLayout(facts, name);
    if (known >= 0) frames = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(frames),
                                                                            std::max<std::int64_t>(known - next, 0)));
    const std::size_t channels = static_cast<std::size_t>(facts.channels);
    const std::size_t outFrame = channels * bytesPerSample(format, facts);
    auto* out = static_cast<unsigned char*>(buffer);
    // Where the format's sample is as wide as the stored one, the bytes are
    // read into the caller's buffer and converted in place.
    const bool inPlace = outFrame == frameBytes;
    if (!inPlace && scratch.empty()) scratch.resize(std::max(kScratchBytes, frameBytes));
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t n = inPlace ? frames - done : std::min(frames - done, scratch.size() / frameBytes);
        unsigned char* raw = inPlace ? out + done * outFrame : scratch.data();
        const std::size_t got = in.read(raw, n * frameBytes);
        const std::size_t whole = got / frameBytes;
        decodeStored(*layout, raw, whole * channels, format, out + done * outFrame);
        done += whole;
        if (whole < n) {
            // The end of the data; a frame it cuts short is no frame.
            known = next + static_cast<std::int64_t>(done);
            if (in.failed()) {
                const Error failure = readFailure();
                if (done == 0) throw failure;
                pendingError = failure;
            }
            break;
        }
    }
    next += static_cast<std::int64_t>(done);
    return done;
}

void Reader::Impl::seekStored(std::int64_t frame) {
    if (known < 0 && in.canSeek()) countStored();  // the end must be known to stop there
    std::int64_t target = std::max<std::int64_t>(frame, 0);
    if (known >= 0) target = std::min(target, known);
    const std::int64_t offset = dataStart + target * static_cast<std::int64_t>(frameBytes);
    const bool back = offset < in.position();
    if (!in.seek(offset)) {
        if (back) throw Error("Unable to seek back in " + name + ": the input cannot seek");
        // Forward past the end of an input that cannot seek.
        known = (in.position() - dataStart) / static_cast<std::int64_t>(frameBytes);
        target = known;
        in.seek(dataStart + target * static_cast<std::int64_t>(frameBytes));
    }
    next = target;
}

std::int64_t Reader::Impl::countStored() {
    if (known >= 0) return known;
    const std::int64_t at = in.position();
    std::int64_t end = 0;
    if (in.canSeek()) {
        // A source that seeks but cannot tell its size: read to its end.
        std::vector<unsigned char> sink(kScratchBytes);
        while (in.read(sink.data(), sink.size()) > 0) {
        }
        end = in.position();
    } else {
        in.holdRest();
        end = in.size();
    }
    in.seek(at);
    known = std::max<std::int64_t>(end - dataStart, 0) / static_cast<std::int64_t>(frameBytes);
    return known;
}

// --- Shorten data -----------------------------------------------------------

// Starts the stream: its header, the skip bytes, the first checkpoint. The
// header is checked against the file's and, for `format`, whether its
// values can be delivered in it, before the skip bytes are read.
Reader::Impl::Shorten& Reader::Impl::startShorten(std::optional<SampleFormat> format) {
    if (!sh) {
        sh.emplace();
        if (!in.canSeek()) in.retain(true);  // from the start of the stream on
        sh->decoder = std::make_unique<shorten::Decoder>(
            [this](void* buffer, std::size_t bytes) { return static_cast<std::ptrdiff_t>(in.read(buffer, bytes)); });
        try {
            const shorten::StreamHeader& h = sh->decoder->readHeader();
            if (h.channelCount != static_cast<std::uint32_t>(facts.channels)) {
                char line[120];
                std::snprintf(line, sizeof line, "Shorten stream holds %u channels where the header gives %d",
                              h.channelCount, facts.channels);
                throw Error(line);
            }
        } catch (const Error& e) {
            sh->failure = in.failed() ? readFailure() : Error(named(e.what()));  // the decoder's line, or the channels'
        }
    }
    Shorten& s = *sh;
    if (s.failure) throw *s.failure;
    // A type beyond the known ones is reported with the skip bytes.
    const unsigned type = s.decoder->header().sampleType;
    if (format && type <= 8 && shortenMapping(type, facts, *format) == ShortenMapping::None)
        throw Error(named(shortenRefusal(type, facts, *format)));
    if (s.checkpoints.empty()) {
        s.decoder->readSkipBytes();
        s.checkpoints.push_back(s.decoder->checkpoint());
        s.checkpointMemory = checkpointBytes(s.checkpoints.back());
    }
    return s;
}

// The next group into the current one; false at the end of the stream.
bool Reader::Impl::nextGroup(Shorten& s) {
    const std::int64_t at = s.groupStart + s.groupLength;
    if (at >= s.checkpoints.back().frames + s.spacing) {
        s.checkpoints.push_back(s.decoder->checkpoint());
        s.checkpointMemory += checkpointBytes(s.checkpoints.back());
        if (s.checkpointMemory > kCheckpointMemory && s.checkpoints.size() > 2) {
            // Every other one goes; the first (the start) and the latest stay.
            std::vector<shorten::Decoder::Checkpoint> kept;
            s.checkpointMemory = 0;
            for (std::size_t i = 0; i < s.checkpoints.size(); ++i) {
                if (i % 2 == 0 || i + 1 == s.checkpoints.size()) {
                    s.checkpointMemory += checkpointBytes(s.checkpoints[i]);
                    kept.push_back(std::move(s.checkpoints[i]));
                }
            }
            s.checkpoints = std::move(kept);
            s.spacing *= 2;
        }
        if (!in.canSeek() && !s.holdCheckpointBytes) in.keepFrom(dataStart + static_cast<std::int64_t>(
                                                                               s.checkpoints.back().at.byteOffset));
    }
    s.groupStart = at;
    s.groupLength = 0;
    s.groupUsed = 0;
    if (s.atEnd) return false;
    if (!s.decoder->nextGroup()) {
        s.atEnd = true;
        known = s.decoder->framesDecoded();
        if (!s.countChecked && known != facts.headerSampleCount)
            warnings.push_back(shortenCountWarning(known, facts.headerSampleCount, name));
        s.countChecked = true;
        return false;
    }
    s.groupLength = s.decoder->groupLength();
    return true;
}

// Back to the latest checkpoint at or before `frame`.
void Reader::Impl::restoreBefore(Shorten& s, std::int64_t frame) {
    auto it = std::upper_bound(s.checkpoints.begin(), s.checkpoints.end(), frame,
                               [](std::int64_t f, const shorten::Decoder::Checkpoint& cp) { return f < cp.frames; });
    const shorten::Decoder::Checkpoint& cp = *std::prev(it);  // the first is at frame 0
    if (!in.seek(dataStart + static_cast<std::int64_t>(cp.at.byteOffset)))
        throw Error("Unable to seek back in " + name + ": the input cannot seek");
    s.decoder->restore(cp);
    s.groupStart = cp.frames;
    s.groupLength = 0;
    s.groupUsed = 0;
    s.atEnd = false;
}

std::size_t Reader::Impl::readShorten(void* buffer, std::size_t frames, SampleFormat format) {
    Shorten& s = startShorten(format);
    const unsigned type = s.decoder->header().sampleType;
    const ShortenMapping mapping = shortenMapping(type, facts, format);
    if (mapping == ShortenMapping::None) throw Error(named(shortenRefusal(type, facts, format)));
    const std::size_t outFrame = static_cast<std::size_t>(facts.channels) * bytesPerSample(format, facts);
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    try {
        while (done < frames) {
            if (s.groupUsed == s.groupLength && !nextGroup(s)) break;
            const std::size_t k = std::min<std::size_t>(frames - done, s.groupLength - s.groupUsed);
            shortenToFormat(mapping, s.decoder->rows(), facts.channels, s.groupUsed, k, format, out + done * outFrame);
            s.groupUsed += static_cast<std::uint32_t>(k);
            done += k;
        }
    } catch (const Error& e) {
        // A stream cut short by a failed read is that failure, not damage.
        const Error failure = in.failed() ? readFailure() : Error(lineOf(e));
        if (done == 0) throw failure;
        pendingError = failure;
    }
    next = s.groupStart + s.groupUsed;
    return done;
}

void Reader::Impl::seekShorten(std::int64_t frame) {
    Shorten& s = startShorten();
    std::int64_t target = std::max<std::int64_t>(frame, 0);
    if (known >= 0) target = std::min(target, known);
    if (target < s.groupStart) restoreBefore(s, target);
    while (target > s.groupStart + s.groupLength) {
        if (!nextGroup(s)) {
            target = std::min(target, s.groupStart);
            break;
        }
    }
    s.groupUsed = static_cast<std::uint32_t>(target - s.groupStart);
    next = target;
}

std::int64_t Reader::Impl::countShorten() {
    if (known >= 0) return known;
    Shorten& s = startShorten();
    const std::int64_t at = next;
    // The bytes from the latest checkpoint on stay in memory while the rest
    // is decoded (inputs that cannot seek), so that the position can be
    // taken up again.
    s.holdCheckpointBytes = true;
    try {
        while (nextGroup(s)) {
        }
    } catch (...) {
        s.holdCheckpointBytes = false;
        throw;
    }
    s.holdCheckpointBytes = false;
    seekShorten(at);
    return known;
}

// --- The public face --------------------------------------------------------

Error::Error(const std::string& text, int systemError)
    : std::runtime_error(escapeControls(text)), systemError_(systemError) {}
Error::Error(const char* text) : Error(std::string(text)) {}

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Reader Reader::openSource(Source source, const std::string& name) {
    if (!source.read) throw Error("Unable to open input file " + name);
    auto impl = std::make_unique<Impl>(std::move(source), name);
    impl->readHeader();
    return Reader(std::move(impl));
}

Reader Reader::openFd(int fd, const std::string& name) { return openSource(platform::fdSource(fd), name); }

Reader Reader::openPath(const std::string& path) { return openSource(platform::pathSource(path), path); }

const Facts& Reader::facts() const { return impl_->facts; }
const std::string& Reader::name() const { return impl_->name; }
const std::vector<std::string>& Reader::warnings() const { return impl_->warnings; }
std::int64_t Reader::tell() const { return impl_->next; }

std::size_t Reader::read(void* buffer, std::size_t frames, SampleFormat format) {
    Impl& r = *impl_;
    if (r.pendingError) {
        const Error failure = *r.pendingError;
        r.pendingError.reset();
        throw failure;
    }
    return r.naming([&] {
        return r.facts.shorten ? r.readShorten(buffer, frames, format) : r.readStored(buffer, frames, format);
    });
}

void Reader::seek(std::int64_t frame) {
    Impl& r = *impl_;
    r.pendingError.reset();
    r.naming([&] {
        if (r.facts.shorten)
            r.seekShorten(frame);
        else
            r.seekStored(frame);
    });
}

std::int64_t Reader::frameCount() {
    Impl& r = *impl_;
    return r.naming([&] { return r.facts.shorten ? r.countShorten() : r.countStored(); });
}

}  // namespace sndlift
