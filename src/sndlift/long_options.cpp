/*
 * Splits the leading option words of a command line into long options, which are stored in a
 * LongOptions, and short ones, which are kept in order for a later scanner. takeLongOptions looks
 * each name up in a table that says whether it takes a value, collects that value, and lets apply
 * check and store it. An empty string means success throughout; any other text is the message to
 * show. readFileList is separate: it reads the input names from a file or standard input.
 */
#include "long_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"

const char kLongOptionsHelp[] =
    "long options:\n"
    "  --help             print this text and exit\n"
    "  --version          print the program's name and version and exit\n"
    "  --output-dir DIR   write the outputs below DIR (made when missing), never in place\n"
    "  --files-from FILE  take the inputs from FILE ('-': standard input), one a line\n"
    "  --null             names in the --files-from list end with NUL, not a line feed\n"
    "  --skip-existing    pass over an input whose output already exists\n"
    "  --strict           exit status 3 when any file was refused or failed\n"
    "  --summary          print a line of counts, bytes and time on stderr at the end\n"
    "  --report FILE      write one tab-separated line per input to FILE as it finishes\n"
    "  --shard K/N        take only the inputs whose path hashes to K modulo N (FNV-1a)\n"
    "  --jobs N           convert up to N files at once (0: one per processor)\n"
    "  --progress[=always] a progress line on stderr when it is a terminal (always: in any case);\n"
    "                     implies --summary\n";

namespace {

// A value that is optional is given after '=' only.
enum Value { None, Required, Optional };
struct OptionRule {
    const char* name;
    Value value;
};
// A name added here needs a branch in apply too: apply returns success for a name it does not
// handle, so the option would be accepted and do nothing.
const OptionRule kOptionRules[] = {
    {"help", None},   {"version", None}, {"output-dir", Required}, {"files-from", Required},
    {"null", None},   {"skip-existing", None}, {"strict", None}, {"summary", None},
    {"report", Required}, {"shard", Required}, {"progress", Optional}, {"jobs", Required},
};

std::string apply(const std::string& name, const std::string& value, LongOptions& o) {
    if (name == "help") o.help = true;
    else if (name == "version") o.version = true;
    else if (name == "output-dir") o.outputDir = value;
    else if (name == "files-from") o.filesFrom = value;
    else if (name == "null") o.nullSeparated = true;
    else if (name == "skip-existing") o.skipExisting = true;
    else if (name == "strict") o.strict = true;
    else if (name == "summary") o.summary = true;
    else if (name == "report") o.report = value;
    else if (name == "progress") {
        // "--progress" and "--progress=" both arrive here with an empty value.
        if (value.empty()) o.progress = LongOptions::Progress::OnTerminal;
        else if (value == "always") o.progress = LongOptions::Progress::Always;
        else return "option --progress takes no value but 'always'";
    } else if (name == "jobs") {
        // A count of decimal digits, within what a run can use.
        if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos)
            return "option --jobs takes a number from 0 to 9999";
        // The check above leaves one to four digits, so stoi can neither throw nor overflow:
        // "0016" gives 16.
        o.jobs = std::stoi(value);
    } else if (name == "shard") {
        std::string why;
        if (!sndlift::parseShard(value, o.shard, why)) return "option --shard: " + why;
    }
    // An empty string in these fields stands for an option not given, so "--report=" is refused
    // rather than silently ignored.
    if ((name == "output-dir" || name == "files-from" || name == "report") && value.empty())
        return "option --" + name + " needs a non-empty value";
    return std::string();
}

// How many words after a short-option word belong to it: 1 when its last
// letter takes an argument and nothing follows that letter in the word.
size_t shortArgumentWords(const std::string& word, const char* shortOptions) {
    // With "vo:" as the option string, "-vo" gives 1 since 'o' ends the word, and "-vofile" gives
    // 0 since the rest of the word is the argument. The scan stops at the first letter that takes
    // an argument, as what follows is no longer option letters.
    for (size_t i = 1; i < word.size(); ++i) {
        const char* at = std::strchr(shortOptions, word[i]);
        if (at && word[i] != ':' && at[1] == ':') return i + 1 == word.size() ? 1 : 0;
    }
    return 0;
}

}  // namespace

std::string takeLongOptions(std::vector<std::string>& words, const char* shortOptions, LongOptions& options) {
    std::vector<std::string> kept;
    size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A lone "-" is shorter than two characters and so counts as an operand.
        if (w == "--" || w.size() < 2 || w[0] != '-') break;
        if (w[1] != '-') {
            // Short options, with the word of their argument.
            const size_t extra = shortArgumentWords(w, shortOptions);
            kept.push_back(w);
            // The argument is kept unexamined, so one that begins with "--" is not mistaken for a
            // long option. If it is missing, the short-option word is kept alone.
            for (size_t k = 0; k < extra && i + 1 < words.size(); ++k) kept.push_back(words[++i]);
            continue;
        }
        const size_t eq = w.find('=');
        // Only the first '=' splits the word: "--output-dir=a=b" has eq at 12, which gives the ten
        // letters "output-dir" and the value "a=b".
        const std::string name = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const OptionRule* rule = nullptr;
        for (const OptionRule& r : kOptionRules)
            if (name == r.name) rule = &r;
        if (!rule) return "unknown option --" + name;
        std::string value;
        if (eq != std::string::npos) {
            if (rule->value == None) return "option --" + name + " takes no value";
            value = w.substr(eq + 1);
        } else if (rule->value == Required) {
            // The next word is taken whatever it looks like: "--report --strict" names a report
            // file "--strict". An optional value never gets here, so in "--progress always" the
            // second word is an operand.
            if (i + 1 >= words.size()) return "option --" + name + " needs a value";
            value = words[++i];
        }
        std::string problem = apply(name, value, options);
        if (!problem.empty()) return problem;
    }
    // The word that stopped the loop and all after it go over untouched; the range is empty when
    // every word was an option.
    kept.insert(kept.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
    // Reached on success only: after an error `words` is unchanged, though `options` may already
    // hold what came before the faulty word.
    words.swap(kept);
    return std::string();
}

bool readFileList(const std::string& list, bool nullSeparated, std::vector<std::string>& names, std::string& error) {
    std::FILE* fp = stdin;
    if (list != "-") {
        int openError = 0;
        fp = openInputAt(kWorkingDirectory, list, true, openError);
        if (!fp) {
            error = "Unable to read file list " + list + ": " + std::strerror(openError);
            return false;
        }
    }
    const char end = nullSeparated ? '\0' : '\n';
    std::string name;
    // The int keeps EOF apart from a byte 0xFF, which is a valid part of a name.
    for (int c; (c = std::getc(fp)) != EOF;) {
        if (static_cast<char>(c) != end) {
            name += static_cast<char>(c);
        } else {
            if (!name.empty()) names.push_back(name);
            name.clear();
        }
    }
    const bool failed = std::ferror(fp) != 0;
    // Saved before push_back and fclose, either of which may change errno.
    const int readError = errno;
    // The last name may lack its terminator. After a read error, `names` still holds what was
    // read, so the caller must go by the result.
    if (!name.empty()) names.push_back(name);
    if (fp != stdin) std::fclose(fp);
    if (failed) {
        error = "Unable to read file list " + list + ": " + std::strerror(readError);
        return false;
    }
    return true;
}
