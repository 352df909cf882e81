#include "flac_writer.h"

#include <FLAC/stream_encoder.h>

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace sndcat {

std::string flacRefusal(const FlacFormat& format) {
    if (format.channels < 1 || format.channels > 8)
        return "FLAC holds 1 to 8 channels, not " + std::to_string(format.channels);
    if (format.sampleRate < 1 || format.sampleRate > 1048575)
        return "FLAC holds sample rates up to 1048575 Hz, not " + std::to_string(format.sampleRate);
    if (format.bitsPerSample < 4 || format.bitsPerSample > 32)
        return "FLAC holds samples of 4 to 32 bits, not " + std::to_string(format.bitsPerSample);
    return {};
}

struct FlacWriter::Impl {
    FLAC__StreamEncoder* encoder = nullptr;
    int fd = -1;
    std::int64_t position = 0;
    std::string ioError;  // the first failed write or seek, for the message
    bool finished = false;

    // Owned here, so that a constructor that throws after creating the
    // encoder still frees it. An encoder abandoned on the way flushes what
    // it holds into its file; the driver discards that file.
    ~Impl() {
        if (encoder) FLAC__stream_encoder_delete(encoder);
    }

    std::string failure(const char* what) const {
        if (!ioError.empty()) return ioError;
        return std::string(what) + ": " + FLAC__stream_encoder_get_resolved_state_string(encoder);
    }
};

namespace {

FLAC__StreamEncoderWriteStatus onWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                       uint32_t, uint32_t, void* client) {
    auto* impl = static_cast<FlacWriter::Impl*>(client);
    if (!pio::writeAll(impl->fd, buffer, bytes)) {
        if (impl->ioError.empty()) impl->ioError = pio::lastError();
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    impl->position += static_cast<std::int64_t>(bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus onSeek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
    auto* impl = static_cast<FlacWriter::Impl*>(client);
    if (!pio::seekTo(impl->fd, static_cast<std::int64_t>(offset))) {
        if (impl->ioError.empty()) impl->ioError = pio::lastError();
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    impl->position = static_cast<std::int64_t>(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus onTell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
    *offset = static_cast<FLAC__uint64>(static_cast<FlacWriter::Impl*>(client)->position);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

}  // namespace

FlacWriter::FlacWriter(int fd, const FlacFormat& format) : impl_(std::make_unique<Impl>()) {
    if (std::string why = flacRefusal(format); !why.empty()) throw std::runtime_error(why);
    impl_->fd = fd;
    impl_->encoder = FLAC__stream_encoder_new();
    if (!impl_->encoder) throw std::runtime_error("not enough memory for the FLAC encoder");
    FLAC__StreamEncoder* enc = impl_->encoder;
    // Rates above 655350 Hz and samples wider than 24 bits are outside the
    // FLAC subset that streaming decoders must support; libFLAC writes them
    // only when told the stream need not keep to it.
    const bool subset = format.sampleRate <= 655350 && format.bitsPerSample <= 24;
    // libFLAC computes the MD5 signature of the samples unless told not to.
    bool ok = FLAC__stream_encoder_set_channels(enc, format.channels) &&
              FLAC__stream_encoder_set_bits_per_sample(enc, format.bitsPerSample) &&
              FLAC__stream_encoder_set_sample_rate(enc, format.sampleRate) &&
              FLAC__stream_encoder_set_compression_level(enc, static_cast<uint32_t>(format.level)) &&
              FLAC__stream_encoder_set_streamable_subset(enc, subset) &&
              FLAC__stream_encoder_set_total_samples_estimate(enc, format.frames);
    if (!ok) throw std::runtime_error("the FLAC encoder refused its settings");
    const FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_stream(enc, onWrite, onSeek, onTell, nullptr, impl_.get());
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) throw std::runtime_error(impl_->failure("FLAC encoder"));
        throw std::runtime_error(std::string("FLAC encoder: ") + FLAC__StreamEncoderInitStatusString[status]);
    }
}

FlacWriter::~FlacWriter() = default;

void FlacWriter::write(const std::int32_t* samples, std::size_t frames) {
    // libFLAC takes at most 2^32 - 1 frames per call; blocks are far smaller.
    if (!FLAC__stream_encoder_process_interleaved(impl_->encoder, samples, static_cast<uint32_t>(frames)))
        throw std::runtime_error(impl_->failure("FLAC encoder"));
}

void FlacWriter::finish() {
    const bool ok = FLAC__stream_encoder_finish(impl_->encoder);
    if (!ok) throw std::runtime_error(impl_->failure("FLAC encoder"));
}

}  // namespace sndcat
