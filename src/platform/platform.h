// Runtime services the converter relies on from its host: option scanning
// with its own diagnostics, DOS-style directory parts, start-up argument
// expansion, the directory-tree walk, files opened relative to open
// directories, outputs that appear only when complete, and byte-pair exchange.
//
// Every name passed in or out is UTF-8, on every host. The POSIX
// implementation and the Win32 one live in files of their own (posix_*,
// win32_*); what both do alike is written once, in the files without a
// host's prefix, over the calls each host gives them (named in host.h and
// the other *_host.h headers). The build picks one host's set, and nothing
// outside src/platform/ knows which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Option scanner in the getopt manner, POSIX rules: no permutation, scanning
// stops at the first word that is not an option, "--" (or any word starting
// with two dashes) ends the options and is consumed, a lone "-" is an operand.
struct OptScanner {
    int optind = 1;              // index of the next word to scan
    const char* optarg = nullptr;
    int optpos = 0;              // position inside a word of grouped letters
};

// The command line as UTF-8 words, argv[0] first (on Windows read from the
// process's UTF-16 command line, so that any name survives), and the console
// readied for UTF-8 text where the host needs that.
std::vector<std::string> commandLineWords(int argc, char** argv);

// The program's name as diagnostics show it: argv[0] without its directory
// (and without ".exe" on Windows).
std::string programName(const std::string& argv0);

// Returns the next option letter, '?' after printing a diagnostic on
// standard error, or -1 at the end of the options.
int nextOption(OptScanner& scan, int argc, char* const* argv, const char* optstring);

// ---- Path rules of the host ------------------------------------------------
// Whether `c` separates the components of a path.
bool isPathSeparator(char c);
// Position where the last component of `path` begins.
size_t pathNameStart(const std::string& path);
// Directory part of a file's path: "." when it has none, the root when the
// file lies there.
std::string pathDirectory(const std::string& path);
bool isAbsolutePath(const std::string& path);
// `path` without one separator at its end, unless it is a root ("/", or
// "X:\" on Windows, which without it would name drive X's working directory).
std::string withoutTrailingSeparator(const std::string& path);
// A path as the program keeps it: separators in the one spelling ('/') the
// rest of the program splits at.
std::string hostPathSpelling(const std::string& path);
// Whether the input directory `path`, as given, is the working directory `cwd`.
bool namesWorkingDirectory(const std::string& path, const std::string& cwd);

// Directory part of a path by the DOS rules (the rules of a DOS or Windows
// host's layer; kept with its tests for it): backslash and slash both
// separate, a drive prefix "X:" is kept ("X:." for a drive-relative name).
std::string dosDirname(const std::string& path);

// Start-up expansion of the words after argv[0]: "@FILE", when no file of
// that name exists, is replaced by the words of FILE (white space separates,
// quotes group), or kept as typed when FILE cannot be opened; a word that
// names no existing file and holds a wild-card is replaced by its matches in
// ascending byte order, or kept when nothing matches.
enum class ExpandError {
    None,
    TooDeep,     // response files nested deeper than kMaxResponseDepth
    Cycle,       // a response file names one that is being read
    TooLarge,    // more than kMaxResponseBytes
    NulByte,     // a NUL byte, which no argument can hold
    LongWord,    // a word of more than kMaxWordBytes
    Unreadable,  // opened, but reading it failed (sysError says why)
};
constexpr int kMaxResponseDepth = 8;
constexpr size_t kMaxResponseBytes = size_t{16} << 20;
constexpr size_t kMaxWordBytes = 65536;
struct ExpandResult {
    std::vector<std::string> words;    // empty when the expansion failed
    ExpandError error = ExpandError::None;
    std::string file;                  // the response file at fault
    int sysError = 0;
};
ExpandResult expandArguments(const std::vector<std::string>& words);

// ---- Files relative to open directories ----------------------------------
//
// A directory handle is an open directory of the host, or kWorkingDirectory:
// names given with it are resolved from there, and a name may then hold
// separators. Names below a walked directory are single components.
using DirHandle = int;
extern const DirHandle kWorkingDirectory;

