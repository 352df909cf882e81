// Robustness of the Shorten decoder: every prefix of a few valid streams and
// thousands of single-byte mutations decode without a crash, a hang or a
// sanitizer report. Each stream is decoded in a child process, since some
// broken streams end the process by design (rows larger than memory allows).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ulaw_tables/pcm2ulaw.h"
#include "run_state_support.h"
#include "shorten_encoder.h"
#include "shorten_x/shorten.h"
#include "sndlift.h"

namespace {

struct Outcome {
    bool ok;
    std::string why;
};

// Decodes `stream` in a child with its output to /dev/null. Acceptable: the
// decoder returned (0 or 1), or the process ended with status 1 through one
// of its fatal paths, and nothing at all was printed on standard error.
Outcome decodeInChild(const std::string& stream, int chancount, int samptype) {
    char errName[] = "/tmp/sndlift-fuzz-XXXXXX";
    const int errFd = mkstemp(errName);
    unlink(errName);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(errFd, 2);
        alarm(20);
        ts::FileState file;
        file.chancount = chancount;
        file.samptype = samptype;
        ts::TestJob test(file);
        test.openStreams(stream);
        int result;
        try {
            result = shortenXtract(test.job, "in.sph");
        } catch (const FatalExit& e) {
            result = e.status;
        }
        std::fflush(test.job.fpout);
        std::fflush(stdout);
        _exit(result == 0 || result == 1 ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string err(4096, '\0');
    lseek(errFd, 0, SEEK_SET);
    const ssize_t n = read(errFd, err.data(), err.size());
    close(errFd);
    err.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (!err.empty()) return {false, "standard error: " + err};
    if (WIFSIGNALED(status)) return {false, "signal " + std::to_string(WTERMSIG(status))};
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1))
        return {false, "exit status " + std::to_string(WEXITSTATUS(status))};
    return {true, ""};
}

struct Seed {
    const char* name;
    std::string stream;
    int chancount;
    int samptype;
};

std::vector<Seed> seeds() {
    std::vector<Seed> out;
    const auto speech = ts::speechLike(4000, 16000, 99);
    {
        // 16-bit stereo, version 2: LPC, every polynomial order, silence,
        // skip bytes, a shorter block and a bit shift.
        ts::ShortenParams p;
        p.type = 3;
        p.channels = 2;
        p.blockLength = 64;
        p.maxOrder = 6;
        p.meanCount = 4;
        p.skip = {1, 200};
        ts::ShortenEncoder e(p);
        const int preds[] = {ts::kPredLpc, ts::kPred0, ts::kPred1, ts::kPred2, ts::kPred3, ts::kPredSilence};
        size_t at = 0;
        for (int g = 0; g < 8; ++g) {
            if (g == 3) e.setBlockLength(20);
            if (g == 5) e.setBitShift(2);
            for (int c = 0; c < 2; ++c) {
                const int pred = preds[(2 * g + c) % 6];
                std::vector<int32_t> v(e.blockLength());
                for (auto& x : v) x = pred == ts::kPredSilence ? 0 : speech[at++] & ~3;
                e.block(v, pred, 1 + g % 6);
            }
        }
        e.end();
        out.push_back({"16-bit stereo", e.stream(), 2, 2});
    }
    {
        // Mu-law ranks, version 1, with bit shifts up to the table's last row.
        ts::ShortenParams p;
        p.type = 0;
        p.version = 1;
        p.blockLength = 50;
        p.maxOrder = 3;
        ts::ShortenEncoder e(p);
        size_t at = 0;
        for (int g = 0; g < 10; ++g) {
            if (g % 3 == 1) e.setBitShift(static_cast<unsigned>(g + 3));
            std::vector<int32_t> v(50);
            for (auto& x : v) x = pcm2ulaw(speech[at++]);
            e.block(v, g % 2 ? ts::kPredLpc : ts::kPredAuto, 3);
        }
        e.end();
        out.push_back({"mu-law ranks", e.stream(), 1, 1});
    }
    {
        // Negative-zero ranks in two channels, version 2, without an end.
        ts::ShortenParams p;
        p.type = 8;
        p.channels = 2;
        p.blockLength = 40;
        p.meanCount = 1;
        ts::ShortenEncoder e(p);
        size_t at = 0;
        for (int g = 0; g < 12; ++g)
            for (int c = 0; c < 2; ++c) {
                std::vector<int32_t> v(40);
                for (auto& x : v) x = pcm2ulaw(speech[at++]);
                e.block(v, ts::kPredAuto);
            }
        out.push_back({"mu-law ranks 2", e.stream(), 2, 1});
    }
    return out;
}

TEST(ShortenFuzz, EveryPrefixOfValidStreams) {
    for (const auto& s : seeds()) {
        SCOPED_TRACE(s.name);
        ASSERT_GT(s.stream.size(), 100u);
        int failures = 0;
        for (size_t n = 0; n <= s.stream.size() && failures < 5; ++n) {
            const Outcome o = decodeInChild(s.stream.substr(0, n), s.chancount, s.samptype);
            if (!o.ok) {
                ADD_FAILURE() << "prefix of " << n << " bytes: " << o.why;
                ++failures;
            }
        }
    }
}

TEST(ShortenFuzz, SingleByteMutations) {
    uint32_t state = 20261222;
    auto rnd = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    int failures = 0;
    for (const auto& s : seeds()) {
        SCOPED_TRACE(s.name);
        for (int k = 0; k < 1200 && failures < 5; ++k) {
            std::string m = s.stream;
            // Mostly in the body, a fair share in the preamble and header.
            const size_t at = k % 4 == 0 ? 5 + rnd() % 12 : rnd() % m.size();
            m[at] = static_cast<char>(m[at] ^ (1 + rnd() % 255));
            const Outcome o = decodeInChild(m, s.chancount, s.samptype);
            if (!o.ok) {
                ADD_FAILURE() << "byte " << at << " changed: " << o.why;
                ++failures;
            }
        }
    }
}

}  // namespace
