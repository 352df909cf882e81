#include "cat_io.h"

namespace sndcat {

CatInput::CatInput(const std::string& file, bool readTwice) {
    int fd = pio::kStdin;
    if (file == "-") {
        name_ = kStdinName;
    } else {
        name_ = file;
        int error = 0;
        file_ = openInputAt(kWorkingDirectory, file, true, error);
        if (!file_) throw CatFailure("cannot open " + file + ": " + pio::errorText(error));
        fd = fileno(file_);
    }
    fd_ = fd;
    FileId id;
    if (pio::isRegularFile(fd) && fileIdOf(file_ ? file_ : stdin, id)) {
        regularFile_ = id;
        fileModeOf(file_ ? file_ : stdin, mode_);
    }
    if (readTwice && !pio::isRegularFile(fd)) {
        scratch_ = pio::openScratchFile();
        if (scratch_ < 0) throw CatFailure("cannot make a temporary copy of " + name_ + ": " + pio::lastError());
        bool readFailed = false;
        if (!pio::copyAll(fd, scratch_, readFailed)) {
            if (readFailed) throw CatFailure("cannot read " + name_ + ": " + pio::lastError());
            throw CatFailure("cannot make a temporary copy of " + name_ + ": " + pio::lastError());
        }
        pio::seekTo(scratch_, 0);
        fd = scratch_;
    }
    reader_.emplace(sndlift::Reader::openFd(fd, name_));
}

CatInput::~CatInput() {
    // The reader works on one of the descriptors closed below, so it has to go first.
    reader_.reset();
    pio::closeFd(scratch_);
    if (file_) std::fclose(file_);
}

namespace {

void refuseInputAsOutput(const std::string& output, const CatInput& input) {
    throw CatFailure("cannot write " + output + ": it is the input file " + input.name());
}

}  // namespace

CatOutput::CatOutput(const std::string& output, const CatInput& input) {
    const auto& in = input.regularFile();
    FileId id;
    if (output.empty() || output == "-") {
        name_ = kStdoutName;
        // With standard output closed, the input may have been given its
        // descriptor: writes to it then fail as writes to a closed output.
        if (in && input.fd() != pio::kStdout && pio::isRegularFile(pio::kStdout) && fileIdOf(stdout, id) && id == *in)
            refuseInputAsOutput(name_, input);
        return;
    }
    name_ = output;
    const bool found = fileIdAt(kWorkingDirectory, output, id);
    if (in && found && id == *in) refuseInputAsOutput(output, input);
    // OUTPUT that is the file standard output writes (/dev/stdout, or its
    // name) is written as standard output is: into it, where it stands.
    FileId out;
    if (found && input.fd() != pio::kStdout && fileIdOf(stdout, out) && out == id) return;
    int error = 0;
    if (!beginOutputThroughLinks(output, pending_, error, input.mode() & kNoExecute))
        throw CatFailure("cannot create " + output + ": " + pio::errorText(error));
    pendingFile_ = true;
    fd_ = fileno(pending_.fp);
    // A FIFO or a device named by OUTPUT is written into directly.
    seekable_ = !pending_.tempName.empty() && pio::isRegularFile(fd_);
}

CatOutput::~CatOutput() {
    if (pendingFile_) discardOutput(pending_);
}

void CatOutput::write(const void* data, std::size_t bytes) {
    if (!pio::writeAll(fd_, data, bytes)) throw CatFailure("cannot write " + name_ + ": " + pio::lastError());
}

void CatOutput::commit() {
    if (!pendingFile_) return;
    pendingFile_ = false;
    FileStamp written;
    int error = 0;
    if (!commitOutput(pending_, written, error)) throw CatFailure("cannot write " + name_ + ": " + pio::errorText(error));
}

}  // namespace sndcat
