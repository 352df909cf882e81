// Outputs named in the background while the run goes on with the next file.
//
// Giving a complete output its name (linking the unnamed file into its
// directory, then closing it) is a good part of what a small file costs.
// In a directory this run has made, under a name it has not used there,
// nothing the run does next can tell whether that naming is done yet, until
// it prints, looks up a name in an output directory, makes or leaves a
// directory, names the next output or ends. Each of those first settles:
// it waits for the naming and reports its outcome as the file's own turn
// would have (the line "Unable to complete ..." and, where that ends the
// run, the end of the run), so that every line, every file and every status
// is what naming each output in its turn gives. At most one output is being
// named at a time.
//
// Having named an output, the thread also makes the unnamed file for a
// later output in the same directory (a spare), so that making it is not
// the run's own work either; a spare not taken is dropped when the run
// leaves the directory, and vanishes with the process anyway.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "engine/format_line.h"
#include "handover.h"
#include "processors.h"
#include "sndlift.h"

namespace {

struct Naming {
    PendingOutput out;
    std::string outpath;  // as the lines name it
    std::string name;     // below its directory
    std::unordered_set<std::string>* names = nullptr;  // the made directory's names
    bool failureEndsRun = false;
    int level = -1;  // rs.outputLevel for it
    // The outcome, set by the worker.
    bool ok = false;
    FileStamp id;
    int error = 0;
    int spare = -1;  // made in out.dir for an output to come
};

// The spare the worker made last, and the directory it lies in.
struct Spare {
    int file = -1;
    DirHandle dir = -1;
} spare;

// The run's thread hands a job over by setting Queued; the worker answers
// with Done; the run's thread takes the outcome back and sets Idle. The
// job is the run's thread's while Idle or Done, the worker's while Queued.
class Namer {
public:
    ~Namer() {
        if (!worker_.joinable()) return;
        if (outstanding_) finish();
        state_.set(Stop);
        worker_.join();
    }

    // Takes `job` to be named; false when no thread can do it.
    bool start(Naming&& job) {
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

    // Whether a job has been started and not yet finished.
    bool busy() const { return outstanding_; }

    // Waits for the job started last and hands it back.
    Naming finish() {
        state_.awaitChange(Queued, kPoll);
        outstanding_ = false;
        Naming job = std::move(job_);
        state_.set(Idle);
        return job;
    }

private:
    enum State : int { Idle, Queued, Done, Stop };

    void run() {
        for (;;) {
            int s = state_.state();
            while (s != Queued && s != Stop) s = state_.awaitChange(s, kPoll);
            if (s == Stop) return;
            try {
                job_.ok = completeOutput(job_.out, job_.id, job_.error);
                if (job_.ok) job_.spare = makeSpareOutput(job_.out.dir);
            } catch (const std::bad_alloc&) {
                job_.ok = false;
                job_.error = ENOMEM;
            }
            state_.set(Done);
        }
    }

    // The other thread mostly answers within tens of microseconds (a small
    // file's work), so each wait polls that long before it sleeps: falling
    // asleep and being woken would cost each file two system calls and a
    // wake-up (measured: a tree of 11,000 small files took 0.90 s instead
    // of 0.37 s, for more processor time in all).
    static constexpr std::chrono::microseconds kPoll{50};

    Handover state_{Idle};
    bool outstanding_ = false;  // the run's thread's own
    Naming job_;
    std::thread worker_;
};

Namer namer;

}  // namespace

bool deferCommit(const std::string& outpath, const std::string& name, bool failureEndsRun) {
    if (!severalProcessors()) return false;
    Naming job;
    job.out = std::move(rs.pending);
    job.outpath = outpath;
    job.name = name;
    job.names = rs.namesMadeInOutDir;
    job.failureEndsRun = failureEndsRun;
    job.level = rs.outputLevel;
    // Taken at once, so that a later output of the same name looks it up,
    // and so settles first.
    if (job.names) job.names->insert(name);
    if (namer.start(std::move(job))) return true;
    // No thread: named now, in its turn.
    rs.pending = std::move(job.out);
    if (job.names) job.names->erase(name);
    return false;
}

void settleOutputs() {
    if (!namer.busy()) return;
    Naming job = namer.finish();
    if (job.spare >= 0) {
        dropSpareOutputs();
        spare = {job.spare, job.out.dir};
    }
    if (job.ok) {
        rs.written.add(job.id, job.level);
        return;
    }
    if (job.names) job.names->erase(job.name);
    const std::string why = sndlift::formatLine("Unable to complete %s: %s", job.outpath.c_str(), std::strerror(job.error));
    if (job.failureEndsRun) fatal("%s\n", why.c_str());
    printOut("%s\n", why.c_str());
    pio::flushStandardOutput();
}

int takeSpareOutput(DirHandle dir) {
    Spare taken = spare;
    spare = {};
    if (taken.dir == dir) return taken.file;
    dropSpareOutput(taken.file);
    return -1;
}

void dropSpareOutputs() {
    dropSpareOutput(spare.file);
    spare = {};
}
