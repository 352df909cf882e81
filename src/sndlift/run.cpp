/*
 * Takes printed lines from the run and its file jobs to standard output, and holds the setup and
 * small rules those objects rest on. A line from a FileJob goes into its HeldTurn while the job
 * works ahead of its turn, and otherwise straight to Run::printText, which settles, reports,
 * erases the progress line and writes. Printing does not flush, so callers that need the line out
 * at once flush after it. The stamps of written outputs are filed by walk level here, and the
 * options and a file's facts are turned into its output plan.
 */
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "sndlift.h"
#include "sndlift/text.h"

WorkBuffers::WorkBuffers()
    : inpbuf(kWorkBufferSize), outbuf(kWorkBufferSize), inStream(1 << 16), outStream(1 << 16) {
    ahead.bytes.resize(kInputAheadBytes + 64);
}

// A stamp already held stays with the level it was first added under. One added with level -1
// enters the set alone, so forgetFrom never drops it. A first stamp at level 2 grows byLevel_ to
// three lists, two of them empty.
void WrittenOutputs::add(const FileStamp& written, int level) {
    if (!stamps_.insert(written).second || level < 0) return;
    if (byLevel_.size() <= static_cast<std::size_t>(level)) byLevel_.resize(level + 1);
    byLevel_[level].push_back(written);
}

// With lists for levels 0 to 3, forgetFrom(2) drops 3, then 2, and keeps 0 and 1. Each list's
// stamps leave the set before the list goes, since the list is the record of which ones to erase.
void WrittenOutputs::forgetFrom(int level) {
    while (byLevel_.size() > static_cast<std::size_t>(level)) {
        for (const FileStamp& s : byLevel_.back()) stamps_.erase(s);
        byLevel_.pop_back();
    }
}

// hardware_concurrency() may return 0 when the count is unknown, which is taken as a single
// processor.
Run::Run(const Options& options, WorkBuffers& workBuffers)
    : opt(options), buffers(workBuffers), severalProcessors(std::thread::hardware_concurrency() > 1) {}

// With a pool the event can run after the caller has returned, so it must own what it captures, as
// printInTurn does with its text.
void Run::inTurn(std::function<void()> event) {
    if (pool)
        pool->inTurn(std::move(event));
    else
        event();
}

void Run::printInTurn(std::string text) {
    inTurn([this, text = std::move(text)] {
        printText(text);
        pio::flushStandardOutput();
    });
}

namespace {

std::string formatted(const char* format, va_list args) {
    va_list measure;
    // The first vsnprintf uses up its va_list, so it measures with a copy and leaves args for the
    // second.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return std::string();
    // One more byte for the terminating null that vsnprintf writes: "abc" needs 4, and pop_back()
    // brings the size back to 3.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    return text;
}

}  // namespace

void writeOutLine(std::string text) {
    const bool endsLine = std::string_view(text).ends_with('\n');
    // The final line feed is set aside so that it is not escaped with the rest.
    if (endsLine) text.pop_back();
    std::string shown = sndlift::escapeControls(text);
    if (endsLine) shown += '\n';
    std::fputs(shown.c_str(), stdout);
}

void Run::printText(std::string text, bool action) {
    // Settling comes first because it may report the failure of an earlier file, whose line has to
    // precede this one.
    settleOutputs(*this);
    report.note(text, action);
    progress.erase();  // standard error may be the same terminal
    writeOutLine(std::move(text));
}

void Run::printOut(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatted(format, args);
    va_end(args);
    printText(std::move(text));
}

void Run::fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatted(format, args);
    va_end(args);
    printText(std::move(text));
    pio::flushStandardOutput();
    // The exception unwinds through any FileJob on the stack, whose destructor then drops its
    // uncommitted output.
    throw FatalExit{1};
}

FileJob::FileJob(Run& r, WorkBuffers& buffers, const InputPlace& where)
    : run(r), opt(r.opt), buf(buffers), place(where) {}

FileJob::~FileJob() {
    if (pending.fp) discardOutput(pending);
    if (fpin) std::fclose(fpin);
}

namespace {

void printFor(FileJob& job, HeldTurn::Kind kind, std::string text) {
    // Action and Outcome both count as action lines for the report, so only a Line can become part
    // of a file's message.
    if (job.held)
        job.hold({kind, std::move(text)});
    else
        job.run.printText(std::move(text), kind != HeldTurn::Kind::Line);
}

}  // namespace

void FileJob::printOut(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatted(format, args);
    va_end(args);
    printFor(*this, HeldTurn::Kind::Line, std::move(text));
}

void FileJob::printAction(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatted(format, args);
    va_end(args);
    printFor(*this, HeldTurn::Kind::Action, std::move(text));
}

void FileJob::printOutcome(const char* text) { printFor(*this, HeldTurn::Kind::Outcome, text); }

void FileJob::fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatted(format, args);
    va_end(args);
    // The line is held or printed before the throw, so a job working ahead still leaves it for its
    // turn.
    printFor(*this, HeldTurn::Kind::Line, std::move(text));
    flushLines();
    throw FatalExit{1};
}

void FileJob::flushLines() {
    if (held)
        hold({HeldTurn::Kind::Flush});
    else
        pio::flushStandardOutput();
}

void FileJob::settleOutputs() {
    // A held job must leave the run's shared state alone, so it does not settle here.
    if (!held) ::settleOutputs(run);
}

sndlift::OutputPlan planFor(const Options& opt, const sndlift::Facts& facts) {
    sndlift::OutputRequest request;
    request.coding = opt.sizeoutOpt == 1   ? sndlift::OutputCoding::MuLaw
                     : opt.sizeoutOpt == 2 ? sndlift::OutputCoding::Linear16
                                           : sndlift::OutputCoding::Same;
    // chanoutOpt, or 1 for a one-channel file.
    const int chanout = facts.channels == 1 ? 1 : opt.chanoutOpt;
    // Options 0 and 1 select that channel and 2 or more gives -1, every channel. A one-channel
    // file asks for 1 whatever the option says.
    request.channel = chanout < 2 ? chanout : -1;
    // Where the output's byte order is not the host's, samples go in the
    // order opposite to the host's.
    const bool hostLittle = std::endian::native == std::endian::little;
    // On a little-endian host, an outorder that differs from nativorder gives Big.
    request.order = std::string_view(opt.outorder) == opt.nativorder ? sndlift::ByteOrder::Host
                    : hostLittle                                    ? sndlift::ByteOrder::Big
                                                                    : sndlift::ByteOrder::Little;
    return sndlift::planOutput(facts, request);
}

std::string codingOf(const FileJob& job) {
    std::string coding = sndlift::codingName(job.facts.coding);
    if (job.doshorten()) coding += "+shorten";
    return coding;
}
