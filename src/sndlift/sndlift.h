// Process-wide state and the prototypes shared by the converter's modules.
//
// One thread converts one file at a time; everything a conversion needs
// travels through the single RunState instance `rs`.
#pragma once

#include <climits>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform.h"
#include "sndlift/output.h"
#include "sndlift/reader.h"

// The first bytes of the current input, taken in one read when it is
// opened (the header and, for a small file, all of its data) and handed on
// from here, so that they are read once: bytes[at, end) are the input's
// next bytes, and its stream reads on behind them. For a regular file,
// bytes[0] is the file's first byte, so `at` is the file offset of the next
// byte.
struct InputAhead {
    std::vector<unsigned char> bytes;
    size_t at = 0, end = 0;
    bool atEnd = false;  // nothing follows bytes[end - 1] in the input
};

// Bytes read ahead when an input is opened: a header of any usual length
// and the whole of a small file.
constexpr size_t kInputAheadBytes = size_t{1} << 16;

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

struct RunState {
    // Options, fixed once the command line has been read.
    int verbose = 0;
    int chanoutOpt = 2;   // 0 first channel, 1 second channel, 2 all channels
    int sizeoutOpt = 0;   // 0 same coding, 1 8-bit mu-law (-u), 2 16-bit linear (-p)
    std::string outtype = "RIFF";  // "RIFF" or "RAW"
    int isRecursive = 0;

    // Path context.
    std::string inpath;   // input directory, '/'-separated, one trailing '/' removed
    int inPlace = 0;      // 1: outputs are written beside their inputs

    // Byte orders: "01" least significant byte first, "10" most significant first.
    char nativorder[3] = "01";
    char outorder[3] = "01";

    // Facts of the current SPHERE file.
    int chancount = 0;
    long long sampcount = 0;  // samples per channel
    int samprate = 0;
    int samptype = 0;     // bytes per stored sample, 1 to 4: 1 mu-law, A-law or 8-bit linear,
                          // 2 16-bit linear, 3 and 4 wider linear; a Shorten stream's is 1
                          // (companded) or 2 (linear); a file without a known coding may give more
    int isAlaw = 0;       // 1 when the samples are A-law (samptype is then 1)
    int isLinear8 = 0;    // 1 when 1-byte samples are signed linear PCM, not companded
    char inporder[5] = " ";  // the file's byte order ("01", "10", "3210", ...), " " when not given
    int doshorten = 0;
    long long dataBytes = -1;  // bytes after the header, -1 when the input's size is unknown

    // Working values of the current conversion, settled once by
    // settleConversion and read by every part of it.
    // The largest number of data bytes the output header just written can
    // describe: what the 32-bit sizes of a RIFF header hold, unlimited
    // (LLONG_MAX) for RF64 and raw output. A transfer stops before it.
    long long dataLimit = LLONG_MAX;
    sndlift::Facts facts;       // the file's samples as the engine knows them
    sndlift::OutputPlan plan;   // what is written: channels, sample size, WAV tag, read format

    std::FILE* fpin = nullptr;
    std::FILE* fpout = nullptr;
    long long inSize = -1;    // the input's size when it is a regular file, else -1
    InputAhead ahead;         // the input's first bytes, read when it was opened

    // Where the current input is read and its output written: directories
    // of the tree walk, or the working directory for file arguments. The
    // names used below them are the tails of the shown paths from
    // inNameAt and outNameAt, which argv_walk sets.
    DirHandle inDir = kWorkingDirectory;
    DirHandle outDir = kWorkingDirectory;
    bool inFollowLink = true;   // false when the walk listed the entry as a plain file
    size_t inNameAt = 0;
    size_t outNameAt = 0;
    PendingOutput pending;      // the output being written, until committed
    bool outputAbsent = false;  // outputRefused found nothing at the output's name
    // When outDir is a directory this run has made (a mirror directory, on
    // a host whose names are exact), the names this run has given entries
    // in it: nothing else can be there, so other names need no look-up.
    // Null otherwise.
    std::unordered_set<std::string>* namesMadeInOutDir = nullptr;

    // Every output this run has written, so that no later input overwrites
    // one.
    WrittenOutputs written;
    // The walk level of the directory the current output lies in (see
    // WrittenOutputs), or -1 where its identity is kept to the end of the run.
    int outputLevel = -1;

    // Work buffers: at least 32768 bytes each for the whole run; they may be
    // replaced by larger ones, never by smaller ones, so users read them afresh.
    std::vector<unsigned char> inpbuf;
    std::vector<unsigned char> outbuf;
};

extern RunState rs;

constexpr int kWorkBufferSize = 32768;

// Settles the working values of the current conversion (facts, plan) from
// the options and the file's facts.
void settleConversion();
// How the current SPHERE file's samples are coded, from its facts.
sndlift::Coding inputCoding();

// Number of channels a conversion writes: one when a single channel of a
// multi-channel file is selected, otherwise every channel of the file.
inline int outputChannels(int chanout, int channels) {
    return (chanout < 2 && chanout < channels) ? 1 : channels;
}

