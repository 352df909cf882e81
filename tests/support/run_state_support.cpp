/*
 * Turns a plain description of one sound file into a ready job: options first, then run and job
 * over them, then the facts, and the plan last because it is computed from both. Streams are
 * optional; closeStreams returns the output and also serves as the destructor's cleanup.
 */
#include "run_state_support.h"

#include <cstdio>

namespace ts {

Options optionsFor(const FileState& s) {
    Options o;
    o.nativorder = s.hostOrder;
    o.outtype = s.raw ? "RAW" : "RIFF";
    o.outorder = s.raw ? o.nativorder : "01";
    o.chanoutOpt = s.chanoutOpt;
    o.sizeoutOpt = s.sizeoutOpt;
    return o;
}

TestJob::TestJob(const FileState& s) : options(optionsFor(s)), run(options, buffers), job(run, buffers, InputPlace{}) {
    sndlift::Facts& f = job.facts;
    f.channels = s.chancount;
    f.sampleBytes = s.samptype;
    f.coding = s.samptype != 1 ? sndlift::Coding::Linear : s.isAlaw ? sndlift::Coding::ALaw : sndlift::Coding::MuLaw;
    if (std::string(s.inporder) != " ") f.byteOrder = s.inporder;
    f.shorten = s.doshorten != 0;
    f.sampleCount = s.sampcount;
    f.headerSampleCount = s.sampcount;
    f.sampleRate = s.samprate;
    job.sphere = true;
    job.plan = planFor(options, f);
}

TestJob::~TestJob() { closeStreams(); }

void TestJob::openStreams(const std::string& bytes) {
    // A scratch file holding the bytes: a seekable stream on every host.
    job.fpin = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), job.fpin);
    std::rewind(job.fpin);
    job.inSize = static_cast<long long>(bytes.size());
    job.fpout = std::tmpfile();
}

std::string TestJob::closeStreams() {
    std::string out;
    // An output shared with job.pending.fp is neither read nor closed here, and the result is then
    // empty.
    if (job.fpout && job.fpout != job.pending.fp) {
        std::fflush(job.fpout);
        std::rewind(job.fpout);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, job.fpout)) > 0) out.append(buf, n);
        std::fclose(job.fpout);
    }
    if (job.fpin) std::fclose(job.fpin);
    // Nulled so that the destructor can run this again after a test has called it.
    job.fpin = job.fpout = nullptr;
    return out;
}

}  // namespace ts
