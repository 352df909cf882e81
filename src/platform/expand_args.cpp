// Start-up expansion of the command line, as a runtime without a shell
// provides it: response files ("@FILE") and wild-card patterns.
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "platform.h"

namespace {

bool pathExists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

bool hasWildcard(const std::string& w) { return w.find_first_of("*?[") != std::string::npos; }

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
    glob_t g{};
    int rc = glob(word.c_str(), GLOB_NOSORT, nullptr, &g);
    std::vector<std::string> matches;
    if (rc == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i) matches.emplace_back(g.gl_pathv[i]);
    globfree(&g);
    if (matches.empty()) {
        out.push_back(word);
        return;
    }
    std::sort(matches.begin(), matches.end());  // ascending byte order
    out.insert(out.end(), matches.begin(), matches.end());
}

void expandWord(const Word& w, std::vector<std::string>& out, int depth) {
    if (!w.quoted && w.text.size() > 1 && w.text[0] == '@' && depth < 16) {
        std::ifstream in(w.text.substr(1), std::ios::binary);
        if (in) {
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (const Word& inner : splitWords(text)) expandWord(inner, out, depth + 1);
            return;
        }
    }
    if (!w.quoted && hasWildcard(w.text) && !pathExists(w.text)) {
        expandPattern(w.text, out);
        return;
    }
    out.push_back(w.text);
}

}  // namespace

std::vector<std::string> expandArguments(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) expandWord(Word{w, false}, out, 0);
    return out;
}