// Command-line driver.
int runCLI(int argc, char** argv);
int argv_walk(const std::string& path);
// The part of `path` below the directory `dir` (separators after `dir`
// skipped); empty when `path` does not lie below `dir`.
std::string pathBelow(const std::string& path, const std::string& dir);
// The output path of an input, relative to the working directory: the path
// below `inpath`, the input's own name when it lies elsewhere, or the input
// path itself in place.
std::string relativeOutputPath(const std::string& path);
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
int cliRecurser(const WalkEntry& entry);
// After the walk: the mirror directories still open are completed and closed.
void leaveTree();
// Reports a directory that the walk cannot list, with the system's reason.
void reportUnlistedDirectory(const char* path, int error);
int CopyFile(const std::string& outpath, const std::string& inpath);
// True (after printing why) when `outpath` may not be written for `inpath`:
// it is the open input itself, it is a SPHERE file, or this run wrote it.
bool outputRefused(const std::string& inpath, const std::string& outpath);

// Opens the current input as readSphHeader's stream; nullptr (errno set)
// when it cannot be opened.
std::FILE* openInput(const std::string& path);
// Reads ahead from the current input until `want` bytes are held or the
// input ends: a first read takes up to kInputAheadBytes, and the buffer
// grows only with bytes that arrive. Throws std::bad_alloc when it cannot.
void readAhead(size_t want);
// Where rs.ahead.bytes[0] is held (the vector has room to place it).
unsigned char* aheadStart();
// The next `n` bytes of the current input (fewer at its end), taken where
// they were read ahead: nullptr, and nothing taken, when more has to be read
// for them. The bytes may be changed in place.
unsigned char* takeAhead(size_t n, size_t& got);
// Reads the next `n` bytes of the current input into `into` (fewer only at
// its end): those read ahead first, then from its stream.
size_t readInput(void* into, size_t n);
// The file offset of the current input's next byte; -1 unless the input is
// a regular file.
long long inputOffset();
// Creates rs.fpout as a pending output for `outpath`, with the permission
// bits of the input (rs.fpin) within `bits` (a conversion's output is not
// executable; a copy keeps every bit). Returns the line that says why it
// could not ("Unable to open %s as output"), empty on success.
std::string createOutput(const std::string& outpath, FileMode bits = kNoExecute);
// Gives the complete rs.fpout its final name. Returns the line that says why
// it could not, empty on success. `failureEndsRun` tells what the caller
// does with that line: end the run with it (fatal), or print it and go on.
// An output nothing else in the run can see until it settles (see
// deferCommit) is named in the background, its failure reported as the
// caller would have.
std::string finishOutput(const std::string& outpath, bool failureEndsRun);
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
bool deferCommit(const std::string& outpath, const std::string& name, bool failureEndsRun);
// Waits for an output being named in the background and reports its
// failure as its own file would have: the line "Unable to complete ...",
// and the end of the run where that ends it. Called before anything that
// could see the difference: a line printed, an output's name looked up, a
// directory made or left, another output named, the end of the run.
void settleOutputs();
// The unnamed file made ahead for the next output in `dir`, or -1; a spare
// made for another directory is dropped.
int takeSpareOutput(DirHandle dir);
// Drops a spare not taken: called where the run leaves or enters a
// directory, as a directory's handle may be used again for another one.
void dropSpareOutputs();

// Header formats.
int readSphHeader(const std::string& path);
int writeRIFFHeader();
void rewriteRIFFSizes(long long dataBytes);
// Called where a write of samples failed: when the header written ahead of
// them, held to go out with them, has not reached the output either, the
// failure is the header's, and is reported as such (the run ends).
void headerWrittenOrFail();
// Data bytes the WAV header announces: expectedOutputFrames() frames of the output.
long long announcedDataBytes();
void copycharr(const char* src, unsigned char* dst, int n);
void copylong(int value, unsigned char* dst, const char* order);
void copyshort(int value, unsigned char* dst, const char* order);

// Sample transfer.
int ConvertFile(const std::string& inname, const std::string& outname);
int copySamples(const std::string& outname);
// Frames the conversion writes when the data is as the header and the input's
// size say: the header's count (corrected from the size for stored data),
// plus the selected sample of an incomplete last frame when one channel is
// extracted.
long long expectedOutputFrames();
// Non-zero (after printing why) when this file cannot be converted with the
// options given; checked before anything is renamed or written.
int conversionRefused(const std::string& inname);

// Shorten decoder; `inname` names the input in its warning.
int shortenXtract(const std::string& inname);

// What ends the run on a condition no file can continue from (exhausted
// memory, an output that cannot be created or written): `fatal` prints the
// formatted line on standard output and throws FatalExit, which main turns
// into the exit status (and a test or fuzz target into an outcome it checks).
struct FatalExit {
    int status;
};
[[noreturn, gnu::format(gnu_printf, 1, 2)]] void fatal(const char* format, ...);
// Prints on standard output once any output being named in the background
// is settled, so that lines keep the order of the files they are about.
[[gnu::format(gnu_printf, 1, 2)]] void printOut(const char* format, ...);
