// Opening the current input, creating and completing outputs, the guard
// that keeps an output from being written over an input, and the plain copy
// of a file that is not a SPHERE file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/format_line.h"
#include "run_tally.h"
#include "sndlift.h"

namespace {

std::string outputName(const std::string& outpath) { return outpath.substr(rs.outNameAt); }

}  // namespace

std::FILE* openInput(const std::string& path) {
    int error = 0;
    InputAhead& a = rs.ahead;
    // A buffer grown for a long header is not kept for the files after it.
    if (a.bytes.size() != kInputAheadBytes + 64) std::vector<unsigned char>(kInputAheadBytes + 64).swap(a.bytes);
    a.at = a.end = 0;
    a.atEnd = false;
    std::FILE* fp = openInputAt(rs.inDir, path.substr(rs.inNameAt), rs.inFollowLink, error, &rs.inSize);
    if (fp) {
        // One input is open at a time; what its stream reads (behind the
        // bytes read ahead) goes through this buffer.
        static char inBuffer[1 << 16];
        std::setvbuf(fp, inBuffer, _IOFBF, sizeof inBuffer);
    } else {
        // A file a walk listed that is gone since (a concurrent run in
        // place renamed it) is passed over as if it had not been listed.
        const bool goneSinceListed = error == ENOENT && rs.inDir != kWorkingDirectory;
        // A missing file or a directory needs no further reason.
        if (goneSinceListed) {
            // nothing to tell
        } else if (error == ENOENT || error == EISDIR) {
            printOut("Unable to open input file %s\n", path.c_str());
        } else {
            printOut("Unable to open input file %s: %s\n", path.c_str(), std::strerror(error));
        }
        errno = error;
    }
    return fp;
}

unsigned char* aheadStart() {
    // At an address that is a multiple of 64, as is the file offset 0 of
    // the first byte, a placement the kernel copies to fastest.
    unsigned char* p = rs.ahead.bytes.data();
    return p + ((64 - reinterpret_cast<std::uintptr_t>(p) % 64) % 64);
}

void readAhead(size_t want) {
    InputAhead& a = rs.ahead;
    const int fd = fileno(rs.fpin);
    while (a.end < want && !a.atEnd) {
        if (a.end == a.bytes.size() - 64) {
            // Full: grown towards `want`, at most doubled, so that a length
            // claimed for a short input costs no more than the input.
            const size_t room = std::max(std::min(2 * a.end, want), a.end + 1);
            std::vector<unsigned char> grown(room + 64);
            const size_t shift = (64 - reinterpret_cast<std::uintptr_t>(grown.data()) % 64) % 64;
            std::memcpy(grown.data() + shift, aheadStart(), a.end);
            a.bytes.swap(grown);
        }
        const size_t room = a.bytes.size() - 64 - a.end;
        const std::ptrdiff_t n = pio::readSome(fd, aheadStart() + a.end, room);
        if (n <= 0) {
            a.atEnd = true;  // a read error ends the input as its end does
            break;
        }
        a.end += static_cast<size_t>(n);
        // A regular file read short up to its size has nothing more: no
        // read is spent to hear that again.
        if (static_cast<size_t>(n) < room && rs.inSize >= 0 && a.end >= static_cast<unsigned long long>(rs.inSize))
            a.atEnd = true;
    }
}

unsigned char* takeAhead(size_t n, size_t& got) {
    InputAhead& a = rs.ahead;
    const size_t held = a.end - a.at;
    if (held < n && !a.atEnd) return nullptr;
    unsigned char* p = aheadStart() + a.at;
    got = std::min(n, held);
    a.at += got;
    return p;
}

size_t readInput(void* into, size_t n) {
    InputAhead& a = rs.ahead;
    size_t got = std::min(n, a.end - a.at);
    if (got) std::memcpy(into, aheadStart() + a.at, got);
    a.at += got;
    if (got < n && !a.atEnd) got += std::fread(static_cast<unsigned char*>(into) + got, 1, n - got, rs.fpin);
    return got;
}

long long inputOffset() { return rs.inSize >= 0 ? static_cast<long long>(rs.ahead.at) : -1; }

