// Path rules of a POSIX host: '/' alone separates the components of a path,
// and every other byte, the colon and the backslash included, belongs to a
// name ("1:take.sph" and "a\.." are plain names). A path is absolute when it
// begins with '/'. The DOS rules (drive prefixes, backslash separators) are
// a DOS or Windows host's own implementation of this interface.
#include "platform.h"

bool isPathSeparator(char c) { return c == '/'; }

size_t pathNameStart(const std::string& path) {
    const size_t sep = path.rfind('/');
    return sep == std::string::npos ? 0 : sep + 1;
}

std::string pathDirectory(const std::string& path) {
    const size_t sep = path.rfind('/');
    if (sep == std::string::npos) return ".";
    size_t end = sep;
    while (end > 0 && path[end - 1] == '/') --end;
    return end == 0 ? std::string("/") : path.substr(0, end);
}

bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string withoutTrailingSeparator(const std::string& path) {
    return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

std::string hostPathSpelling(const std::string& path) { return path; }

bool namesWorkingDirectory(const std::string& path, const std::string& cwd) { return path == cwd || path == "."; }
