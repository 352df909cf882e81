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
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <cstdio>
#include <string>

#include "file_task.h"
#include "platform.h"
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

// A SPHERE file's facts as the report gives them.
void describe(const FileJob& job, FileFacts& facts) {
    if (!job.sphere) return;
    facts.coding = codingOf(job);
    facts.channels = job.chancount();
    facts.rate = job.samprate();
    facts.frames = job.sampcount();
}

// The outcome that completes a verbose line, and the flush that sends the
// file's lines out whole.
void finishLines(FileJob& job, bool opened, int result) {
    if (job.opt.verbose && opened) job.printOutcome(result ? " ... failed\n" : " done\n");
    job.flushLines();
}

// What a finished conversion or copy counts as.
Outcome outcomeOf(const FileJob& job, int result, Outcome success) {
    return result == 0 ? success : job.refused ? Outcome::Refused : Outcome::Failed;
}

// A file argument in place, named like a WAV file, whose conversion by an
// earlier run was interrupted after the input had been moved: `path` is gone
// and the moved input is there. It is converted as that run would have
// converted it; false when there is no such moved SPHERE input.
bool resumeMovedInput(Run& run, const std::string& path, FileFacts& facts) {
    const Options& opt = run.opt;
    if (outputNames(path, true, true, true, opt.chanoutOpt).movedInput.empty()) return false;
    FileId id;
    if (fileIdAt(kWorkingDirectory, path, id)) return false;
    for (bool allChannels : {true, false}) {
        if (!allChannels && opt.chanoutOpt == 2) break;
        const std::string moved = outputNames(path, true, true, allChannels, opt.chanoutOpt).movedInput;
        if (!fileIdAt(kWorkingDirectory, moved, id)) continue;
        FileJob job(run, run.buffers, InputPlace{});
        const int status = readSphHeader(job, moved);
        // Only an input that the earlier run would have moved to this name.
        if (status != 1 || (job.chancount() == 1 || opt.chanoutOpt == 2) != allChannels) {
            if (status == -1) {
                facts.outcome = Outcome::Failed;
                finishLines(job, false, 0);
                return true;
            }
            continue;
        }
        int result = 0;
        const bool refused = conversionRefused(job, moved);
        if (!refused) {
            job.flushLines();
            if (opt.verbose) job.printAction("converting %s to %s ...", moved.c_str(), path.c_str());
            result = ConvertFile(job, moved, path);
        }
        facts.sphere = true;
        facts.output = path;
        facts.outcome = refused ? Outcome::Refused : outcomeOf(job, result, Outcome::Converted);
        describe(job, facts);
        facts.bytes = job.bytesWritten;
        if (job.fpin) std::fclose(job.fpin);
        job.fpin = nullptr;
        finishLines(job, !refused, result);
        return true;
    }
    return false;
}

// What is under the output name `out` of `path`, when --skip-existing
// passes the input over for it: a file not written by this run and not a
// SPHERE file (an output is named only once complete, so a file there is a
// complete output of an earlier run).
// Ahead of its turn, the job looks at the file system only, and its turn
// looks again with what the run knows.
bool completeOutputAt(FileJob& job, const std::string& out) {
    const std::string name = out.substr(job.outNameAt);
    const InputPlace& where = job.place;
    const bool inTurn = !job.held;
    // In a directory this run made, only its own outputs can be there.
    if (inTurn && where.namesMadeInOutDir && !where.namesMadeInOutDir->count(name)) return false;
    job.settleOutputs();
    FileStamp there;
    return fileStampAt(where.outDir, name, there) && !(inTurn && job.run.written.contains(there)) &&
           !fileStartsWith(where.outDir, name, "NIST_1A");
}

