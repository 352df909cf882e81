// Opening the current input, creating and completing outputs, the guard
// that keeps an output from being written over an input, and the plain copy
// of a file that is not a SPHERE file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/format_line.h"
#include "sndlift.h"

namespace {

std::string outputName(const std::string& outpath) { return outpath.substr(rs.outNameAt); }

}  // namespace

std::FILE* openInput(const std::string& path) {
    int error = 0;
    std::FILE* fp = openInputAt(rs.inDir, path.substr(rs.inNameAt), rs.inFollowLink, error);
    if (!fp) {
        // A missing file or a directory needs no further reason.
        if (error == ENOENT || error == EISDIR)
            std::printf("Unable to open input file %s\n", path.c_str());
        else
            std::printf("Unable to open input file %s: %s\n", path.c_str(), std::strerror(error));
        errno = error;
    }
    return fp;
}

bool outputRefused(const std::string& inpath, const std::string& outpath) {
    const std::string name = outputName(outpath);
    FileId out;
    if (!fileIdAt(rs.outDir, name, out, &rs.outputAbsent)) return false;
    FileId in;
    if (rs.fpin && fileIdOf(rs.fpin, in) && in == out) {
        std::printf("Refusing to write %s: it is the input file itself\n", outpath.c_str());
        return true;
    }
    if (rs.written.count(out)) {
        std::printf("Refusing to write %s from %s: this run has already written it\n", outpath.c_str(),
                    inpath.c_str());
        return true;
    }
    if (fileStartsWith(rs.outDir, name, "NIST_1A")) {
        std::printf("Refusing to write %s from %s: it is a SPHERE file\n", outpath.c_str(), inpath.c_str());
        return true;
    }
    return false;
}

std::string createOutput(const std::string& outpath) {
    int error = 0;
    const bool absent = rs.outputAbsent;
    rs.outputAbsent = false;
    if (!beginOutput(rs.outDir, outputName(outpath), rs.pending, error, absent))
        return sndlift::formatLine("Unable to open %s as output", outpath.c_str());
    rs.fpout = rs.pending.fp;
    return "";
}

std::string finishOutput(const std::string& outpath) {
    int error = 0;
    FileId id;
    rs.fpout = nullptr;
    if (!commitOutput(rs.pending, id, error))
        return sndlift::formatLine("Unable to complete %s: %s", outpath.c_str(), std::strerror(error));
    rs.written.insert(id);
    return "";
}

int CopyFile(const std::string& outpath, const std::string& inpath) {
    if (outputRefused(inpath, outpath)) return 1;
    if (const std::string why = createOutput(outpath); !why.empty()) {
        std::printf("%s\n", why.c_str());
        return 1;
    }
    // Unbuffered, so that every write reports what really reached the file.
    std::setvbuf(rs.fpout, nullptr, _IONBF, 0);
    long long totalRead = 0, totalWritten = 0;
    for (;;) {
        const size_t got = std::fread(rs.inpbuf.data(), 1, kWorkBufferSize, rs.fpin);
        if (got == 0) break;
        const size_t put = std::fwrite(rs.inpbuf.data(), 1, got, rs.fpout);
        totalRead += static_cast<long long>(got);
        totalWritten += static_cast<long long>(put);
        if (put < got) {
            std::printf("File-write error on %s: %lld read, %lld written\n", outpath.c_str(), totalRead, totalWritten);
            discardOutput(rs.pending);
            rs.fpout = nullptr;
            return 1;
        }
    }
    if (const std::string why = finishOutput(outpath); !why.empty()) {
        std::printf("%s\n", why.c_str());
        return 1;
    }
    return 0;
}
