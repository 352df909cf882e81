// Directory part of a path by the rules of the DOS runtime.
#include "platform.h"

namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }
}

std::string dosDirname(const std::string& path) {
    // A drive prefix "X:" stays in front of whatever directory follows it.
    std::string drive;
    std::string rest = path;
    if (path.size() >= 2 && path[1] == ':') {
        drive = path.substr(0, 2);
        rest = path.substr(2);
    }
    size_t last = rest.find_last_of("/\\");
    if (last == std::string::npos) return drive + ".";
    // Drop the separators directly before the name.
    size_t end = last;
    while (end > 0 && isSeparator(rest[end - 1])) --end;
    if (end == 0) return drive + rest.substr(0, 1);  // the root: "/" or "X:/"
    return drive + rest.substr(0, end);
}
