/*
 * Turns the command line's words into a CatOptions or a one-line error text, and holds the usage
 * text. Parsing is a single pass from left to right, so options and FILE names may be mixed in any
 * order. Rules that join two options are therefore checked after the loop, when each word has been
 * seen. The "given" flags record that an option appeared, which its stored value cannot show when
 * it equals the default. A request for help or the version returns at once and skips those later
 * checks.
 */
#include "cat_options.h"

#include <charconv>
#include <string_view>

namespace sndcat {

// The adjacent literals join into one string with static lifetime, so the caller must not free it.
// The ranges and defaults quoted here are plain text and have to be kept in step with the parser
// by hand.
const char* catUsage() {
    return "Usage: sndlift-cat [-f wav|raw|flac] [-l 0..8] [-p|-u] [-c N] [-t START:END | -s START:END]\n"
           "                   [-o OUTPUT] [-q] FILE\n"
           "       sndlift-cat --info [--md5] [--shard K/N] FILE...\n"
           "Writes the samples of one NIST SPHERE file (FILE, or - for standard input)\n"
           "to standard output or to OUTPUT.\n"
           "  -f wav     WAV, as sndlift writes it (the default)\n"
           "  -f raw     the samples alone, in the host's byte order\n"
           "  -f flac    FLAC, with the MD5 signature of the samples; -l sets the\n"
           "             compression level (default 5)\n"
           "  -p         16-bit linear samples\n"
           "  -u         8-bit mu-law samples (not with -f flac)\n"
           "  -c N       channel N only (1 is the first); all channels without it\n"
           "  -t S:E     from S to E seconds (decimal), rounded to the nearest frame\n"
           "  -s S:E     from frame S to frame E; E is exclusive, either may be left out\n"
           "  -o OUTPUT  write OUTPUT, replacing it only once it is complete\n"
           "  -q         no warnings\n"
           "  --info     one tab-separated line of facts per FILE, under a header row\n"
           "  --md5      with --info: the MD5 of the samples as 16-bit little-endian PCM\n"
           "  --shard K/N with --info: only the FILEs whose name, as given, hashes to K\n"
           "             modulo N (FNV-1a of 64 bits, as sndlift --shard)\n"
           "  -h, --help this text; --version the version\n"
           "Exit status: 0 success, 1 a file could not be converted, 2 a usage error.\n";
}

namespace {

// Parses a whole decimal int in [lo, hi].
bool parseInt(std::string_view text, int lo, int hi, int& value) {
    // from_chars skips no blanks and takes no leading "+", and comparing ptr with end rejects
    // trailing text: "5" passes, "5x" and "" fail. A number outside [lo, hi] is still stored in
    // value, so callers must give up on false.
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= lo && value <= hi;
}

}  // namespace

// On failure the result is empty and error holds the reason; on success error is left untouched.
std::optional<CatOptions> parseCatOptions(const std::vector<std::string>& args, std::string& error) {
    CatOptions opt;
    bool rangeGiven = false;
    bool codingGiven = false;
    bool levelGiven = false;
    bool shardGiven = false;
    bool onlyFiles = false;
    // Returns nullopt so that each failure below is a single return statement.
    auto fail = [&](std::string why) {
        error = std::move(why);
        return std::nullopt;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // A lone "-" is a FILE (standard input), not an option, and an empty word is kept as a
        // FILE too.
        if (onlyFiles || word == "-" || word.empty() || word[0] != '-') {
            opt.files.push_back(word);
            continue;
        }
        if (word == "--") {
            onlyFiles = true;
            continue;
        }
        if (word.rfind("--", 0) == 0) {
            if (word == "--shard" || word.rfind("--shard=", 0) == 0) {
                std::string value;
                // "--shard" has 7 characters, so a longer word has "=" at index 7 and its value
                // starts at 8; "--shard=" hands an empty value to parseShard.
                if (word.size() > 7) value = word.substr(8);
                else if (i + 1 < args.size()) value = args[++i];
                else return fail("option --shard needs K/N");
                std::string why;
                if (!sndlift::parseShard(value, opt.shard, why)) return fail("--shard: " + why);
                shardGiven = true;
                continue;
            }
            if (word == "--info") opt.mode = CatOptions::Mode::Info;
            else if (word == "--md5") opt.md5 = true;
            else if (word == "--help") return opt.mode = CatOptions::Mode::Help, opt;
            else if (word == "--version") return opt.mode = CatOptions::Mode::Version, opt;
            else return fail("unknown option " + word);
            continue;
        }
        // A word of one-letter options; the letters that take an argument
        // take the rest of the word or, when it ends there, the next word.
        for (std::size_t k = 1; k < word.size(); ++k) {
            const char letter = word[k];
            std::string value;
            // Every letter whose case below reads value must be in this list, or it would see an
            // empty string. With "-qfraw", q is a plain flag and f takes "raw".
            if (std::string_view("flctso").find(letter) != std::string_view::npos) {
                if (k + 1 < word.size()) {
                    value = word.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    // The next word is taken even if it starts with "-", so "-o -" names standard
                    // output.
                    value = args[++i];
                } else {
                    return fail(std::string("option -") + letter + " needs an argument");
                }
                // Ends the letter loop once this option is handled, as the rest of the word was
                // its argument.
                k = word.size();
            }
            switch (letter) {
            case 'h':
                opt.mode = CatOptions::Mode::Help;
                return opt;
            case 'p':
            case 'u':
                // Repeating the same letter is harmless; only a change of coding fails.
                if (codingGiven && opt.coding != (letter == 'p' ? SampleCoding::Linear16 : SampleCoding::MuLaw))
                    return fail("-p and -u exclude each other");
                opt.coding = letter == 'p' ? SampleCoding::Linear16 : SampleCoding::MuLaw;
                codingGiven = true;
                break;
            case 'q':
                opt.quiet = true;
                break;
            case 'f':
                if (value == "wav") opt.format = OutputFormat::Wav;
                else if (value == "raw") opt.format = OutputFormat::Raw;
                else if (value == "flac") opt.format = OutputFormat::Flac;
                else return fail("-f takes wav, raw or flac, not '" + value + "'");
                break;
            case 'l':
                if (!parseInt(value, 0, 8, opt.flacLevel))
                    return fail("-l takes a compression level from 0 to 8, not '" + value + "'");
                levelGiven = true;
                break;
            case 'c':
                // Starting at 1 leaves 0 free to mean that no channel was chosen, which the --info
                // check relies on.
                if (!parseInt(value, 1, 1 << 30, opt.channel))
                    return fail("-c takes a channel number from 1, not '" + value + "'");
                break;
            case 't':
            case 's': {
                // -t and -s share one range, so a second one is refused even if it is identical.
                if (rangeGiven) return fail("only one range (-t or -s) may be given");
                std::string why;
                opt.range = parseRange(value, letter == 't', why);
                if (!opt.range) return fail(std::string("-") + letter + " " + value + ": " + why);
                rangeGiven = true;
                break;
            }
            case 'o':
                // An empty output stands for "no -o given" further down, so it cannot be accepted
                // as a name.
                if (value.empty()) return fail("-o needs a file name");
                opt.output = value;
                break;
            default:
                return fail(std::string("unknown option -") + letter);
            }
        }
    }

    if (opt.mode == CatOptions::Mode::Info) {
        if (opt.files.empty()) return fail("--info needs at least one FILE");
        if (rangeGiven || codingGiven || opt.channel || !opt.output.empty() || levelGiven)
            return fail("--info takes only --md5, --shard and FILE names");
        return opt;
    }
    // Only a conversion gets this far, since the other modes have already returned.
    if (opt.md5) return fail("--md5 goes with --info");
    if (shardGiven) return fail("--shard goes with --info");
    if (opt.files.size() != 1)
        return fail(opt.files.empty() ? "no FILE given (- reads standard input)" : "only one FILE may be converted at a time");
    if (opt.format == OutputFormat::Flac && opt.coding == SampleCoding::MuLaw)
        return fail("-u cannot be combined with -f flac: FLAC holds linear samples only");
    // Needs the flag, because "-l 5" stores the same level as the default.
    if (levelGiven && opt.format != OutputFormat::Flac) return fail("-l goes with -f flac");
    return opt;
}

}  // namespace sndcat
