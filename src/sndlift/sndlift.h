// The sndlift command's record and the prototypes shared by its modules.
//
// What a run holds lives in objects of one lifetime each, handed down:
//   Options   what the command line says, fixed once runCLI has read it;
//   Run       what lasts the run: the outputs written, the output root and
//             the mirror directories, the naming thread, the tally, the
//             report and the progress line;
//   WorkBuffers  the buffers one file's work uses, lent to one file at a
//             time and kept for the next;
//   FileJob   everything of one input, from the moment it is met to its
//             last line: where it is read and written, its open input and
//             what was read ahead of it, the header's facts, the output
//             plan, the output being written. Its destructor closes the
//             input and drops an output not committed.
#pragma once

#include <climits>
#include <deque>
#include <functional>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "deferred_commit.h"
#include "file_pool.h"
#include "options.h"
#include "output_dir.h"
#include "platform.h"
#include "progress.h"
#include "run_report.h"
#include "run_tally.h"
#include "sndlift/output.h"
#include "sndlift/reader.h"
#include "sndlift/wav.h"

// The first bytes of an input, taken in one read when it is opened (the
// header and, for a small file, all of its data) and handed on from here,
// so that they are read once: bytes[at, end) are the input's next bytes,
// and its stream reads on behind them. For a regular file, bytes[0] is the
// file's first byte, so `at` is the file offset of the next byte.
struct InputAhead {
    std::vector<unsigned char> bytes;
    size_t at = 0, end = 0;
    bool atEnd = false;  // nothing follows bytes[end - 1] in the input
};

// Bytes read ahead when an input is opened: a header of any usual length
// and the whole of a small file.
constexpr size_t kInputAheadBytes = size_t{1} << 16;

constexpr int kWorkBufferSize = 32768;

// The buffers of one file's work. They start at least kWorkBufferSize bytes
// each and may be replaced by larger ones, never by smaller ones, so users
// read them afresh.
struct WorkBuffers {
    WorkBuffers();  // throws std::bad_alloc
    std::vector<unsigned char> inpbuf;
    std::vector<unsigned char> outbuf;
    InputAhead ahead;
    // What the input's and the output's streams buffer.
    std::vector<char> inStream, outStream;
};

// The identities of the outputs a run has written, looked up per output.
//
// In a tree walk an output lies in the output directory of the walked
// directory its input comes from: that directory itself in place, its own
// mirror otherwise. The walk visits each directory once, and distinct walked
// directories have distinct output directories (distinct paths below the
// working directory, on a host whose names are exact), so once the walk has
// left a directory no later output can land where its outputs are, and their
// identities can go. What is held is then the outputs of the directories
// the walk is in: one per level of the tree, never the whole tree. Outputs
// of file arguments, which may come from any directory and meet in one, are
// kept to the end of the run: their number is bounded by the arguments'.
class WrittenOutputs {
public:
    // Whether this run wrote the file that has the stamp `now`, and it has
    // not changed since: a file of another process given a freed identity
    // is not one of them.
    bool contains(const FileStamp& now) const { return stamps_.count(now) != 0; }
    // `level`: the walk depth of the output's input entry, or -1 for an
    // output kept to the end of the run.
    void add(const FileStamp& written, int level);
    // Forgets the outputs of levels `level` and deeper: the walk has left
    // their directories.
    void forgetFrom(int level);
    std::size_t size() const { return stamps_.size(); }

private:
    std::unordered_set<FileStamp, FileStampHash> stamps_;
    std::vector<std::vector<FileStamp>> byLevel_;  // [level]: those added there
};

// Handles of their own of a walked directory and of its output directory,
// for the files converted ahead of their turns (--jobs), which outlive the
// walk's stay in them: shared by the files of the directory, closed with
// the last of them.
struct DirectoryCopies {
    DirectoryCopies(DirHandle in, DirHandle out) : inDir(duplicateDirectory(in)), outDir(duplicateDirectory(out)) {}
    ~DirectoryCopies() {
        if (inDir != kWorkingDirectory) closeDirectory(inDir);
        if (outDir != kWorkingDirectory) closeDirectory(outDir);
    }
    DirectoryCopies(const DirectoryCopies&) = delete;
    DirectoryCopies& operator=(const DirectoryCopies&) = delete;
    bool usable() const { return inDir != -1 && outDir != -1; }
    const DirHandle inDir, outDir;
};

