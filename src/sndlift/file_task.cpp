// Files converted ahead of their turns (--jobs): see file_task.h.
#include "file_task.h"

#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "platform.h"
#include "sndlift.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// One input converted ahead of its turn (--jobs): its work on a worker
// thread with its lines, decisions and naming held (FileJob::held), then
// its turn on the run's thread, where the decisions that depend on the
// files before it are taken again. Where they come out as they did, the
// held lines are printed and the output named; where they do not (another
// input of this run wrote that output meanwhile, say), or where the work
// met what only its turn can do, the work is dropped and the file is done
// again in its turn, as a run of one file at a time does it.
class FileTask : public PoolTask {
public:
    // `place`'s directories are the caller's: the task uses `copies` of
    // them, which outlive the caller's.
    FileTask(Run& run, std::string path, std::string rel, const InputPlace& place,
             std::shared_ptr<DirectoryCopies> copies)
        : run_(run), path_(std::move(path)), rel_(std::move(rel)), place_(place), copies_(std::move(copies)) {
        place_.inDir = copies_->inDir;
        place_.outDir = copies_->outDir;
        facts_.input = path_;
        // An input moved aside in place for its WAV output is moved in its
        // turn (and an earlier run's moved input resumed there).
        const Options& opt = run.opt;
        inTurn_ = opt.inPlace && opt.riff() && !outputNames(rel_, true, true, true, opt.chanoutOpt).movedInput.empty();
    }
    ~FileTask() override { job_.reset(); }

    void work(WorkBuffers& buffers) override {
        if (inTurn_) return;
        // What is not a regular file (a FIFO, a device) is read in its turn
        // only: opening or reading it ahead would be seen, and could not be
        // done again.
        const std::size_t nameAt = place_.inDir == kWorkingDirectory ? 0 : pathNameStart(path_);
        if (!isRegularFileAt(place_.inDir, path_.substr(nameAt), place_.inFollowLink)) {
            inTurn_ = true;
            return;
        }
        const auto started = std::chrono::steady_clock::now();
        try {
            job_ = std::make_unique<FileJob>(run_, buffers, place_);
            job_->held = std::make_unique<HeldTurn>();
            job_->inNameAt = place_.inDir == kWorkingDirectory ? 0 : pathNameStart(path_);
            job_->outNameAt = place_.outDir == kWorkingDirectory ? 0 : pathNameStart(rel_);
            handleInput(*job_, path_, rel_, facts_);
        } catch (const InItsTurn&) {
            inTurn_ = true;
        } catch (const FatalExit& e) {
            fatal_ = e.status;
        } catch (const std::bad_alloc&) {
            outOfMemory_ = true;
        } catch (const std::length_error&) {
            outOfMemory_ = true;
        }
        seconds_ = secondsSince(started);
    }

    void takeTurn() override {
        run_.report.begin();
        if (!inTurn_ && (!job_ || !job_->held)) inTurn_ = true;  // the work could not begin
        std::unique_ptr<HeldTurn> held = inTurn_ ? nullptr : std::move(job_->held);
        if (held && !stillHolds(*held)) held.reset();
        if (!held) {
            job_.reset();
            facts_ = FileFacts{};
            facts_.input = path_;
            const auto started = std::chrono::steady_clock::now();
            handleInTurn(run_, path_, rel_, place_, facts_);
            seconds_ = secondsSince(started);
        } else {
            replay(*held);
        }
        countFinished(run_, facts_, seconds_);
    }

private:
    // Whether the decisions taken ahead of the turn come out the same now.
    bool stillHolds(const HeldTurn& held) {
        FileJob& job = *job_;
        for (const HeldTurn::Event& e : held.events) {
            if (e.kind == HeldTurn::Kind::SkipCheck && existingOutput(job, e.text, e.name) != e.verdict) return false;
            if (e.kind == HeldTurn::Kind::RefuseCheck && static_cast<int>(refusalOf(job, e.name)) != e.refusal)
                return false;
        }
        return true;
    }

    // The held lines printed, the output named, as its turn would have.
    void replay(const HeldTurn& held) {
        FileJob& job = *job_;
        bool namingFailed = false;
        for (const HeldTurn::Event& e : held.events) {
            switch (e.kind) {
                case HeldTurn::Kind::Line: run_.printText(e.text); break;
                case HeldTurn::Kind::Action: run_.printText(e.text, true); break;
                case HeldTurn::Kind::Outcome: run_.printText(namingFailed ? " ... failed\n" : e.text, true); break;
                case HeldTurn::Kind::Flush: pio::flushStandardOutput(); break;
                case HeldTurn::Kind::SkipCheck:
                case HeldTurn::Kind::RefuseCheck: break;
                case HeldTurn::Kind::Commit: {
                    job.bytesWritten = 0;  // counted again as it is named
                    const std::string why = finishOutput(job, e.name, e.failureEndsRun);
                    if (why.empty()) break;
                    if (e.failureEndsRun) job.fatal("%s\n", why.c_str());
                    job.printOut("%s\n", why.c_str());
                    namingFailed = true;
                    facts_.outcome = Outcome::Failed;
                    break;
                }
            }
        }
        if (fatal_) throw FatalExit{fatal_};
        if (outOfMemory_) throw std::bad_alloc();
        facts_.bytes = job.bytesWritten;
    }

    Run& run_;
    const std::string path_, rel_;
    InputPlace place_;
    std::shared_ptr<DirectoryCopies> copies_;
    bool inTurn_ = false;   // done in its turn, not ahead of it
    FileFacts facts_;
    std::unique_ptr<FileJob> job_;
    int fatal_ = 0;         // the status of a condition that ends the run
    bool outOfMemory_ = false;
    double seconds_ = 0;
};


}  // namespace

std::unique_ptr<PoolTask> makeFileTask(Run& run, const std::string& path, const std::string& rel,
                                       const InputPlace& place, std::shared_ptr<DirectoryCopies> copies) {
    return std::make_unique<FileTask>(run, path, rel, place, std::move(copies));
}
