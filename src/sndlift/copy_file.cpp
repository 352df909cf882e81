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
#include "sndlift.h"

namespace {

std::string outputName(const FileJob& job, const std::string& outpath) { return outpath.substr(job.outNameAt); }

}  // namespace

std::FILE* openInput(FileJob& job, const std::string& path) {
    int error = 0;
    InputAhead& a = job.buf.ahead;
    // A buffer grown for a long header is not kept for the files after it.
    if (a.bytes.size() != kInputAheadBytes + 64) std::vector<unsigned char>(kInputAheadBytes + 64).swap(a.bytes);
    a.at = a.end = 0;
    a.atEnd = false;
    const InputPlace& where = job.place;
    std::FILE* fp = openInputAt(where.inDir, path.substr(job.inNameAt), where.inFollowLink, error, &job.inSize);
    if (fp) {
        // What the stream reads (behind the bytes read ahead) goes through
        // the job's buffer.
        std::setvbuf(fp, job.buf.inStream.data(), _IOFBF, job.buf.inStream.size());
    } else {
        // A file a walk listed that is gone since (a concurrent run in
        // place renamed it) is passed over as if it had not been listed.
        const bool goneSinceListed = error == ENOENT && where.inDir != kWorkingDirectory;
        // A missing file or a directory needs no further reason.
        if (goneSinceListed) {
            // nothing to tell
        } else if (error == ENOENT || error == EISDIR) {
            job.printOut("Unable to open input file %s\n", path.c_str());
        } else {
            job.printOut("Unable to open input file %s: %s\n", path.c_str(), std::strerror(error));
        }
        errno = error;
    }
    return fp;
}

unsigned char* aheadStart(FileJob& job) {
    // At an address that is a multiple of 64, as is the file offset 0 of
    // the first byte, a placement the kernel copies to fastest.
    unsigned char* p = job.buf.ahead.bytes.data();
    return p + ((64 - reinterpret_cast<std::uintptr_t>(p) % 64) % 64);
}

void readAhead(FileJob& job, size_t want) {
    InputAhead& a = job.buf.ahead;
    const int fd = fileno(job.fpin);
    while (a.end < want && !a.atEnd) {
        if (a.end == a.bytes.size() - 64) {
            // Full: grown towards `want`, at most doubled, so that a length
            // claimed for a short input costs no more than the input.
            const size_t room = std::max(std::min(2 * a.end, want), a.end + 1);
            std::vector<unsigned char> grown(room + 64);
            const size_t shift = (64 - reinterpret_cast<std::uintptr_t>(grown.data()) % 64) % 64;
            std::memcpy(grown.data() + shift, aheadStart(job), a.end);
            a.bytes.swap(grown);
        }
        const size_t room = a.bytes.size() - 64 - a.end;
        const std::ptrdiff_t n = pio::readSome(fd, aheadStart(job) + a.end, room);
        if (n <= 0) {
            a.atEnd = true;  // a read error ends the input as its end does
            break;
        }
        a.end += static_cast<size_t>(n);
        // A regular file read short up to its size has nothing more: no
        // read is spent to hear that again.
        if (static_cast<size_t>(n) < room && job.inSize >= 0 && a.end >= static_cast<unsigned long long>(job.inSize))
            a.atEnd = true;
    }
}

unsigned char* takeAhead(FileJob& job, size_t n, size_t& got) {
    InputAhead& a = job.buf.ahead;
    const size_t held = a.end - a.at;
    if (held < n && !a.atEnd) return nullptr;
    unsigned char* p = aheadStart(job) + a.at;
    got = std::min(n, held);
    a.at += got;
    return p;
}

size_t readInput(FileJob& job, void* into, size_t n) {
    InputAhead& a = job.buf.ahead;
    size_t got = std::min(n, a.end - a.at);
    if (got) std::memcpy(into, aheadStart(job) + a.at, got);
    a.at += got;
    if (got < n && !a.atEnd) got += std::fread(static_cast<unsigned char*>(into) + got, 1, n - got, job.fpin);
    return got;
}

long long inputOffset(const FileJob& job) { return job.inSize >= 0 ? static_cast<long long>(job.buf.ahead.at) : -1; }

Refusal refusalOf(FileJob& job, const std::string& outpath) {
    const std::string name = outputName(job, outpath);
    const InputPlace& where = job.place;
    // Ahead of its turn, the job looks at the file system only, and its
    // turn looks again with what the run knows.
    const bool inTurn = !job.held;
    if (inTurn && where.namesMadeInOutDir && !where.namesMadeInOutDir->count(name)) {
        // A name this run has not used in a directory it made: nothing is
        // there. Should something appear meanwhile, it is kept (see createOutput).
        job.outputAbsent = true;
        return Refusal::None;
    }
    job.settleOutputs();
    FileStamp out;
    if (!fileStampAt(where.outDir, name, out, &job.outputAbsent)) return Refusal::None;
    FileId in;
    if (job.fpin && fileIdOf(job.fpin, in) && in == out.id) return Refusal::InputItself;
    if (inTurn && job.run.written.contains(out)) return Refusal::WrittenByThisRun;
    if (fileStartsWith(where.outDir, name, "NIST_1A")) return Refusal::SphereFile;
    return Refusal::None;
}