// What is known of the mirror directory at one depth of a recursive run.
struct MadeDirectory {
    // For a directory this run has made (where names are exact): the names
    // it has given entries there, which are all the entries it can hold.
    bool made = false;
    std::shared_ptr<NameSet> names = std::make_shared<NameSet>();
    // For a directory this run has made: the permission bits of the
    // directory it mirrors, which it takes once the walk leaves it.
    std::optional<FileMode> mode;
};

// The mirror of a recursive run that is not in place.
struct Mirror {
    // The mirror directories from the output root down to the mirror of the
    // walked directory, opened as the walk goes; out of reach (-1) where one
    // could not be made, whose outputs then fail to open.
    std::optional<DirectoryTrail> trail;
    std::vector<FileId> created;            // mirror directories made by this run
    std::vector<MadeDirectory> made{{}};    // [k]: the mirror at depth k (0: the root)
    int lastDepth = 0;                      // the walk depth of the entry met last
    // With --jobs: the copies of the directory handles of the files met
    // last, and the walked directory's path they are for.
    std::shared_ptr<DirectoryCopies> copies;
    std::string copiesFor;
    // With --jobs: the mirror directories made ahead of the files before
    // them, in the order made, until their turns come: a run that ends
    // before then removes those still empty, as a run of one file after
    // the other would not have made them.
    struct MadeAhead {
        DirHandle parent;  // a handle of its own
        std::string name;
        std::shared_ptr<bool> reached;  // its turn has come
    };
    std::deque<MadeAhead> madeAhead;
};

// Writes `text` on standard output, its control characters but a final
// line feed escaped: the formats hold no other, any other one comes from an
// argument (a file name), and a name must not break a line or forge one.
void writeOutLine(std::string text);

class Run {
public:
    Run(const Options& options, WorkBuffers& buffers);
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    const Options& opt;
    WorkBuffers& buffers;           // the serial run's file buffers
    const bool severalProcessors;   // a second thread can run beside the first
    WrittenOutputs written;         // every output written, so that no later input overwrites one
    OutputDir outputDir;
    Mirror mirror;
    Namer namer;
    RunTally tally;
    RunReport report;
    Progress progress;
    // With --jobs: the files converted ahead of their turns. Last, so that
    // its workers stop before anything they use goes.
    std::unique_ptr<FilePool> pool;

    // Does `event` in its turn: at once, or (with --jobs) once every file
    // met before it has taken its turn.
    void inTurn(std::function<void()> event);
    // A line (with its flush) in its turn.
    void printInTurn(std::string text);

    // Prints on standard output once any output being named in the
    // background is settled, so that lines keep the order of the files
    // they are about. `action`: a verbose action line, which a report does
    // not take for a message about the file.
    void printText(std::string text, bool action = false);
    [[gnu::format(gnu_printf, 2, 3)]] void printOut(const char* format, ...);
    // What ends the run on a condition no file can continue from: prints the
    // line and throws FatalExit.
    [[noreturn, gnu::format(gnu_printf, 2, 3)]] void fatal(const char* format, ...);
};

// Where one input is read and its output written: directories of the tree
// walk, or the working directory for file arguments.
struct InputPlace {
    DirHandle inDir = kWorkingDirectory;
    DirHandle outDir = kWorkingDirectory;
    bool inFollowLink = true;   // false when the walk listed the entry as a plain file
    // When outDir is a directory this run has made (a mirror directory, on
    // a host whose names are exact), the names this run has given entries
    // in it: nothing else can be there, so other names need no look-up.
    // Null otherwise.
    std::shared_ptr<NameSet> namesMadeInOutDir;
    // The walk level of the directory the output lies in (see
    // WrittenOutputs), or -1 where its identity is kept to the end of the run.
    int outputLevel = -1;
};

