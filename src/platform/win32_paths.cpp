// Path rules of a Windows host: backslash and slash both separate, a drive
// prefix "X:" may stand in front ("X:name" is relative to drive X's own
// working directory), and names compare without regard to case.
#include "platform/win32_text.h"

namespace {
bool hasDrive(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z');
}
}  // namespace

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

size_t pathNameStart(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    if (sep != std::string::npos) return sep + 1;
    return hasDrive(path) ? 2 : 0;
}

std::string pathDirectory(const std::string& path) { return dosDirname(path); }

// A drive-relative "X:name" counts as absolute too: it does not name
// anything below the working directory.
bool isAbsolutePath(const std::string& path) {
    return (!path.empty() && isPathSeparator(path[0])) || hasDrive(path);
}

std::string withoutTrailingSeparator(const std::string& path) {
    if (path.size() <= 1 || !isPathSeparator(path.back()) || (path.size() == 3 && hasDrive(path))) return path;
    return path.substr(0, path.size() - 1);
}

std::string hostPathSpelling(const std::string& path) { return path; }

bool namesWorkingDirectory(const std::string& path, const std::string& cwd) {
    if (path == ".") return true;
    std::wstring a = win32::longPath(path), b = win32::longPath(cwd);
    if (a.empty() || b.empty()) return false;
    // "C:\work\" is "C:\work"; a root keeps its separator.
    for (std::wstring* w : {&a, &b})
        while (w->size() > 7 && w->back() == L'\\' && (*w)[w->size() - 2] != L':') w->pop_back();
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}
