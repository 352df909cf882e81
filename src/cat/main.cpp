// sndlift-cat: the samples of one NIST SPHERE file on standard output, for
// pipelines; --info inventories of many files.
//
// Exit status: 0 success, 1 a file could not be converted (or, with --info,
// read), 2 a usage error. Every message is one line on standard error.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cat_io.h"
#include "cat_options.h"
#include "convert.h"
#include "info.h"
#include "platform.h"

#ifndef SNDLIFT_VERSION
#define SNDLIFT_VERSION "unknown"
#endif

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

int usageError(const std::string& why) {
    std::fprintf(stderr, "sndlift-cat: %s (sndlift-cat --help lists the options)\n", why.c_str());
    return kUsage;
}

int convertOne(const sndcat::CatOptions& options) {
    const bool toStdout = options.output.empty() || options.output == "-";
    if (toStdout && pio::isTerminal(pio::kStdout))
        return usageError("standard output is a terminal: give -o OUTPUT or send the output into a pipe or a file");

    sndcat::ConvertRequest request;
    request.format = options.format;
    request.coding = options.coding;
    request.channel = options.channel;
    request.flacLevel = options.flacLevel;
    request.range = options.range;

    sndcat::CatInput input(options.files.front(), sndcat::readsInputTwice(request));
    // The header's warnings come first; a Shorten stream's count is known
    // once it has been decoded to its end.
    std::size_t warned = 0;
    const auto warn = [&] {
        const auto& warnings = input.reader().warnings();
        for (; warned < warnings.size(); ++warned)
            if (!options.quiet) std::fprintf(stderr, "sndlift-cat: %s\n", warnings[warned].c_str());
    };
    warn();
    sndcat::CatOutput output(options.output, input);
    if (!toStdout && pio::isTerminal(output.fd()))
        return usageError(options.output + " is a terminal: binary data is not written to one");
    sndcat::convert(input, request, output);
    output.commit();
    warn();
    return kOk;
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto options = sndcat::parseCatOptions(args, error);
    if (!options) return usageError(error);

    switch (options->mode) {
    case sndcat::CatOptions::Mode::Help:
        std::fputs(sndcat::catUsage(), stdout);
        return kOk;
    case sndcat::CatOptions::Mode::Version:
        std::printf("sndlift-cat %s\n", SNDLIFT_VERSION);
        return kOk;
    case sndcat::CatOptions::Mode::Info:
        return sndcat::printInfo(options->files, options->md5) ? kOk : kFailed;
    case sndcat::CatOptions::Mode::Convert:
        break;
    }
    std::string inputName = options->files.front() == "-" ? sndcat::kStdinName : options->files.front();
    try {
        return convertOne(*options);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "sndlift-cat: not enough memory to convert %s\n", inputName.c_str());
    } catch (const sndcat::CatFailure& e) {
        std::fprintf(stderr, "sndlift-cat: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sndlift-cat: %s\n", sndcat::aboutInput(inputName, e.what()).c_str());
    }
    return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
    installOutputCleanup();
    const int status = run(argc, argv);
    std::string reason;
    if (!pio::closeStandardOutput(reason)) {
        std::fprintf(stderr, "sndlift-cat: write error%s%s\n", reason.empty() ? "" : ": ", reason.c_str());
        return status == kOk ? kFailed : status;
    }
    return status;
}
