// What the engine's errors carry: a line that names the file (a line about
// a Shorten stream's content with the name put before it), and the errno of
// a failure of the operating system, so that a caller can raise its own
// kind of error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "shorten_encoder.h"
#include "sndlift/reader.h"
#include "test_support.h"

namespace {

using sndlift::Reader;

struct Caught {
    std::string line;
    int systemError = -1;
};

// The error of opening `open()` and reading all of it as 16-bit samples.
Caught failureOf(const std::function<Reader()>& open) {
    try {
        Reader r = open();
        std::vector<std::int16_t> buffer(4096 * static_cast<std::size_t>(r.facts().channels));
        while (r.read(buffer.data(), 4096, sndlift::SampleFormat::Int16) > 0) {
        }
    } catch (const sndlift::Error& e) {
        return {e.what(), e.systemError()};
    }
    ADD_FAILURE() << "no error";
    return {};
}

Reader fromMemory(const std::string& bytes) {
    auto at = std::make_shared<std::size_t>(0);
    sndlift::Source s;
    s.read = [bytes, at](void* to, std::size_t n) -> std::ptrdiff_t {
        const std::size_t k = std::min(n, bytes.size() - *at);
        std::memcpy(to, bytes.data() + *at, k);
        *at += k;
        return static_cast<std::ptrdiff_t>(k);
    };
    return Reader::openSource(s, "mem.sph");
}

TEST(EngineErrors, NameTheFileAndCarryTheSystemsErrno) {
    POSIX_HOST_ONLY("errno values of POSIX paths");
    ts::TempDir dir;
    ts::writeFile(dir / "text.sph", std::string(2000, 'x'));
    ts::ShortenParams p;
    std::string stream = ts::shortenEncode(p, {std::vector<int32_t>(600, 5)});
    stream.resize(stream.size() / 2);  // cut short: the decoder's line
    const std::string cut = ts::shortenSphere(stream, 1, 600, 8000, "pcm", 2);
    ts::ShortenParams two = p;
    two.channels = 2;
    const std::vector<int32_t> ten(10, 1);
    const std::string channels = ts::shortenSphere(ts::shortenEncode(two, {ten, ten}), 1, 10, 8000, "pcm", 2);
    sndlift::Source failing;
    failing.read = [](void*, std::size_t) -> std::ptrdiff_t {
        errno = EIO;
        return -1;
    };
    const struct {
        const char* what;
        std::function<Reader()> open;
        Caught expected;
    } cases[] = {
        {"missing", [&] { return Reader::openPath(dir / "nosuch.sph"); },
         {"Unable to open input file " + dir / "nosuch.sph", ENOENT}},
        {"a directory", [&] { return Reader::openPath(dir.path()); },
         {"Unable to open input file " + dir.path(), EISDIR}},
        {"a source that fails", [&] { return Reader::openSource(failing, "src"); },
         {"Unable to read input file src", EIO}},
        {"not SPHERE", [&] { return Reader::openPath(dir / "text.sph"); },
         {dir / "text.sph is not a NIST SPHERE file", 0}},
        {"a stream cut short", [&] { return fromMemory(cut); }, {"mem.sph: premature EOF on compressed stream", 0}},
        {"a stream of other channels than the header's", [&] { return fromMemory(channels); },
         {"mem.sph: Shorten stream holds 2 channels where the header gives 1", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Caught got = failureOf(c.open);
        EXPECT_EQ(got.line, c.expected.line);
        EXPECT_EQ(got.systemError, c.expected.systemError);
    }
}

}  // namespace
