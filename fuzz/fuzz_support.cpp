/*
 * Gives a fuzz target a directory to work in, input bytes to run on and ways to check what a run
 * leaves behind. enterWorkDir comes before files are written, because names are resolved against
 * the current directory and the FIFO writer relies on SIGPIPE being ignored. Input bytes,
 * optionally built by wrapStream, then arrive through writeInput as a plain file or through a
 * FifoWriter thread.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sndlift.h"

namespace {
constexpr rlim_t kMaxOutputBytes = 64u << 20;
std::string workDir;
}  // namespace

namespace fuzz {

// Ends with abort() rather than exit(), so the fuzzer sees a crash and keeps the input that led to
// it.
void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

void enterWorkDir() {
    // A non-empty workDir marks the setup as done.
    if (!workDir.empty()) return;
    const char* given = std::getenv("SNDLIFT_FUZZ_DIR");
    if (given && *given) {
        // The result is not checked because the directory may already exist; the chdir below
        // catches one that cannot be used.
        mkdir(given, 0700);
        workDir = given;
    } else {
        struct stat st;
        std::string tmpl = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm" : "/tmp";
        tmpl += "/sndlift-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) fail("cannot create a working directory");
        workDir = tmpl;
    }
    if (chdir(workDir.c_str()) != 0) fail("cannot enter the working directory");
    // A few bits of a Shorten stream can stand for megabytes of silence; a
    // file size limit keeps such outputs from filling the disk. Writes past
    // it fall short, which the program reports as a failed write.
    struct rlimit limit = {kMaxOutputBytes, kMaxOutputBytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    // By default SIGXFSZ would kill the process; ignored, it lets write() fail with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // A FIFO's reader may close it before its writer is done.
    std::signal(SIGPIPE, SIG_IGN);
}

void writeInput(const std::string& name, const uint8_t* bytes, size_t size) {
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fail("cannot create the input file");
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, bytes + done, size - done);
        if (n <= 0) fail("cannot write the input file");
        done += static_cast<size_t>(n);
    }
    close(fd);
}

Options inPlaceOptions() {
    Options o;
    o.inpath = ".";
    o.inPlace = 1;
    return o;
}

WorkBuffers& sharedBuffers() {
    static WorkBuffers buffers;
    return buffers;
}

int openDescriptors() {
    int n = 0;
    // The count includes ".", ".." and the descriptor opendir itself holds, so only the difference
    // between two calls has meaning.
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

std::vector<uint8_t> wrapStream(uint8_t form, const uint8_t* body, size_t size) {
    static const char* const kCodings[4][3] = {{"2", "01", "pcm,embedded-shorten-v2.00"},
                                               {"2", "10", "pcm,embedded-shorten-v2.00"},
                                               {"1", "1", "ulaw,embedded-shorten-v2.00"},
                                               {"1", "1", "linear,embedded-shorten-v2.00"}};
    // Form 13 (binary 1101), for example, gives two channels, row 2 (mu-law) and version 2.
    const char* const* c = kCodings[(form >> 1) & 3];
    std::string h = "NIST_1A\n   1024\nchannel_count -i " + std::to_string(1 + (form & 1)) +
                    "\nsample_count -i " + ((form & 16) ? "8589934592" : "1000") + "\nsample_rate -i 16000\nsample_n_bytes -i " + c[0] +
                    "\nsample_byte_format -s" + std::to_string(std::strlen(c[1])) + " " + c[1] +
                    "\nsample_coding -s" + std::to_string(std::strlen(c[2])) + " " + c[2] + "\nend_head\n";
    // Pads with spaces to the 1024 bytes the header declares, so that the stream starts exactly
    // there.
    h.resize(1024, ' ');
    h += "ajkg";
    h += static_cast<char>((form & 8) ? 2 : 1);
    std::vector<uint8_t> file(h.begin(), h.end());
    file.insert(file.end(), body, body + size);
    return file;
}


struct FifoWriter::State {
    std::string name;
    std::vector<uint8_t> bytes;
    std::atomic<bool> stop{false};
    std::thread thread;
};

FifoWriter::FifoWriter(const std::string& name, const std::vector<uint8_t>& bytes)
    : state_(new State{name, bytes, {}, {}}) {
    State* s = state_;
    s->thread = std::thread([s] {
        // A non-blocking open succeeds once a reader has the FIFO open.
        int fd = -1;
        while (fd < 0 && !s->stop) {
            // A blocking open would wait for a reader without looking at stop, and the
            // destructor's join could then hang.
            fd = open(s->name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::yield();
        }
        if (fd < 0) return;
        fcntl(fd, F_SETFL, 0);  // then blocking writes, as a pipe's writer does
        for (size_t at = 0; at < s->bytes.size();) {
            const ssize_t n = write(fd, s->bytes.data() + at, s->bytes.size() - at);
            if (n <= 0) break;  // the reader is gone (SIGPIPE is ignored)
            at += static_cast<size_t>(n);
        }
        close(fd);
    });
}

FifoWriter::~FifoWriter() {
    // The thread looks at stop only until its open succeeds. After that a blocked write ends only
    // when the reader drains or closes the FIFO, so the reader must be finished before this runs.
    // The join precedes the delete because the thread uses the state to its end.
    state_->stop = true;
    state_->thread.join();
    delete state_;
}

long long fileSize(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace fuzz
