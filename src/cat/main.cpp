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
#include "report.h"

#ifndef SNDLIFT_VERSION
#define SNDLIFT_VERSION "unknown"
#endif

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Hands back the status as well, so that a caller can report and leave in one statement.
int usageError(const std::string& why) {
    sndcat::report(why + " (sndlift-cat --help lists the options)");
    return kUsage;
}

// Returns kOk or kUsage; a conversion that fails leaves as an exception, which run() turns into
// kFailed.
int convertOne(const sndcat::CatOptions& options) {
    const bool toStdout = options.output.empty() || options.output == "-";
    // Tested before the input is set up, so that a refused run does no work on it.
    if (toStdout && pio::isTerminal(pio::kStdout))
        return usageError("standard output is a terminal: give -o OUTPUT or send the output into a pipe or a file");

    sndcat::ConvertRequest request;
    request.format = options.format;
    request.coding = options.coding;
    request.channel = options.channel;
    request.flacLevel = options.flacLevel;
    request.range = options.range;

    // The request must be filled in by now, as readsInputTwice() decides from it how the input is
    // set up.
    sndcat::CatInput input(options.files.front(), sndcat::readsInputTwice(request));
    // The header's warnings come first; a Shorten stream's count is known
    // once it has been decoded to its end.
    std::size_t warned = 0;
    // The count outlives each call, so no warning is repeated: with two from the header and a
    // third after decoding, the first call prints numbers 0 and 1, the second only number 2. Under
    // quiet the count still advances.
    const auto warn = [&] {
        const auto& warnings = input.reader().warnings();
        for (; warned < warnings.size(); ++warned)
            if (!options.quiet) sndcat::report(warnings[warned]);
    };
    warn();
    sndcat::CatOutput output(options.output, input);
    // A named path can lead to a terminal too, which is tested on the output's descriptor.
    // Returning here skips commit().
    if (!toStdout && pio::isTerminal(output.fd()))
        return usageError(options.output + " is a terminal: binary data is not written to one");
    const std::string rangeWarning = sndcat::convert(input, request, output);
    // Reached only when convert() did not throw.
    output.commit();
    warn();
    if (!rangeWarning.empty() && !options.quiet) sndcat::report(rangeWarning);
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
    case sndcat::CatOptions::Mode::Info: {
        std::vector<std::string> files;
        // The choice is made from each name and the shard; the file's place in the list is not
        // passed.
        for (const std::string& file : options->files)
            if (sndlift::inShard(hostPathSpelling(file), options->shard)) files.push_back(file);
        return sndcat::printInfo(files, options->md5) ? kOk : kFailed;
    }
    case sndcat::CatOptions::Mode::Convert:
        break;
    }
    std::string inputName = options->files.front() == "-" ? sndcat::kStdinName : options->files.front();
    // The bad_alloc handler must stand before the one for std::exception, its base, which would
    // otherwise take it. The first and last handlers add the input's name themselves.
    try {
        return convertOne(*options);
    } catch (const std::bad_alloc&) {
        sndcat::report("not enough memory to convert " + inputName);
    } catch (const sndcat::CatFailure& e) {
        sndcat::report(e.what());
    } catch (const sndlift::Error& e) {
        sndcat::report(e.what());  // the engine's line names the file
    } catch (const std::exception& e) {
        sndcat::report(inputName + ": " + e.what());
    }
    return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
    installOutputCleanup();
    const int status = run(argc, argv);
    std::string reason;
    // Buffered output may fail only when it is flushed at the close, so a failure here turns
    // status 0 into 1; a status of 1 or 2 stays.
    if (!pio::closeStandardOutput(reason)) {
        sndcat::report(reason.empty() ? std::string("write error") : "write error: " + reason);
        return status == kOk ? kFailed : status;
    }
    return status;
}