// What a job that works ahead of its turn (on a worker thread, see
// file_pool.h) leaves for its turn, in order: the lines it would have
// printed and where it would have flushed them, the decisions it took that
// depend on the files before it (taken again in its turn, where they must
// come out the same), and the point where its output is to be named.
struct HeldTurn {
    enum class Kind {
        Line,         // text
        Action,       // text: a verbose action line
        Outcome,      // text: the verbose outcome (" done"), " ... failed" if the naming fails
        Flush,
        SkipCheck,    // --skip-existing: text, the input; name, its output; verdict, what is there
        RefuseCheck,  // text, the input; name, the output; refusal, what outputRefused found
        Commit,       // name: the output path; failureEndsRun
    };
    struct Event {
        Kind kind;
        std::string text{};
        std::string name{};
        std::string verdict{};
        int refusal = 0;
        bool failureEndsRun = false;
    };
    std::vector<Event> events;
};

// Thrown by a job ahead of its turn that meets what only its turn can do
// (an output written directly into a FIFO or device, or one that can only
// be a named temporary): the file is then done in its turn.
struct InItsTurn {};

struct FileJob {
    FileJob(Run& run, WorkBuffers& buffers, const InputPlace& place);
    // Closes the input and drops an output not committed.
    ~FileJob();
    FileJob(const FileJob&) = delete;
    FileJob& operator=(const FileJob&) = delete;

    Run& run;
    const Options& opt;
    WorkBuffers& buf;
    InputPlace place;

    // The names below place.inDir and place.outDir are the tails of the
    // shown paths from inNameAt and outNameAt.
    size_t inNameAt = 0;
    size_t outNameAt = 0;

    std::FILE* fpin = nullptr;
    long long inSize = -1;     // the input's size when it is a regular file, else -1

    // The file's samples as the header gives them, as the conversion takes
    // them: a Shorten stream's samples are 1 byte (companded or 8-bit
    // linear) or 2 bytes, samples of more than 1 byte are linear, and the
    // byte order holds as many characters as the sample size uses.
    sndlift::Facts facts;
    bool sphere = false;        // the header was read and is usable
    long long dataBytes = -1;   // bytes after the header, -1 when the input's size is unknown
    sndlift::OutputPlan plan;   // what is written: channels, sample size, WAV tag, read format

    // The header's facts under the names the conversion's rules use.
    int chancount() const { return facts.channels; }
    long long sampcount() const { return facts.sampleCount; }  // samples per channel
    int samprate() const { return static_cast<int>(facts.sampleRate); }
    int samptype() const { return facts.sampleBytes; }  // bytes per stored sample
    bool doshorten() const { return facts.shorten; }

    std::FILE* fpout = nullptr;
    PendingOutput pending;      // the output being written, until committed
    bool outputAbsent = false;  // outputRefused found nothing at the output's name
    // The largest number of data bytes the output header just written can
    // describe: what the 32-bit sizes of a RIFF header hold, unlimited
    // (LLONG_MAX) for RF64 and raw output. A transfer stops before it.
    long long dataLimit = LLONG_MAX;
    // The form of the WAV header written: a rewrite keeps it, so that the
    // header keeps its length.
    sndlift::WavForm wavForm = sndlift::WavForm::Riff;
    // The length of the header written while it waits in the output
    // stream's buffer to go out with the first samples; 0 once it was sent
    // on its own.
    long long heldHeaderBytes = 0;

    long long outputSize = -1;     // the output's length once written, -1 when not known
    bool namedInBackground = false;  // its output was handed to the naming thread
    bool refused = false;          // set by whoever learns why the file was refused
    long long bytesWritten = 0;    // bytes of its output, counted when the tally counts them

    // Set while the job works ahead of its turn: what it prints, flushes,
    // decides and names is held there for its turn; nothing of the run's
    // shared state is touched.
    std::unique_ptr<HeldTurn> held;
    void hold(HeldTurn::Event event) { held->events.push_back(std::move(event)); }

    // Lines about this file, printed as the run prints them.
    [[gnu::format(gnu_printf, 2, 3)]] void printOut(const char* format, ...);
    // A verbose action line, which a report does not take for a message.
    [[gnu::format(gnu_printf, 2, 3)]] void printAction(const char* format, ...);
    // The verbose outcome that completes an action line.
    void printOutcome(const char* text);
    [[noreturn, gnu::format(gnu_printf, 2, 3)]] void fatal(const char* format, ...);
    // Sends the lines printed so far out whole.
    void flushLines();
    // Waits for outputs named in the background (see Run::printText).
    void settleOutputs();
};

