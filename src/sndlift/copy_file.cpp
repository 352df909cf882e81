// Plain copy of a file that is not a SPHERE file, and the guard that keeps
// any output from being written over the input it is made from.
#include <sys/stat.h>

#include <cstdio>

#include "sndlift.h"

bool outputIsInput(const std::string& outpath) {
    struct stat out, in;
    if (!rs.fpin || stat(outpath.c_str(), &out) != 0 || fstat(fileno(rs.fpin), &in) != 0) return false;
    if (out.st_dev != in.st_dev || out.st_ino != in.st_ino) return false;
    std::printf("Refusing to write %s: it is the input file itself\n", outpath.c_str());
    return true;
}

int CopyFile(const std::string& outpath) {
    if (outputIsInput(outpath)) return 1;
    rs.fpout = std::fopen(outpath.c_str(), "wb");
    if (!rs.fpout) {
        std::printf("Unable to open %s as output\n", outpath.c_str());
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
            std::fclose(rs.fpout);
            rs.fpout = nullptr;
            return 1;
        }
    }
    std::fclose(rs.fpout);
    rs.fpout = nullptr;
    return 0;
}
