// The names outputs are written under before they take their final name,
// made and recognised here alone, so that a walk never takes one (this
// run's, a concurrent run's, or one a killed run left) for an input.
//
// The form: the final name's directory part, '.', the first bytes of the
// final name's last component (at most kKeptBytes, never a split UTF-8
// sequence), ".sndlift-", the process id, '-', a counter, and "-link" for
// the name an unnamed file is linked under before it is renamed over a file
// in the way.
#include <string>

#include "platform.h"

namespace {

constexpr std::string_view kMark = ".sndlift-";
constexpr std::string_view kLinkSuffix = "-link";
// Enough of the name to recognise it, short enough to stay within the
// host's limit for one name component.
constexpr size_t kKeptBytes = 64;

// A name's first `kept` bytes, cut back so that no UTF-8 sequence is split.
std::string leadingCharacters(const std::string& name, size_t kept) {
    if (name.size() <= kept) return name;
    size_t end = kept;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// Skips one or more decimal digits at `at`; false when there are none.
bool skipDigits(std::string_view s, size_t& at) {
    const size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    return at > start;
}

}  // namespace

std::string temporaryNameFor(const std::string& finalName, unsigned long processId, unsigned counter, bool link) {
    const size_t base = pathNameStart(finalName);
    std::string temp = finalName.substr(0, base);
    temp += '.';
    temp += leadingCharacters(finalName.substr(base), kKeptBytes);
    temp += kMark;
    temp += std::to_string(processId);
    temp += '-';
    temp += std::to_string(counter);
    if (link) temp += kLinkSuffix;
    return temp;
}

bool isTemporaryName(std::string_view name) {
    if (name.empty() || name[0] != '.') return false;
    // The last mark is the one the maker appended: nothing after it holds one.
    const size_t mark = name.rfind(kMark);
    if (mark == std::string_view::npos || mark < 2 || mark - 1 > kKeptBytes) return false;
    size_t at = mark + kMark.size();
    if (!skipDigits(name, at) || at == name.size() || name[at] != '-') return false;
    ++at;
    if (!skipDigits(name, at)) return false;
    return at == name.size() || name.substr(at) == kLinkSuffix;
}