// The output plan for a file's facts and the options.
sndlift::OutputPlan planFor(const Options& opt, const sndlift::Facts& facts);
// How a file's samples are coded, as the report names it.
std::string codingOf(const FileJob& job);

// Number of channels a conversion writes: one when a single channel of a
// multi-channel file is selected, otherwise every channel of the file.
inline int outputChannels(int chanout, int channels) {
    return (chanout < 2 && chanout < channels) ? 1 : channels;
}

// Command-line driver. `buffers` serve the run's files.
int runCLI(int argc, char** argv, WorkBuffers& buffers);
// One input: its dispatch, its lines, its report line.
int argv_walk(Run& run, const std::string& path, const InputPlace& place = {});
// The dispatch of one input, `rel` its output path; `facts` receive what
// became of it.
void handleInput(FileJob& job, const std::string& path, const std::string& rel, FileFacts& facts);
// One input in its turn on the run's thread, with the run's buffers.
void handleInTurn(Run& run, const std::string& path, const std::string& rel, const InputPlace& place,
                  FileFacts& facts);
// What a finished input counts for: the tally, its report line (`seconds`
// it took), the progress line.
void countFinished(Run& run, FileFacts& facts, double seconds);
// --skip-existing: the output of `path` (`out`), or in place the output an
// earlier run made from it, when it is already there; empty otherwise.
std::string existingOutput(FileJob& job, const std::string& path, const std::string& out);
// The part of `path` below the directory `dir` (separators after `dir`
// skipped); empty when `path` does not lie below `dir`.
std::string pathBelow(const std::string& path, const std::string& dir);
// The output path of an input, relative to the working directory: the path
// below `inpath`, the input's own name when it lies elsewhere, or the input
// path itself in place.
std::string relativeOutputPath(const Run& run, const std::string& path);
// The names a SPHERE input's conversion uses, rewritten from its relative
// output path `rel`; `output` is empty when `rel`'s name is shorter than
// three characters. `movedInput` and `fallback` are set only in place for
// WAV output of an input named like a WAV file: the input's new name, and
// the output's name when the input cannot take it.
struct OutputNames {
    std::string output;
    std::string movedInput;
    std::string fallback;
};
OutputNames outputNames(const std::string& rel, bool riff, bool inPlace, bool allChannels, int chanoutOpt);
int cliRecurser(Run& run, const WalkEntry& entry);
// After the walk: the mirror directories still open are completed and closed.
void leaveTree(Run& run);
// A run that ends before the turns of the mirror directories made ahead of
// them (--jobs) removes those that are empty.
void removeDirectoriesMadeAhead(Run& run);
// Reports a directory that the walk cannot list, with the system's reason.
void reportUnlistedDirectory(Run& run, const char* path, int error);
int CopyFile(FileJob& job, const std::string& outpath, const std::string& inpath);
// Why `outpath` may not be written: it is the open input itself, this run
// wrote it, or it is a SPHERE file. Ahead of its turn, what this run wrote
// is not looked at.
enum class Refusal { None, InputItself, WrittenByThisRun, SphereFile };
Refusal refusalOf(FileJob& job, const std::string& outpath);
// True (after printing why) when `outpath` may not be written for `inpath`.
bool outputRefused(FileJob& job, const std::string& inpath, const std::string& outpath);

