// Per-file dispatch: the output path of one input, its classification, the
// plain copy or the conversion, and the verbose report.
//
// Output names rewrite the last three characters of the input name:
//   RIFF output  "wa" + letter   (x.sph -> x.wav, x.wa1, x.wa2)
//   RAW output   "ra" + letter   (x.sph -> x.raw, x.ra1, x.ra2)
// The letter is 'v'/'w' when all channels are written, '1'/'2' for the
// first/second channel; it replaces the old third character only when that
// one is an 'h' (and, for RAW output, a 'v'), so x.sp1 stays x.wa1.
// In place, a SPHERE input already named like a WAV file (x.wav) is first
// renamed x.sph (x.sp1, x.sp2 for one channel) and its WAV output takes the
// old name; when that rename cannot be done the output is x.mwv instead.
//
// Each line on standard output reaches it in one write: standard output is
// fully buffered, and is flushed only where a line is complete. The verbose
// action ("converting a to b ...") is held until the outcome (" done") or a
// message printed during the work completes the line.
#include <cstdio>
#include <string>

#include "long_options.h"
#include "output_dir.h"
#include "platform.h"
#include "progress.h"
#include "run_report.h"
#include "run_tally.h"
#include "sndlift.h"
#include "sndlift/shard.h"

namespace {

// A character passes for letter L when, with bits 0x20 and 0x80 cleared, it
// is upper-case L (so 'h', 'H', 0xC8 and 0xE8 all pass for h).
bool passesFor(char c, char upper) { return (static_cast<unsigned char>(c) & 0x5F) == upper; }

bool isLetterNoCase(char c, char lower) { return (c | 0x20) == lower; }

// A relative output path must name something inside the working directory.
bool staysInside(const std::string& rel) {
    if (rel.empty() || isAbsolutePath(rel)) return false;
    size_t pos = 0;
    while (pos <= rel.size()) {
        size_t end = pos;
        while (end < rel.size() && !isPathSeparator(rel[end])) ++end;
        if (rel.compare(pos, end - pos, "..") == 0) return false;
        pos = end + 1;
    }
    return true;
}

// Where the character that ends at `end` (exclusive) begins: a complete
// UTF-8 sequence counts as one character, any other byte as one of its own,
// so that a rewrite never splits a character of a UTF-8 name and still
// treats the bytes of other encodings one by one.
size_t characterStart(const std::string& s, size_t from, size_t end) {
    size_t lead = end - 1;
    while (lead > from && end - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    const unsigned char c = static_cast<unsigned char>(s[lead]);
    const size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
    if (len > 1 && c < 0xF5 && lead + len == end) return lead;
    return end - 1;
}

// The last three characters of a file name and what stands before them.
struct NameEnd {
    std::string before;
    std::string chars[3];
};

bool splitNameEnd(const std::string& rel, NameEnd& e) {
    const size_t from = pathNameStart(rel);
    size_t end = rel.size();
    for (int k = 2; k >= 0; --k) {
        if (end <= from) return false;
        const size_t start = characterStart(rel, from, end);
        e.chars[k] = rel.substr(start, end - start);
        end = start;
    }
    e.before = rel.substr(0, end);
    return true;
}

std::string rewritten(const NameEnd& e, char a, char b, const std::string& third) {
    return e.before + a + b + third;
}

// Whether the third character is the single byte that passes for `upper`.
bool thirdPassesFor(const NameEnd& e, char upper) { return e.chars[2].size() == 1 && passesFor(e.chars[2][0], upper); }

// A verbose action line (or its end), which a report does not take for a
// message about the file.
template <class... Args>
void printAction(const char* format, Args... args) {
    ActionText action;
    printOut(format, args...);
}

// The outcome that completes a verbose line, and the flush that sends the
// file's lines out whole.
void finishLines(bool opened, int result) {
    if (rs.verbose && opened) printAction(result ? " ... failed\n" : " done\n");
    pio::flushStandardOutput();
}

Outcome outcomeOf(int result, Outcome success);

void closeInput() {
    if (rs.fpin) std::fclose(rs.fpin);
    rs.fpin = nullptr;
}

// A file argument in place, named like a WAV file, whose conversion by an
// earlier run was interrupted after the input had been moved: `path` is gone
// and the moved input is there. It is converted as that run would have
// converted it; false when there is no such moved SPHERE input.
bool resumeMovedInput(const std::string& path, FileFacts& facts) {
    if (outputNames(path, true, true, true, rs.chanoutOpt).movedInput.empty()) return false;
    FileId id;
    if (fileIdAt(rs.inDir, path, id)) return false;
    for (bool allChannels : {true, false}) {
        if (!allChannels && rs.chanoutOpt == 2) break;
        const std::string moved = outputNames(path, true, true, allChannels, rs.chanoutOpt).movedInput;
        if (!fileIdAt(rs.inDir, moved, id)) continue;
        const int status = readSphHeader(moved);
        // Only an input that the earlier run would have moved to this name.
        if (status != 1 || (rs.chancount == 1 || rs.chanoutOpt == 2) != allChannels) {
            closeInput();
            if (status == -1) {
                facts.outcome = Outcome::Failed;
                finishLines(false, 0);
                return true;
            }
            continue;
        }
        int result = 0;
        const bool refused = conversionRefused(moved);
        if (!refused) {
            pio::flushStandardOutput();
            if (rs.verbose) printAction("converting %s to %s ...", moved.c_str(), path.c_str());
            result = ConvertFile(moved, path);
        }
        closeInput();
        facts.sphere = true;
        facts.output = path;
        facts.outcome = refused ? Outcome::Refused : outcomeOf(result, Outcome::Converted);
        finishLines(!refused, result);
        return true;
    }
    return false;
}

// What is under the output name `out` of `path`, when --skip-existing
// passes the input over for it: a file not written by this run and not a
// SPHERE file (an output is named only once complete, so a file there is a
// complete output of an earlier run).
bool completeOutputAt(const std::string& out) {
    const std::string name = out.substr(rs.outNameAt);
    // In a directory this run made, only its own outputs can be there.
    if (rs.namesMadeInOutDir && !rs.namesMadeInOutDir->count(name)) return false;
    settleOutputs();
    FileStamp there;
    return fileStampAt(rs.outDir, name, there) && !rs.written.contains(there) &&
           !fileStartsWith(rs.outDir, name, "NIST_1A");
}

// In place, the name a SPHERE input had before an earlier run moved it
// aside for its WAV output (x.wav for x.sph), when a complete output holds
// that name now; empty otherwise.
std::string movedFromName(const std::string& path) {
    NameEnd e;
    if (!splitNameEnd(path, e) || !isLetterNoCase(e.chars[0][0], 's') || !isLetterNoCase(e.chars[1][0], 'p')) return {};
    for (const char* first : {"w", "W"})
        for (const char* second : {"a", "A"})
            for (const std::string& third : {std::string("v"), std::string("V"), e.chars[2]}) {
                const std::string original = e.before + first + second + third;
                bool movedHere = false;
                for (bool allChannels : {true, false})
                    movedHere = movedHere ||
                                outputNames(original, true, true, allChannels, rs.chanoutOpt).movedInput == path;
                if (movedHere && completeOutputAt(original)) return original;
            }
    return {};
}

// --skip-existing: true, after saying so with -v, when the output of `path`
// (or, in place, the output an earlier run made from it) is already there.
bool passedOver(const std::string& path, const std::string& out) {
    if (!longOptions.skipExisting) return false;
    std::string there = completeOutputAt(out) ? out : std::string();
    if (there.empty() && rs.inPlace && rs.outtype == "RIFF") there = movedFromName(path);
    if (there.empty()) return false;
    if (rs.verbose) printAction("skipping %s: %s exists\n", path.c_str(), there.c_str());
    pio::flushStandardOutput();
    return true;
}

// What a finished conversion or copy counts as.
Outcome outcomeOf(int result, Outcome success) {
    return result == 0 ? success : runTally.currentRefused ? Outcome::Refused : Outcome::Failed;
}

// Whether the open input is still the file at `path` (a concurrent run in
// place may have moved it away since it was opened).
bool stillAtPath(const std::string& path) {
    FileId open, there;
    return !fileIdOf(rs.fpin, open) || (fileIdAt(rs.inDir, path.substr(rs.inNameAt), there) && there == open);
}

}  // namespace

std::string pathBelow(const std::string& path, const std::string& dir) {
    if (dir.empty() || path.compare(0, dir.size(), dir) != 0) return std::string();
    size_t start = dir.size();
    if (!isPathSeparator(dir.back())) {
        if (start >= path.size() || !isPathSeparator(path[start])) return std::string();
        ++start;
    }
    while (start < path.size() && isPathSeparator(path[start])) ++start;
    return path.substr(start);
}

std::string relativeOutputPath(const std::string& path) {
    if (rs.inPlace) return path;
    std::string rel = pathBelow(path, rs.inpath);
    // An input outside the input directory gets its own file name.
    if (!staysInside(rel)) rel = path.substr(pathNameStart(path));
    return outputPrefix() + rel;
}

OutputNames outputNames(const std::string& rel, bool riff, bool inPlace, bool allChannels, int chanoutOpt) {
    OutputNames names;
    NameEnd e;
    if (!splitNameEnd(rel, e)) return names;
    const std::string outLetter(1, allChannels ? (riff ? 'v' : 'w') : (chanoutOpt == 0 ? '1' : '2'));
    const std::string renameLetter = allChannels ? std::string("h") : outLetter;
    const auto isLetter = [](const std::string& c, char lower) { return c.size() == 1 && isLetterNoCase(c[0], lower); };
    if (inPlace && riff && isLetter(e.chars[0], 'w') && isLetter(e.chars[1], 'a')) {
        names.movedInput = rewritten(e, 's', 'p', thirdPassesFor(e, 'V') ? renameLetter : e.chars[2]);
        names.output = rel;
        names.fallback = rewritten(e, 'm', 'w', outLetter);
    } else if (riff) {
        names.output = rewritten(e, 'w', 'a', thirdPassesFor(e, 'H') ? outLetter : e.chars[2]);
    } else {
        names.output = rewritten(e, 'r', 'a', thirdPassesFor(e, 'H') || thirdPassesFor(e, 'V') ? outLetter : e.chars[2]);
    }
    return names;
}

namespace {

// The dispatch of one input; `facts` receive what became of it.
void handleInput(const std::string& path, FileFacts& facts) {
    const std::string rel = relativeOutputPath(path);
    if (!rs.isRecursive) makeOutputParents(rel);
    rs.inNameAt = rs.inDir == kWorkingDirectory ? 0 : pathNameStart(path);
    rs.outNameAt = rs.outDir == kWorkingDirectory ? 0 : pathNameStart(rel);
    const bool riff = rs.outtype == "RIFF";

    if (rs.inPlace && riff && !rs.isRecursive && resumeMovedInput(path, facts)) return;
    const int status = readSphHeader(path);
    facts.sphere = status == 1;

    bool opened = false;  // a verbose line has been opened and needs its outcome
    int result = 0;
    runTally.currentRefused = false;
    Outcome outcome = status == -1 ? Outcome::Failed : Outcome::None;
    if (status == 0) {
        if (!rs.inPlace) facts.output = rel;
        if (!rs.inPlace && passedOver(path, rel)) {
            outcome = Outcome::Skipped;
        } else if (!rs.inPlace) {
            pio::flushStandardOutput();
            if (rs.verbose) printAction("copying %s to %s ...", path.c_str(), rel.c_str());
            opened = true;
            result = CopyFile(rel, path);
            outcome = outcomeOf(result, Outcome::Copied);
        }
    } else if (status == 1) {
        const bool allChannels = rs.chancount == 1 || rs.chanoutOpt == 2;
        const OutputNames names = outputNames(rel, riff, rs.inPlace, allChannels, rs.chanoutOpt);
        // In place, a WAV-named input's output takes its name.
        if (!names.output.empty()) facts.output = names.movedInput.empty() ? names.output : rel;
        if (names.output.empty()) {
            printOut("Unable to derive an output name from %s: name shorter than 3 characters\n", path.c_str());
            outcome = Outcome::Refused;
        } else if (conversionRefused(path)) {
            outcome = Outcome::Refused;
        } else if (passedOver(path, facts.output)) {
            outcome = Outcome::Skipped;
        } else {
            opened = true;
            pio::flushStandardOutput();
            if (names.movedInput.empty()) {
                if (rs.verbose) printAction("converting %s to %s ...", path.c_str(), names.output.c_str());
                result = ConvertFile(path, names.output);
            } else if (renameNoReplaceAt(rs.inDir, path.substr(rs.inNameAt), names.movedInput.substr(rs.inNameAt))) {
                if (rs.verbose) printAction("converting %s to %s ...", names.movedInput.c_str(), path.c_str());
                result = ConvertFile(names.movedInput, path);
            } else if (!stillAtPath(path)) {
                // Moved by a concurrent run in place, which converts it.
                opened = false;
            } else {
                if (rs.verbose)
                    printAction("unable to rename input %s -- output is %s ...", path.c_str(), names.fallback.c_str());
                facts.output = names.fallback;
                result = ConvertFile(path, names.fallback);
            }
            // Not opened: left to the concurrent run that moved it.
            outcome = opened ? outcomeOf(result, Outcome::Converted) : Outcome::Skipped;
        }
    }
    closeInput();
    facts.outcome = outcome;
    finishLines(opened, result);
}

}  // namespace

int argv_walk(const std::string& path) {
    // Another shard's input is none of this run's business. Its path is
    // hashed with '/' separators whatever the host spells, so that a tree
    // falls into the same shards on every host.
    if (longOptions.shard.count > 1 &&
        !sndlift::inShard(hostPathSpelling(rs.isRecursive ? pathBelow(path, rs.inpath) : path), longOptions.shard))
        return 0;
    progressFileFound();
    beginFileReport();
    FileFacts facts;
    facts.input = path;
    handleInput(path, facts);
    runTally.count(facts.outcome);
    if (reportingFiles()) {
        settleOutputs();  // an output named in the background has its outcome
        if (facts.sphere) {
            facts.coding = std::string(sndlift::codingName(inputCoding())) + (rs.doshorten ? "+shorten" : "");
            facts.channels = rs.chancount;
            facts.rate = rs.samprate;
            facts.frames = rs.sampcount;
        }
        endFileReport(facts);
    }
    progressFileDone();
    return 0;
}