bool outputRefused(FileJob& job, const std::string& inpath, const std::string& outpath) {
    const Refusal refusal = refusalOf(job, outpath);
    if (job.held) job.hold({HeldTurn::Kind::RefuseCheck, inpath, outpath, {}, static_cast<int>(refusal)});
    job.refused = refusal != Refusal::None;
    switch (refusal) {
        case Refusal::None: return false;
        case Refusal::InputItself:
            job.printOut("Refusing to write %s: it is the input file itself\n", outpath.c_str());
            break;
        case Refusal::WrittenByThisRun:
            job.printOut("Refusing to write %s from %s: this run has already written it\n", outpath.c_str(),
                         inpath.c_str());
            break;
        case Refusal::SphereFile:
            job.printOut("Refusing to write %s from %s: it is a SPHERE file\n", outpath.c_str(), inpath.c_str());
            break;
    }
    return true;
}

std::string createOutput(FileJob& job, const std::string& outpath, FileMode bits) {
    int error = 0;
    FileMode mode = kNewFileMode;
    if (job.fpin) fileModeOf(job.fpin, mode);
    const bool absent = job.outputAbsent;
    job.outputAbsent = false;
    const InputPlace& where = job.place;
    const bool inMadeDirectory = absent && where.namesMadeInOutDir;
    if (!inMadeDirectory) job.settleOutputs();
    // Spares are the run's thread's; ahead of its turn only an unnamed file
    // will do (see beginOutput).
    const int spare = inMadeDirectory && !job.held ? takeSpareOutput(job.run, where.outDir) : -1;
    if (!beginOutput(where.outDir, outputName(job, outpath), job.pending, error, absent, spare, mode & bits,
                     job.held != nullptr)) {
        if (job.held && error == EAGAIN) throw InItsTurn{};
        return sndlift::formatLine("Unable to open %s as output", outpath.c_str());
    }
    job.pending.keepExisting = inMadeDirectory;
    job.fpout = job.pending.fp;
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

std::string finishOutput(FileJob& job, const std::string& outpath, bool failureEndsRun) {
    int error = 0;
    FileStamp id;
    job.fpout = nullptr;
    // The output's length, where the writer did not tell it.
    const auto outputBytes = [&job] { return job.outputSize >= 0 ? job.outputSize : streamPosition(job.pending.fp); };
    if (job.held) {
        // Named in its turn; the bytes are counted then.
        if (const long long size = outputBytes(); size > 0) job.bytesWritten += size;
        job.hold({HeldTurn::Kind::Commit, {}, outpath, {}, 0, failureEndsRun});
        return "";
    }
    if (job.pending.fp && job.run.tally.countBytes)
        if (const long long size = outputBytes(); size > 0) {
            job.bytesWritten += size;
            job.run.tally.bytes += size;
        }
    job.settleOutputs();
    // Nothing can be under the name, nor be looked up there before the run
    // settles; with -v the outcome is printed at once.
    // With --jobs the naming is the run's thread's own work: the workers
    // have taken the rest of it.
    if (job.pending.keepExisting && job.pending.kind == PendingOutput::Unnamed && !job.opt.verbose && !job.run.pool &&
        deferCommit(job, outpath, outputName(job, outpath), failureEndsRun)) {
        job.namedInBackground = true;
        return "";
    }
    if (!completeOutput(job.pending, id, error))
        return sndlift::formatLine("Unable to complete %s: %s", outpath.c_str(), std::strerror(error));
    job.run.written.add(id, job.place.outputLevel);
    if (job.place.namesMadeInOutDir) job.place.namesMadeInOutDir->insert(outputName(job, outpath));
    return "";
}

int CopyFile(FileJob& job, const std::string& outpath, const std::string& inpath) {
    if (outputRefused(job, inpath, outpath)) return 1;
    if (const std::string why = createOutput(job, outpath, 0777); !why.empty()) {
        job.printOut("%s\n", why.c_str());
        return 1;
    }
    // Unbuffered, so that every write reports what really reached the file.
    std::setvbuf(job.fpout, nullptr, _IONBF, 0);
    long long totalRead = 0, totalWritten = 0;
    for (;;) {
        size_t got = 0;
        const unsigned char* block = takeAhead(job, kWorkBufferSize, got);
        if (!block) {
            got = readInput(job, job.buf.inpbuf.data(), kWorkBufferSize);
            block = job.buf.inpbuf.data();
        }
        if (got == 0) break;
        const size_t put = std::fwrite(block, 1, got, job.fpout);
        totalRead += static_cast<long long>(got);
        totalWritten += static_cast<long long>(put);
        if (put < got) {
            job.printOut("File-write error on %s: %lld read, %lld written\n", outpath.c_str(), totalRead, totalWritten);
            discardOutput(job.pending);
            job.fpout = nullptr;
            return 1;
        }
    }
    job.outputSize = totalWritten;
    if (const std::string why = finishOutput(job, outpath, false); !why.empty()) {
        job.printOut("%s\n", why.c_str());
        return 1;
    }
    return 0;
}