// In place, the name a SPHERE input had before an earlier run moved it
// aside for its WAV output (x.wav for x.sph), when a complete output holds
// that name now; empty otherwise.
std::string movedFromName(FileJob& job, const std::string& path) {
    NameEnd e;
    if (!splitNameEnd(path, e) || !isLetterNoCase(e.chars[0][0], 's') || !isLetterNoCase(e.chars[1][0], 'p')) return {};
    for (const char* first : {"w", "W"})
        for (const char* second : {"a", "A"})
            for (const std::string& third : {std::string("v"), std::string("V"), e.chars[2]}) {
                const std::string original = e.before + first + second + third;
                bool movedHere = false;
                for (bool allChannels : {true, false})
                    movedHere = movedHere ||
                                outputNames(original, true, true, allChannels, job.opt.chanoutOpt).movedInput == path;
                if (movedHere && completeOutputAt(job, original)) return original;
            }
    return {};
}

// --skip-existing: true, after saying so with -v, when the output of `path`
// (or, in place, the output an earlier run made from it) is already there.
}  // namespace

std::string existingOutput(FileJob& job, const std::string& path, const std::string& out) {
    std::string there = completeOutputAt(job, out) ? out : std::string();
    if (there.empty() && job.opt.inPlace && job.opt.riff()) there = movedFromName(job, path);
    return there;
}