// Entry attributes passed to a tree-walk callback (MS-DOS bits).
enum : int {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrVolume = 0x08,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
};

// Identity of a file or directory whatever its path's spelling: device and
// inode on POSIX hosts, volume serial number and file index on Windows.
// Only compared, never looked into.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};
struct FileIdHash {
    std::size_t operator()(const FileId& f) const noexcept {
        return std::hash<std::uint64_t>()(f.index * 0x9E3779B97F4A7C15ULL ^ f.volume);
    }
};
bool contains(const std::vector<FileId>& ids, const FileId& id);

// What a file is now, beyond which file it is: its identity, when it last
// changed (on POSIX hosts the status change time in nanoseconds, which
// linking and renaming advance; on Windows the last write time) and its
// size. An identity freed and given to a new file (by another process, say)
// comes with another stamp.
struct FileStamp {
    FileId id;
    std::int64_t changed = 0;
    std::int64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};
struct FileStampHash {
    std::size_t operator()(const FileStamp& s) const noexcept {
        return FileIdHash()(s.id) ^ std::hash<std::int64_t>()(s.changed);
    }
};

// Identity of an open stream's file; false when the host cannot tell.
bool fileIdOf(std::FILE* fp, FileId& id);

// Size in bytes of an open regular file; -1 when it cannot be known (a pipe
// or a device reports a size that says nothing about its data).
long long regularFileSize(std::FILE* fp);

// The position of a stream, and a seek to `offset` from its start, 64-bit
// on every host; -1 and false on failure.
long long streamPosition(std::FILE* fp);
bool seekStream(std::FILE* fp, long long offset);

// The working directory's path; false when it cannot be read.
bool workingDirectory(std::string& path);

// One entry met by the walk.
struct WalkEntry {
    const char* path;  // the walked directory's path, '/', the entry's name
    const char* name;  // the entry's name in its directory
    DirHandle dir;     // the entry's directory, open while the callback runs
    int depth;         // 1 for the entries of the top directory
    int attrib;        // MS-DOS attribute bits
    bool isLink;       // the name is a symbolic link (to a regular file, for a file)
};

// The walk's callbacks: plain functions, or lambdas and other callables
// that carry the caller's own context (none is kept beyond the walk).
using TreeWalkCallback = std::function<int(const WalkEntry& entry)>;
// Told about each directory that cannot be opened or listed, with the
// system's error number; about the top directory being the root of the file
// system, as error 0; and, as kWalkDirectoryMoved, about a directory that
// was moved or replaced while the walk was below it, so that the walk
// cannot come back to it: its entries not yet visited are passed over.
// An empty report is none.
using TreeWalkErrorReport = std::function<void(const char* path, int error)>;
constexpr int kWalkDirectoryMoved = -1;

// Depth-first, pre-order walk below `dir` in listing order. A directory that
// cannot be listed is reported and passed over. Returns the first non-zero
// callback result, which ends the walk at once; else -1 when some directory
// could not be listed, else 0.
int treeWalk(const std::string& dir, const TreeWalkCallback& callback, const TreeWalkErrorReport& report = nullptr);

// Called by a callback while it handles a directory entry: the walk does not
// descend into that directory, and goes on with the next entry.
void treeWalkSkipSubtree();


// Opens the file `name` below `dir` for reading in binary mode. A directory is
// refused (EISDIR); with `followLink` false so is a symbolic link at `name`
// (ELOOP). Returns nullptr with `error` set on failure. `size`, when given,
// receives what regularFileSize would tell of the opened file.
std::FILE* openInputAt(DirHandle dir, const std::string& name, bool followLink, int& error,
                       long long* size = nullptr);

// Identity of the file at `name` below `dir`, links followed; false when
// there is none. `nothingThere`, when given, tells whether no entry at all
// (not even a dangling link) has that name.
bool fileIdAt(DirHandle dir, const std::string& name, FileId& id, bool* nothingThere = nullptr);
// The stamp of the file at `name` below `dir`, as fileIdAt tells its identity.
bool fileStampAt(DirHandle dir, const std::string& name, FileStamp& stamp, bool* nothingThere = nullptr);

