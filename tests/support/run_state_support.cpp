/*
 * Resets the global record rs for a test and gives it file-backed streams. setRunState has to come
 * first, because it closes held streams and replaces the whole record; openStreams then supplies
 * the input and an empty output, and closeStreams returns what was written.
 */
#include "run_state_support.h"

#include <cstdio>
#include <cstring>

#include "sndlift.h"

namespace ts {

namespace {
std::string input;   // what rs.fpin reads
}

void setRunState(const FileState& s) {
    if (rs.fpin) std::fclose(rs.fpin);
    if (rs.fpout) std::fclose(rs.fpout);
    rs = RunState{};
    rs.inpbuf.assign(kWorkBufferSize, 0);
    rs.outbuf.assign(kWorkBufferSize, 0);
    std::strcpy(rs.nativorder, s.hostOrder);
    rs.outtype = s.raw ? "RAW" : "RIFF";
    // Raw output takes the host's order, so nativorder must be set before this line.
    std::strcpy(rs.outorder, s.raw ? rs.nativorder : "01");
    rs.chanoutOpt = s.chanoutOpt;
    rs.sizeoutOpt = s.sizeoutOpt;
    rs.chancount = s.chancount;
    rs.samptype = s.samptype;
    rs.sampcount = s.sampcount;
    rs.samprate = s.samprate;
    std::strcpy(rs.inporder, s.inporder);
    rs.isAlaw = s.isAlaw;
    rs.doshorten = s.doshorten;
    settleConversion();
}

void openStreams(const std::string& bytes) {
    input = bytes;
    // A scratch file holding the bytes: a seekable stream on every host.
    rs.fpin = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), rs.fpin);
    std::rewind(rs.fpin);
    rs.inSize = static_cast<long long>(input.size());
    rs.fpout = std::tmpfile();
}

std::string closeStreams() {
    std::string out;
    if (rs.fpout) {
        std::fflush(rs.fpout);
        std::rewind(rs.fpout);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, rs.fpout)) > 0) out.append(buf, n);
        std::fclose(rs.fpout);
    }
    if (rs.fpin) std::fclose(rs.fpin);
    // Cleared so that a later setRunState does not close them a second time.
    rs.fpin = rs.fpout = nullptr;
    return out;
}

}  // namespace ts
