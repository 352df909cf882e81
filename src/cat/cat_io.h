// Where sndlift-cat reads and writes: the input file or standard input, and
// standard output or an OUTPUT file that appears only when complete.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform.h"
#include "sndlift/reader.h"

namespace sndcat {

// A failure of the command (not of the engine): the text is the whole line
// after "sndlift-cat: ", naming the file.
class CatFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The name standard input and output have in messages.
inline constexpr const char* kStdinName = "standard input";
inline constexpr const char* kStdoutName = "standard output";

// One input opened for the engine. FILE is a path, or "-" for standard input.
// An input that is not a regular file (a pipe, a FIFO, a device) can be read
// only once; with `readTwice` it is first copied whole into an unnamed
// temporary file, so that its size is known and it can be read again (for
// the frame count a header needs before the samples, or for a Shorten
// stream's counting pass).
class CatInput {
public:
    CatInput(const std::string& file, bool readTwice);  // throws CatFailure or sndlift::Error
    ~CatInput();
    CatInput(const CatInput&) = delete;
    CatInput& operator=(const CatInput&) = delete;

    const std::string& name() const { return name_; }
    sndlift::Reader& reader() { return *reader_; }
    // The identity of the input when it is a regular file (the one file an
    // output could destroy by replacing or writing into it).
    const std::optional<FileId>& regularFile() const { return regularFile_; }
    // The descriptor it is read from (before any temporary copy).
    int fd() const { return fd_; }
    // Its permission bits (a file's own, else those of a new file).
    FileMode mode() const { return mode_; }

private:
    std::string name_;
    std::FILE* file_ = nullptr;  // the opened path, when not standard input
    int fd_ = pio::kStdin;
    std::optional<FileId> regularFile_;
    FileMode mode_ = kNewFileMode;
    int scratch_ = -1;           // the copy of an input that can be read only once
    std::optional<sndlift::Reader> reader_;
};

// Standard output, or OUTPUT written under a temporary name beside it and
// renamed into place by commit(). Destroyed before commit(), it removes the
// temporary file, so OUTPUT never holds a partial conversion. An output that
// is the input file itself (under any name, through links, a second hard
// link, or standard output sent to it) is refused before anything is
// written, as it would destroy the samples it is made of.
class CatOutput {
public:
    // "" or "-": standard output; throws CatFailure
    CatOutput(const std::string& output, const CatInput& input);
    ~CatOutput();
    CatOutput(const CatOutput&) = delete;
    CatOutput& operator=(const CatOutput&) = delete;

    const std::string& name() const { return name_; }
    int fd() const { return fd_; }
    // A new regular file that can be sought in (an OUTPUT file, not a pipe).
    bool seekable() const { return seekable_; }
    void write(const void* data, std::size_t bytes);  // throws CatFailure
    void commit();                                    // throws CatFailure

private:
    std::string name_;
    int fd_ = pio::kStdout;
    bool seekable_ = false;
    bool pendingFile_ = false;
    PendingOutput pending_;
};

}  // namespace sndcat