// Permission bits of a file: the POSIX mode's 0777 bits; on Windows 0444
// for a read-only file, else 0666 (write permission is all the host keeps
// without access lists). Outputs and mirror directories take their
// input's bits, never more permissive ones.
using FileMode = unsigned;
constexpr FileMode kNewFileMode = 0666;  // what a file with no input of its own gets, less the umask
constexpr FileMode kNoExecute = 0666;    // a conversion's bits: its input's, without execute bits
// The bits of an open stream's file; false when the host cannot tell.
bool fileModeOf(std::FILE* fp, FileMode& mode);
// The bits of the file or directory at `name` below `dir`, links followed.
bool fileModeAt(DirHandle dir, const std::string& name, FileMode& mode);

// Whether `name` below `dir` is a regular file (links followed when
// `followLink`), looked at without opening it.
bool isRegularFileAt(DirHandle dir, const std::string& name, bool followLink);

// What is at `name` below `dir`, links not followed.
enum class EntryKind { Nothing, Directory, Link, Other };
EntryKind entryKindAt(DirHandle dir, const std::string& name);

// Creates the directory `name` below `dir` with the bits `mode` less the
// umask, but open to its owner (writable and searchable) until
// settleDirectoryMode, so that what goes into it can be written; false
// (errno set) when it could not be made, an existing one included.
bool makeDirectoryAt(DirHandle dir, const std::string& name, FileMode mode = 0777);
// Gives a directory made by makeDirectoryAt(…, mode) its bits, `mode` less
// the umask, once nothing more is written in it.
void settleDirectoryMode(DirHandle dir, FileMode mode);

// Opens the directory `name` below `dir` without following a link at
// `name`; -1 (errno set) when that is not possible.
DirHandle openDirectoryAt(DirHandle dir, const std::string& name);
void closeDirectory(DirHandle dir);
// Removes the directory `name` below `dir` when it is empty; false
// otherwise (errno set).
bool removeEmptyDirectoryAt(DirHandle dir, const std::string& name);
// A second handle of the open directory `dir`, to be closed on its own;
// kWorkingDirectory stays itself; -1 when none can be had.
DirHandle duplicateDirectory(DirHandle dir);
// Whether files can be converted on several threads at once: their
// directory handles and outputs need nothing the run's thread alone may
// touch.
bool filesInParallel();
// How many descriptors the process may have open at once (its soft limit).
std::size_t openFilesLimit();
// Opens the directory that holds the directory `dir` (not kWorkingDirectory);
// -1 (errno set) when that is not possible.
DirHandle openParentDirectory(DirHandle dir);

// The directories from a starting one down to the current one, each entered
// by name from the one above it without following a link, with the identity
// it had when it was entered. However deep the trail goes, at most
// kHeldDirectories of them are held open besides the start, the nearest
// ones, so that a tree of any depth is gone through with a bounded number
// of descriptors. One that was let go is opened again when the trail comes
// back up to it, from the directory being left ("..") or else name by name
// from the nearest directory above it that is held, and taken only where
// every directory so reached has its recorded identity: a directory moved
// away, or replaced by another one or by a link meanwhile, is never taken
// for the one that was entered, and nothing outside the trail is reached.
class DirectoryTrail {
public:
    // Enough for any ordinary tree, few enough that a walk and its mirror
    // stay far below the smallest descriptor limits in use (64).
    static constexpr std::size_t kHeldDirectories = 16;

    // `start` stays open, and the caller's, while the trail lives.
    explicit DirectoryTrail(DirHandle start);
    ~DirectoryTrail();
    DirectoryTrail(const DirectoryTrail&) = delete;
    DirectoryTrail& operator=(const DirectoryTrail&) = delete;

    // Goes one level down, into the directory `name` below the current one.
    // False (errno set) when it cannot be opened, or the current directory
    // is out of reach: the trail is one level deeper all the same, at a
    // directory out of reach, and so is everything entered below it. The
    // directory entered from stays open.
    bool enter(const std::string& name);
    // Goes back up one level. False when the directory above is out of
    // reach: it was already, or it can no longer be reached as the
    // directory that was entered (see above).
    bool leave();