// Opens the input as readSphHeader's stream; nullptr (errno set) when it
// cannot be opened.
std::FILE* openInput(FileJob& job, const std::string& path);
// Reads ahead from the input until `want` bytes are held or the input ends:
// a first read takes up to kInputAheadBytes, and the buffer grows only with
// bytes that arrive. Throws std::bad_alloc when it cannot.
void readAhead(FileJob& job, size_t want);
// Where the first byte read ahead is held (the vector has room to place it).
unsigned char* aheadStart(FileJob& job);
// The next `n` bytes of the input (fewer at its end), taken where they were
// read ahead: nullptr, and nothing taken, when more has to be read for
// them. The bytes may be changed in place.
unsigned char* takeAhead(FileJob& job, size_t n, size_t& got);
// Reads the next `n` bytes of the input into `into` (fewer only at its end):
// those read ahead first, then from its stream.
size_t readInput(FileJob& job, void* into, size_t n);
// The file offset of the input's next byte; -1 unless the input is a
// regular file.
long long inputOffset(const FileJob& job);
// Creates job.fpout as a pending output for `outpath`, with the permission
// bits of the input within `bits` (a conversion's output is not executable;
// a copy keeps every bit). Returns the line that says why it could not
// ("Unable to open %s as output"), empty on success.
std::string createOutput(FileJob& job, const std::string& outpath, FileMode bits = kNoExecute);
// Gives the complete job.fpout its final name. Returns the line that says
// why it could not, empty on success. `failureEndsRun` tells what the
// caller does with that line: end the run with it (fatal), or print it and
// go on. An output nothing else in the run can see until it settles (see
// deferCommit) is named in the background, its failure reported as the
// caller would have.
std::string finishOutput(FileJob& job, const std::string& outpath, bool failureEndsRun);
// commitOutput for the run's outputs, on either thread. An output that was
// to keep whatever appeared under its name (in a directory this run made,
// where nothing was there when it began) replaces a file that another
// process completed there meanwhile (a concurrent run's output), as a later
// run would replace it; a SPHERE file there stays, and the output fails
// with EEXIST.
bool completeOutput(PendingOutput& out, FileStamp& written, int& error);
// Hands the complete pending output, `name` below its directory (a
// directory this run has made, the name not used there before), to be
// named in the background; false, with the output still pending, when it
// must be named now. Nothing may be outstanding (the caller has settled).
bool deferCommit(FileJob& job, const std::string& outpath, const std::string& name, bool failureEndsRun);
// Waits for an output being named in the background and reports its
// failure as its own file would have: the line "Unable to complete ...",
// and the end of the run where that ends it. Called before anything that
// could see the difference: a line printed, an output's name looked up, a
// directory made or left, another output named, the end of the run.
void settleOutputs(Run& run);
// The unnamed file made ahead for the next output in `dir`, or -1; a spare
// made for another directory is dropped.
int takeSpareOutput(Run& run, DirHandle dir);
// Drops a spare not taken: called where the run leaves or enters a
// directory, as a directory's handle may be used again for another one.
void dropSpareOutputs(Run& run);

// Header formats.
int readSphHeader(FileJob& job, const std::string& path);
int writeRIFFHeader(FileJob& job);
void rewriteRIFFSizes(FileJob& job, long long dataBytes);
// Called where a write of samples failed: when the header written ahead of
// them, held to go out with them, has not reached the output either, the
// failure is the header's, and is reported as such (the run ends).
void headerWrittenOrFail(FileJob& job);
// Data bytes the WAV header announces: expectedOutputFrames() frames of the output.
long long announcedDataBytes(const FileJob& job);
void copycharr(const char* src, unsigned char* dst, int n);
void copylong(int value, unsigned char* dst, const char* order);
void copyshort(int value, unsigned char* dst, const char* order);

// Sample transfer.
int ConvertFile(FileJob& job, const std::string& inname, const std::string& outname);
int copySamples(FileJob& job, const std::string& outname);
// Frames the conversion writes when the data is as the header and the input's
// size say: the header's count (corrected from the size for stored data),
// plus the selected sample of an incomplete last frame when one channel is
// extracted.
long long expectedOutputFrames(const FileJob& job);
// Non-zero (after printing why) when this file cannot be converted with the
// options given; checked before anything is renamed or written.
int conversionRefused(FileJob& job, const std::string& inname);

// Shorten decoder; `inname` names the input in its warning.
int shortenXtract(FileJob& job, const std::string& inname);

// What ends the run on a condition no file can continue from (exhausted
// memory, an output that cannot be created or written): `fatal` prints the
// formatted line on standard output and throws FatalExit, which main turns
// into the exit status (and a test or fuzz target into an outcome it checks).
struct FatalExit {
    int status;
};