namespace {

bool passedOver(FileJob& job, const std::string& path, const std::string& out) {
    const Options& opt = job.opt;
    if (!opt.longOptions.skipExisting) return false;
    const std::string there = existingOutput(job, path, out);
    if (job.held) job.hold({HeldTurn::Kind::SkipCheck, path, out, there});
    if (there.empty()) return false;
    if (opt.verbose) job.printAction("skipping %s: %s exists\n", path.c_str(), there.c_str());
    job.flushLines();
    return true;
}

// Whether the open input is still the file at `path` (a concurrent run in
// place may have moved it away since it was opened).
bool stillAtPath(const FileJob& job, const std::string& path) {
    FileId open, there;
    return !fileIdOf(job.fpin, open) ||
           (fileIdAt(job.place.inDir, path.substr(job.inNameAt), there) && there == open);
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

std::string relativeOutputPath(const Run& run, const std::string& path) {
    if (run.opt.inPlace) return path;
    std::string rel = pathBelow(path, run.opt.inpath);
    // An input outside the input directory gets its own file name.
    if (!staysInside(rel)) rel = path.substr(pathNameStart(path));
    return run.outputDir.prefix() + rel;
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

// The dispatch of one input; `facts` receive what became of it.
void handleInput(FileJob& job, const std::string& path, const std::string& rel, FileFacts& facts) {
    const Options& opt = job.opt;
    const bool riff = opt.riff();

    const int status = readSphHeader(job, path);
    facts.sphere = status == 1;

    bool opened = false;  // a verbose line has been opened and needs its outcome
    int result = 0;
    Outcome outcome = status == -1 ? Outcome::Failed : Outcome::None;
    if (status == 0) {
        if (!opt.inPlace) facts.output = rel;
        if (!opt.inPlace && passedOver(job, path, rel)) {
            outcome = Outcome::Skipped;
        } else if (!opt.inPlace) {
            job.flushLines();
            if (opt.verbose) job.printAction("copying %s to %s ...", path.c_str(), rel.c_str());
            opened = true;
            result = CopyFile(job, rel, path);
            outcome = outcomeOf(job, result, Outcome::Copied);
        }
    } else if (status == 1) {
        const bool allChannels = job.chancount() == 1 || opt.chanoutOpt == 2;
        const OutputNames names = outputNames(rel, riff, opt.inPlace, allChannels, opt.chanoutOpt);
        // In place, a WAV-named input's output takes its name.
        if (!names.output.empty()) facts.output = names.movedInput.empty() ? names.output : rel;
        if (names.output.empty()) {
            job.printOut("Unable to derive an output name from %s: name shorter than 3 characters\n", path.c_str());
            outcome = Outcome::Refused;
        } else if (conversionRefused(job, path)) {
            outcome = Outcome::Refused;
        } else if (passedOver(job, path, facts.output)) {
            outcome = Outcome::Skipped;
        } else {
            opened = true;
            job.flushLines();
            if (names.movedInput.empty()) {
                if (opt.verbose) job.printAction("converting %s to %s ...", path.c_str(), names.output.c_str());
                result = ConvertFile(job, path, names.output);
            } else if (renameNoReplaceAt(job.place.inDir, path.substr(job.inNameAt),
                                         names.movedInput.substr(job.inNameAt))) {
                if (opt.verbose) job.printAction("converting %s to %s ...", names.movedInput.c_str(), path.c_str());
                result = ConvertFile(job, names.movedInput, path);
            } else if (!stillAtPath(job, path)) {
                // Moved by a concurrent run in place, which converts it.
                opened = false;
            } else {
                if (opt.verbose)
                    job.printAction("unable to rename input %s -- output is %s ...", path.c_str(),
                                    names.fallback.c_str());
                facts.output = names.fallback;
                result = ConvertFile(job, path, names.fallback);
            }
            // Not opened: left to the concurrent run that moved it.
            outcome = opened ? outcomeOf(job, result, Outcome::Converted) : Outcome::Skipped;
        }
    }
    // Ahead of its turn, the input stays open: its turn looks at its identity.
    if (job.fpin && !job.held) {
        std::fclose(job.fpin);
        job.fpin = nullptr;
    }
    facts.outcome = outcome;
    describe(job, facts);
    finishLines(job, opened, result);
}

// One input in its turn on the run's thread: its dispatch with the run's
// buffers; `facts` receive what became of it.
void handleInTurn(Run& run, const std::string& path, const std::string& rel, const InputPlace& place,
                  FileFacts& facts) {
    const Options& opt = run.opt;
    if (opt.inPlace && opt.riff() && !opt.isRecursive && resumeMovedInput(run, path, facts)) return;
    FileJob job(run, run.buffers, place);
    job.inNameAt = place.inDir == kWorkingDirectory ? 0 : pathNameStart(path);
    job.outNameAt = place.outDir == kWorkingDirectory ? 0 : pathNameStart(rel);
    handleInput(job, path, rel, facts);
    facts.bytes = job.bytesWritten;
    facts.namedInBackground = job.namedInBackground;
}

// What a finished input counts for: the tally, its report line, the
// progress line.
void countFinished(Run& run, FileFacts& facts, double seconds) {
    run.tally.count(facts.outcome);
    if (run.report.active()) {
        facts.seconds = seconds;
        // A file whose output is being named in the background: its line
        // waits for the naming's outcome, the run does not. Any other's
        // comes after the line of the file before it.
        if (facts.namedInBackground && run.namer.busy()) {
            run.report.endWhenNamed(facts);
        } else {
            settleOutputs(run);
            run.report.end(facts);
        }
    }
    run.progress.fileDone(run.tally);
}

namespace {

double secondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

int argv_walk(Run& run, const std::string& path, const InputPlace& place) {
    const Options& opt = run.opt;
    // Another shard's input is none of this run's business. Its path is
    // hashed with '/' separators whatever the host spells, so that a tree
    // falls into the same shards on every host.
    const sndlift::Shard& shard = opt.longOptions.shard;
    if (shard.count > 1 && !sndlift::inShard(hostPathSpelling(opt.isRecursive ? pathBelow(path, opt.inpath) : path), shard))
        return 0;
    run.progress.fileFound();
    std::string rel = relativeOutputPath(run, path);
    if (!opt.isRecursive) run.outputDir.makeParents(rel);
    if (run.pool) {
        // One copy of the handles for the files of a directory.
        Mirror& m = run.mirror;
        const std::string directory = path.substr(0, pathNameStart(path));
        if (!m.copies || m.copiesFor != directory) {
            m.copies = std::make_shared<DirectoryCopies>(place.inDir, place.outDir);
            m.copiesFor = directory;
        }
        if (m.copies->usable()) {
            run.pool->submit(makeFileTask(run, path, rel, place, m.copies));
            return 0;
        }
        // No handles to spare: this one in its turn, once the others have had theirs.
        m.copies.reset();
        run.pool->finish();
    }
    run.report.begin();
    const auto started = std::chrono::steady_clock::now();
    FileFacts facts;
    facts.input = path;
    handleInTurn(run, path, rel, place, facts);
    countFinished(run, facts, secondsSince(started));
    return 0;
}
