// The FLAC writer of a build without libFLAC (the Windows cross build, for
// which no libFLAC is at hand): every FLAC format is refused with the
// reason, and the other outputs of sndlift-cat work as in any build.
#include "flac_writer.h"

namespace sndcat {

namespace {
const char* const kNoFlac = "FLAC output is not available in this build of sndlift-cat (built without libFLAC)";
}

std::string flacRefusal(const FlacFormat&) { return kNoFlac; }

struct FlacWriter::Impl {};

FlacWriter::FlacWriter(int, const FlacFormat&) { throw std::runtime_error(kNoFlac); }
FlacWriter::~FlacWriter() = default;
void FlacWriter::write(const std::int32_t*, std::size_t) { throw std::runtime_error(kNoFlac); }
void FlacWriter::finish() { throw std::runtime_error(kNoFlac); }

}  // namespace sndcat