bool outputRefused(const std::string& inpath, const std::string& outpath) {
    const std::string name = outputName(outpath);
    if (rs.namesMadeInOutDir && !rs.namesMadeInOutDir->count(name)) {
        // A name this run has not used in a directory it made: nothing is
        // there. Should something appear meanwhile, it is kept (see createOutput).
        rs.outputAbsent = true;
        return false;
    }
    settleOutputs();
    FileStamp out;
    if (!fileStampAt(rs.outDir, name, out, &rs.outputAbsent)) return false;
    FileId in;
    runTally.currentRefused = true;  // unless it turns out otherwise below
    if (rs.fpin && fileIdOf(rs.fpin, in) && in == out.id) {
        printOut("Refusing to write %s: it is the input file itself\n", outpath.c_str());
        return true;
    }
    if (rs.written.contains(out)) {
        printOut("Refusing to write %s from %s: this run has already written it\n", outpath.c_str(),
                    inpath.c_str());
        return true;
    }
    if (fileStartsWith(rs.outDir, name, "NIST_1A")) {
        printOut("Refusing to write %s from %s: it is a SPHERE file\n", outpath.c_str(), inpath.c_str());
        return true;
    }
    runTally.currentRefused = false;
    return false;
}

std::string createOutput(const std::string& outpath, FileMode bits) {
    int error = 0;
    FileMode mode = kNewFileMode;
    if (rs.fpin) fileModeOf(rs.fpin, mode);
    const bool absent = rs.outputAbsent;
    rs.outputAbsent = false;
    const bool inMadeDirectory = absent && rs.namesMadeInOutDir;
    if (!inMadeDirectory) settleOutputs();
    if (!beginOutput(rs.outDir, outputName(outpath), rs.pending, error, absent,
                     inMadeDirectory ? takeSpareOutput(rs.outDir) : -1, mode & bits))
        return sndlift::formatLine("Unable to open %s as output", outpath.c_str());
    rs.pending.keepExisting = inMadeDirectory;
    rs.fpout = rs.pending.fp;
    return "";
}

bool completeOutput(PendingOutput& out, FileStamp& written, int& error) {
    if (commitOutput(out, written, error)) return true;
    if (error != EEXIST || !out.keepExisting) return false;
    // Not the input (inputs lie outside the directories this run makes),
    // nor one of this run's outputs (its name was not used there).
    if (fileStartsWith(out.dir, out.finalName, "NIST_1A")) {
        discardOutput(out);
        error = EEXIST;
        return false;
    }
    out.keepExisting = false;
    return commitOutput(out, written, error);
}

std::string finishOutput(const std::string& outpath, bool failureEndsRun) {
    int error = 0;
    FileStamp id;
    rs.fpout = nullptr;
    if (runTally.countBytes)
        if (const long long size = streamPosition(rs.pending.fp); size > 0) runTally.bytes += size;
    settleOutputs();
    // Nothing can be under the name, nor be looked up there before the run
    // settles; with -v the outcome is printed at once.
    if (rs.pending.keepExisting && rs.pending.kind == PendingOutput::Unnamed && !rs.verbose &&
        deferCommit(outpath, outputName(outpath), failureEndsRun))
        return "";
    if (!completeOutput(rs.pending, id, error))
        return sndlift::formatLine("Unable to complete %s: %s", outpath.c_str(), std::strerror(error));
    rs.written.add(id, rs.outputLevel);
    if (rs.namesMadeInOutDir) rs.namesMadeInOutDir->insert(outputName(outpath));
    return "";
}

int CopyFile(const std::string& outpath, const std::string& inpath) {
    if (outputRefused(inpath, outpath)) return 1;
    if (const std::string why = createOutput(outpath, 0777); !why.empty()) {
        printOut("%s\n", why.c_str());
        return 1;
    }
    // Unbuffered, so that every write reports what really reached the file.
    std::setvbuf(rs.fpout, nullptr, _IONBF, 0);
    long long totalRead = 0, totalWritten = 0;
    for (;;) {
        size_t got = 0;
        const unsigned char* block = takeAhead(kWorkBufferSize, got);
        if (!block) {
            got = readInput(rs.inpbuf.data(), kWorkBufferSize);
            block = rs.inpbuf.data();
        }
        if (got == 0) break;
        const size_t put = std::fwrite(block, 1, got, rs.fpout);
        totalRead += static_cast<long long>(got);
        totalWritten += static_cast<long long>(put);
        if (put < got) {
            printOut("File-write error on %s: %lld read, %lld written\n", outpath.c_str(), totalRead, totalWritten);
            discardOutput(rs.pending);
            rs.fpout = nullptr;
            return 1;
        }
    }
    if (const std::string why = finishOutput(outpath, false); !why.empty()) {
        printOut("%s\n", why.c_str());
        return 1;
    }
    return 0;
}
