// Outputs named in the background (see deferred_commit.h).
#include "deferred_commit.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "engine/format_line.h"
#include "sndlift.h"

Namer::~Namer() {
    if (!worker_.joinable()) return;
    if (outstanding_) finish();
    state_.set(Stop);
    worker_.join();
    dropSpareOutput(spare.file);
}

bool Namer::start(Naming& job) {
    if (!worker_.joinable()) {
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    job_ = std::move(job);
    outstanding_ = true;
    state_.set(Queued);
    return true;
}

Naming Namer::finish() {
    state_.awaitChange(Queued, kPoll);
    outstanding_ = false;
    Naming job = std::move(job_);
    state_.set(Idle);
    return job;
}

void Namer::run() {
    for (;;) {
        int s = state_.state();
        while (s != Queued && s != Stop) s = state_.awaitChange(s, kPoll);
        if (s == Stop) return;
        try {
            job_.ok = completeOutput(job_.out, job_.id, job_.error);
            if (job_.ok && job_.makeSpare) job_.spare = makeSpareOutput(job_.out.dir);
        } catch (const std::bad_alloc&) {
            job_.ok = false;
            job_.error = ENOMEM;
        }
        state_.set(Done);
    }
}

bool deferCommit(FileJob& fileJob, const std::string& outpath, const std::string& name, bool failureEndsRun) {
    Run& run = fileJob.run;
    if (!run.severalProcessors) return false;
    Naming job;
    job.out = std::move(fileJob.pending);
    fileJob.pending = PendingOutput{};
    job.outpath = outpath;
    job.name = name;
    job.names = fileJob.place.namesMadeInOutDir;
    job.failureEndsRun = failureEndsRun;
    job.level = fileJob.place.outputLevel;
    // With --jobs, outputs are made ahead of their turns, never from spares.
    job.makeSpare = !run.pool;
    // Taken at once, so that a later output of the same name looks it up,
    // and so settles first.
    if (job.names) job.names->insert(name);
    if (run.namer.start(job)) return true;
    // No thread: named now, in its turn.
    fileJob.pending = std::move(job.out);
    if (job.names) job.names->erase(name);
    return false;
}

void settleOutputs(Run& run) {
    Namer& namer = run.namer;
    if (!namer.busy()) return;
    Naming job = namer.finish();
    if (job.spare >= 0) {
        dropSpareOutputs(run);
        namer.spare = {job.spare, job.out.dir};
    }
    if (job.ok) {
        run.written.add(job.id, job.level);
        run.report.named("");
        return;
    }
    if (job.names) job.names->erase(job.name);
    const std::string why = sndlift::formatLine("Unable to complete %s: %s", job.outpath.c_str(), std::strerror(job.error));
    run.report.named(why);
    // The line is about the file whose output it was, whose report line
    // has it: not a message of the file being handled now.
    constexpr bool kNotTheCurrentFiles = true;
    if (job.failureEndsRun) {
        run.printText(why + "\n", kNotTheCurrentFiles);
        pio::flushStandardOutput();
        throw FatalExit{1};
    }
    // A copy that was counted as copied.
    --run.tally.copied;
    ++run.tally.failed;
    run.printText(why + "\n", kNotTheCurrentFiles);
    pio::flushStandardOutput();
}

int takeSpareOutput(Run& run, DirHandle dir) {
    Namer::Spare taken = run.namer.spare;
    run.namer.spare = {};
    if (taken.dir == dir) return taken.file;
    dropSpareOutput(taken.file);
    return -1;
}

void dropSpareOutputs(Run& run) {
    dropSpareOutput(run.namer.spare.file);
    run.namer.spare = {};
}