    // The current directory, open; -1 when it is out of reach.
    DirHandle current() const { return levels_.back().dir; }
    // Levels entered below the start.
    std::size_t depth() const { return levels_.size() - 1; }
    // Whether the current directory is also one above it on the trail, the
    // start included (a bind mount of an ancestor, for instance).
    bool revisits() const;
    // Whether `id` is the identity of a directory on the trail, the start included.
    bool passesThrough(const FileId& id) const;

private:
    struct Level {
        std::string name;   // below the level above
        FileId id;          // when entered
        DirHandle dir = -1;  // -1: let go, or out of reach
        bool reachable = true;
    };
    bool reopen(std::size_t level, DirHandle child);
    void holdNoMore();
    std::vector<Level> levels_;  // [0]: the start
    std::size_t held_ = 0;       // levels below the start that are open
};

// True when the file at `name` below `dir` (links followed) is a regular
// file whose first bytes are `magic`. Never blocks on a FIFO or a device.
bool fileStartsWith(DirHandle dir, const std::string& name, const std::string& magic);

// Opens `name` (relative to the working directory) for writing a log that
// grows as the run goes: created (bits 0666 less the umask) or emptied,
// links followed. Returns nullptr with `error` set on failure.
std::FILE* openLogFile(const std::string& name, int& error);

// The temporary name an output for `finalName` is written under (or, with
// `link`, the name its unnamed file is linked under for a moment before it
// replaces a file in the way): hidden, beside the final name, unique to the
// process `processId` and its `counter`.
std::string temporaryNameFor(const std::string& finalName, unsigned long processId, unsigned counter, bool link = false);
// Whether the single name component `name` has the form temporaryNameFor
// gives, whichever process made it: such a file is never an input.
bool isTemporaryName(std::string_view name);

// Renames `from` to `to`, both below `dir`, unless `to` already exists.
bool renameNoReplaceAt(DirHandle dir, const std::string& from, const std::string& to);

// An output under construction. It is written to a new file without a name
// (or, where the file system has none such, with a hidden temporary name)
// in the directory of its final name, and takes the final name only in
// commitOutput, so that no file under the final name ever holds part of an
// output, and a file that was there stays as it was until then. A link at
// the final name is replaced, never written through. A FIFO or a device
// there is written into directly.
//
// At most one output is pending at a time. When the process ends before it
// is committed (exit, or one of SIGINT, SIGTERM, SIGHUP, SIGPIPE after
// installOutputCleanup), a named temporary file is removed; an unnamed one
// vanishes with the process whatever ends it.
struct PendingOutput {
    enum Kind { Unnamed, Named, Direct };
    Kind kind = Unnamed;    // an unnamed file; a named temporary; a FIFO or device written directly
    DirHandle dir = -1;
    std::string tempName;   // below dir, for Named
    std::string finalName;  // below dir
    std::FILE* fp = nullptr;
    // Set by the caller that knows nothing may be under the final name: a
    // file that appears there meanwhile is kept, and committing fails with
    // EEXIST instead of replacing it.
    bool keepExisting = false;
    // The bits the file has under its final name (see beginOutput).
    FileMode mode = kNewFileMode;
};

// Whether two different names always name two different files in a
// directory (false where names compare without regard to case).
bool namesAreExact();

// Creates the temporary file for `finalName` below `dir`; its stream is
// out.fp. False with `error` set when it cannot be made (EISDIR when the
// final name is a directory). `finalAbsent` tells that the caller has just
// found nothing under the final name, which then is not looked up again.
// `spare`, when not -1, is a file makeSpareOutput made in `dir`: it becomes
// the output's file where the output would be an unnamed file in `dir`
// itself, and is dropped otherwise; the caller no longer holds it either way.
// The output's bits: `mode` (its input's) less the umask for a new file;
// for one that replaces a regular file, the bits `mode` and that file have
// in common, so that a replaced file is never opened wider than it was.
// `unnamedOnly`: only an unnamed file will do (a caller on another thread
// than the run's, where a named temporary or a destination written
// directly could not be kept in order): false with EAGAIN where the output
// would be anything else.
bool beginOutput(DirHandle dir, const std::string& finalName, PendingOutput& out, int& error,
                 bool finalAbsent = false, int spare = -1, FileMode mode = kNewFileMode, bool unnamedOnly = false);
