// One file's job as the unit tests set it up: the options, the buffers, the
// run and the job built as the command builds them, so that a test names
// only the facts and options it is about and everything else is what a
// fresh run holds.
#pragma once

#include <string>

#include "sndlift.h"

namespace ts {

// The facts of the SPHERE file and the options of the run.
struct FileState {
    int chancount = 1;
    int samptype = 2;              // 1 mu-law or A-law, 2 16-bit linear, ...
    int sampcount = 0;
    int samprate = 16000;
    const char* inporder = "01";   // sample_byte_format; " " when absent
    int isAlaw = 0;
    int doshorten = 0;
    int chanoutOpt = 2;            // -c 1: 0, -c 2: 1, none: 2
    int sizeoutOpt = 0;            // -u: 1, -p: 2
    bool raw = false;              // -f raw
    const char* hostOrder = "01";  // "10" stands for a host that stores the
                                   // most significant byte first
};

// The options a FileState gives.
Options optionsFor(const FileState& s);

// A fresh run with one file job, the file's facts set and the output plan
// made from them as readSphHeader makes it.
struct TestJob {
    explicit TestJob(const FileState& s = {});
    ~TestJob();

    Options options;   // the run reads them afresh: a test may change them
    WorkBuffers buffers;
    Run run;
    FileJob job;

    // Opens job.fpin over `bytes` and job.fpout over a temporary file.
    void openStreams(const std::string& bytes);
    // Everything written to job.fpout so far; closes both streams.
    std::string closeStreams();
};

}  // namespace ts
