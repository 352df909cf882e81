// Fuzz target: the SPHERE header reader on arbitrary bytes.
//
// The input is written to a file and classified. Beyond the sanitizers, the
// reader's contract is checked: a SPHERE result leaves positive fields whose
// data size stays within 2^60 bytes and the stream at the header length; a plain
// result leaves the stream at the start; the work buffer never shrinks.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "sndlift.h"

namespace {

// The header length as the first line after "NIST_1A" states it, or -1.
long long statedHeaderLength(const uint8_t* data, size_t size) {
    if (size < 1028) return -1;
    std::string text(reinterpret_cast<const char*>(data) + 8, 1020);
    const char* p = text.c_str();
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    return end == p ? -1 : v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enterWorkDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::writeInput("h.sph", data, size);
    const Options opt = fuzz::inPlaceOptions();
    WorkBuffers& buffers = fuzz::sharedBuffers();
    Run run(opt, buffers);
    FileJob job(run, buffers, InputPlace{});

    int status;
    try {
        status = readSphHeader(job, "h.sph");
    } catch (const FatalExit&) {
        // The reader's only fatal condition is memory it cannot get; a
        // header can never make it ask for more than the file holds.
        fuzz::fail("the header reader ended the run");
    }

    if (buffers.inpbuf.size() < static_cast<size_t>(kWorkBufferSize)) fuzz::fail("input buffer shrank");
    if (status != 1 && status != 0 && status != -1) fuzz::fail("result outside 1, 0, -1");
    if (status != -1 && !job.fpin) fuzz::fail("no input stream after a classification");

    if (status == 0 && inputOffset(job) != 0) fuzz::fail("plain file not handed on from its first byte");
    if (status == 1) {
        const long long hdrlen = statedHeaderLength(data, size);
        if (hdrlen < 0 || std::memcmp(data, "NIST_1A", 7) != 0) fuzz::fail("SPHERE result without a SPHERE start");
        if (hdrlen + 4 > static_cast<long long>(size)) fuzz::fail("SPHERE result for a truncated header");
        if (inputOffset(job) != hdrlen) fuzz::fail("input not at the header length");
        if (job.chancount() <= 0 || job.samprate() <= 0 || job.samptype() <= 0 || job.sampcount() < 0)
            fuzz::fail("SPHERE result with a field that is not positive");
        const long long frame = static_cast<long long>(job.chancount()) * job.samptype();
        if (frame > INT_MAX || job.sampcount() > (1LL << 60) / frame) fuzz::fail("data size beyond 2^60 bytes");
        const long long bytes = frame * job.sampcount();
        const bool ajkg = std::memcmp(data + hdrlen, "ajkg", 4) == 0;
        if (job.doshorten() != ajkg) fuzz::fail("Shorten flag disagrees with the data");
        if (!job.doshorten() && bytes != static_cast<long long>(size) - hdrlen &&
            job.sampcount() != (static_cast<long long>(size) - hdrlen) / (static_cast<long long>(job.chancount()) * job.samptype()))
            fuzz::fail("stored sample count neither the header's nor the file's");
        if (job.dataBytes != static_cast<long long>(size) - hdrlen) fuzz::fail("data size not the file's");
    }
    return 0;
}
