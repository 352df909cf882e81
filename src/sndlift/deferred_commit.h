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
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>

#include "handover.h"
#include "platform.h"

// The names this run has given entries in a directory it made.
using NameSet = std::unordered_set<std::string>;

// One output to be named, and the outcome of its naming.
struct Naming {
    PendingOutput out;
    std::string outpath;  // as the lines name it
    std::string name;     // below its directory
    std::shared_ptr<NameSet> names;  // the made directory's names
    bool makeSpare = true;           // a spare is made for the next output there
    bool failureEndsRun = false;
    int level = -1;  // the output's walk level (see WrittenOutputs)
    // The outcome, set by the worker.
    bool ok = false;
    FileStamp id;
    int error = 0;
    int spare = -1;  // made in out.dir for an output to come
};

// The run's thread hands a job over by setting Queued; the worker answers
// with Done; the run's thread takes the outcome back and sets Idle. The
// job is the run's thread's while Idle or Done, the worker's while Queued.
class Namer {
public:
    Namer() = default;
    ~Namer();
    Namer(const Namer&) = delete;
    Namer& operator=(const Namer&) = delete;

    // Takes `job` to be named; false (the job left as it was) when no
    // thread can do it.
    bool start(Naming& job);
    // Whether a job has been started and not yet finished.
    bool busy() const { return outstanding_; }
    // Waits for the job started last and hands it back.
    Naming finish();

    // The spare the worker made last, and the directory it lies in: the
    // run's thread's own.
    struct Spare {
        int file = -1;
        DirHandle dir = -1;
    } spare;

private:
    enum State : int { Idle, Queued, Done, Stop };

    void run();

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
