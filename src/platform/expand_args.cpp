// Start-up expansion of the command line, as a runtime without a shell
// provides it: response files ("@FILE") and wild-card patterns.
//
// A response file is read whole, within kMaxResponseBytes, and its words
// expanded in turn; one may name another, up to kMaxResponseDepth levels,
// but never one that is already being read (a cycle).
#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform.h"
#include "platform/host.h"

namespace {

// Words of a response file: white space separates; single or double quotes
// group text (white space included) into a word and are removed.
struct Word {
    std::string text;
    bool quoted = false;  // a quoted word is taken literally, never as a pattern
};

std::vector<Word> splitWords(const std::string& text) {
    std::vector<Word> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i >= text.size()) break;
        Word w;
        bool any = false;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            char c = text[i];
            if (c == '"' || c == '\'') {
                size_t close = text.find(c, i + 1);
                if (close == std::string::npos) close = text.size();
                w.text.append(text, i + 1, close - i - 1);
                w.quoted = true;
                i = close < text.size() ? close + 1 : close;
            } else {
                w.text.push_back(c);
                ++i;
            }
            any = true;
        }
        if (any) words.push_back(std::move(w));
    }
    return words;
}

void expandPattern(const std::string& word, std::vector<std::string>& out) {
    std::vector<std::string> matches = host::wildcardMatches(word);
    if (matches.empty()) {
        out.push_back(word);
        return;
    }
    std::sort(matches.begin(), matches.end());  // ascending byte order
    out.insert(out.end(), matches.begin(), matches.end());
}

struct Expansion {
    ExpandResult& result;
    std::vector<FileId> reading;  // the response files being read, outermost first

    bool fail(ExpandError error, const std::string& file, int sysError = 0) {
        result.error = error;
        result.file = file;
        result.sysError = sysError;
        return false;
    }

    // Reads the response file open as `fp`; false after recording why not.
    bool readResponse(std::FILE* fp, const std::string& name, std::string& text) {
        char buf[65536];
        for (;;) {
            const size_t n = std::fread(buf, 1, sizeof buf, fp);
            if (n == 0) return std::ferror(fp) ? fail(ExpandError::Unreadable, name, errno) : true;
            if (std::find(buf, buf + n, '\0') != buf + n) return fail(ExpandError::NulByte, name);
            if (text.size() + n > kMaxResponseBytes) return fail(ExpandError::TooLarge, name);
            text.append(buf, n);
        }
    }

    bool response(const std::string& name, std::vector<std::string>& out) {
        int error = 0;
        std::FILE* fp = openInputAt(kWorkingDirectory, name, true, error);
        // A directory opens, but cannot be read as one.
        if (!fp && error == EISDIR) return fail(ExpandError::Unreadable, name, error);
        if (!fp) {
            out.push_back("@" + name);  // not readable as one: an argument as typed
            return true;
        }
        FileId id;
        if (!fileIdOf(fp, id)) {
            const int e = errno;
            std::fclose(fp);
            return fail(ExpandError::Unreadable, name, e);
        }
        if (contains(reading, id)) {
            std::fclose(fp);
            return fail(ExpandError::Cycle, name);
        }
        if (static_cast<int>(reading.size()) >= kMaxResponseDepth) {
            std::fclose(fp);
            return fail(ExpandError::TooDeep, name);
        }
        std::string text;
        const bool ok = readResponse(fp, name, text);
        std::fclose(fp);
        if (!ok) return false;
        std::vector<Word> words = splitWords(text);
        text.clear();
        reading.push_back(id);
        for (const Word& inner : words) {
            if (inner.text.size() > kMaxWordBytes) return fail(ExpandError::LongWord, name);
            if (!word(inner, out)) return false;
        }
        reading.pop_back();
        return true;
    }

    bool word(const Word& w, std::vector<std::string>& out) {
        // "@NAME" is a response file only when no file is called "@NAME".
        if (!w.quoted && w.text.size() > 1 && w.text[0] == '@' && !host::pathExists(w.text))
            return response(w.text.substr(1), out);
        if (!w.quoted && host::hasWildcard(w.text) && !host::pathExists(w.text)) {
            expandPattern(w.text, out);
            return true;
        }
        out.push_back(w.text);
        return true;
    }
};

}  // namespace

ExpandResult expandArguments(const std::vector<std::string>& words) {
    ExpandResult result;
    Expansion expansion{result, {}};
    for (const auto& w : words)
        if (!expansion.word(Word{w, false}, result.words)) break;
    if (result.error != ExpandError::None) result.words.clear();
    return result;
}