// beginOutput for an output named by the user, `name` relative to the
// working directory, where a symbolic link is followed rather than
// replaced: when the links lead to a regular file, that file is the one
// replaced (the links stay); when they lead to anything else (a FIFO, a
// device, a descriptor of /dev/fd), it is opened and written into directly.
// A link that leads nowhere is an error (ENOENT).
bool beginOutputThroughLinks(const std::string& name, PendingOutput& out, int& error, FileMode mode = kNewFileMode);
// An unnamed file made ahead of its output in `dir`, to be handed to
// beginOutput for an output there (or dropped): a file no one can see, gone
// when dropped or when the process ends. -1 where the host or the file
// system has no such files, or none can be made now.
int makeSpareOutput(DirHandle dir);
void dropSpareOutput(int spare);

// Flushes and closes the stream, then gives the file its final name.
// On success `written` is the stamp of the file now under that name, taken
// once it has that name. On failure the temporary file is removed and
// `error` is set, but for one case: with out.keepExisting set and a file
// under the final name, false with EEXIST, and the output is kept whole:
// commitOutput again with keepExisting cleared replaces that file,
// discardOutput drops the output.
bool commitOutput(PendingOutput& out, FileStamp& written, int& error);

// Closes the stream and removes the temporary file.
void discardOutput(PendingOutput& out);

// Removes a pending temporary file at exit and on SIGINT, SIGTERM, SIGHUP and
// SIGPIPE; a signal then ends the process as it would have without the
// handler (the shell sees status 128 + signal number). SIGXFSZ is ignored,
// so that a write beyond the file size limit fails and is reported.
void installOutputCleanup();

// Exchanges the two bytes of every pair of `n` bytes from `src` into `dst`;
// an odd final byte is copied unchanged.
void swabBytes(const unsigned char* src, unsigned char* dst, std::size_t n);

// ---- Descriptors for a pipeline command ------------------------------------
//
// Standard input and output as descriptors, with what a command writing to
// a pipe must know about them.
namespace pio {

constexpr int kStdin = 0;
constexpr int kStdout = 1;

// The host's text for the error `code` (an errno value).
std::string errorText(int code);
// The text for the error of the last failed call below.
std::string lastError();

bool isTerminal(int fd);
// A regular file: its size is known and it can be read twice.
bool isRegularFile(int fd);

// Writes all `bytes`, retrying short writes; false on failure.
bool writeAll(int fd, const void* data, std::size_t bytes);
// Reads up to `bytes`: the count, 0 at the end, -1 on failure.
std::ptrdiff_t readSome(int fd, void* data, std::size_t bytes);
bool seekTo(int fd, long long offset);
void closeFd(int fd);

// The descriptor of `stream` when it is a regular file, else -1 (a pipe, a
// terminal, a stream without a descriptor of its own).
int regularFileOf(std::FILE* stream);
// Reads up to `bytes` at `offset`, leaving the descriptor's position where
// it is: the count (fewer only at the end of the file), -1 on failure with
// nothing read.
std::ptrdiff_t readAt(int fd, void* data, std::size_t bytes, long long offset);
// Writes all `bytes` at `offset`, retrying short writes, leaving the
// descriptor's position where it is; false on failure (what was written
// before it stays).
bool writeAllAt(int fd, const void* data, std::size_t bytes, long long offset);

// A file in $TMPDIR (else /tmp) without a name, gone when closed; -1 on failure.
int openScratchFile();

// Flushes standard output where its lines end, keeping the error of the
// first flush that fails for closeStandardOutput.
void flushStandardOutput();
// Flushes and closes standard output at the end of a run: false when any
// write to it failed, then or before, with `reason` the host's text for
// the error ("" when it is no longer known).
bool closeStandardOutput(std::string& reason);

// Copies everything from `from`, from its current position, to `to`; false
// on failure, with `readFailed` telling which side failed.
bool copyAll(int from, int to, bool& readFailed);

}  // namespace pio
