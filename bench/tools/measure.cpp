// measure LABEL CMD [ARGS...]: runs CMD once and prints
// "LABEL<TAB>wall seconds<TAB>peak resident KiB" on standard output.
// The command's own output goes to /dev/null unless MEASURE_KEEP_OUTPUT is set.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure LABEL CMD [ARGS...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::getenv("MEASURE_KEEP_OUTPUT")) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
        }
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage ru{};
    wait4(pid, &status, 0, &ru);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s\t%.3f\t%ld\n", argv[1], secs, ru.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
