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
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "sndlift.h"

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A character passes for letter L when, with bits 0x20 and 0x80 cleared, it
// is upper-case L (so 'h', 'H', 0xC8 and 0xE8 all pass for h).
bool passesFor(char c, char upper) { return (static_cast<unsigned char>(c) & 0x5F) == upper; }

bool isLetterNoCase(char c, char lower) { return (c | 0x20) == lower; }

// Position right after the directory part (separators and a drive prefix).
size_t nameStart(const std::string& path) {
    size_t sep = path.find_last_of("/\\");
    if (sep != std::string::npos) return sep + 1;
    return (path.size() >= 2 && path[1] == ':') ? 2 : 0;
}

// A relative output path must name something inside the working directory.
bool staysInside(const std::string& rel) {
    if (rel.empty() || isSeparator(rel[0]) || (rel.size() >= 2 && rel[1] == ':')) return false;
    size_t pos = 0;
    while (pos <= rel.size()) {
        size_t end = rel.find_first_of("/\\", pos);
        if (end == std::string::npos) end = rel.size();
        if (rel.compare(pos, end - pos, "..") == 0) return false;
        pos = end + 1;
    }
    return true;
}

// The output path relative to the working directory: the input path after
// `inpath` and its separator, so that the layout below `inpath` is kept.
// An input outside `inpath` gets its own file name.
std::string relativeOutputPath(const std::string& path) {
    if (rs.inPlace) return path;
    std::string norm = path;
    for (char& c : norm)
        if (c == '\\') c = '/';
    const size_t len = static_cast<size_t>(rs.inpathLen);
    const bool bareDrive = len == 2 && rs.inpath[1] == ':';
    size_t start = std::string::npos;
    if (norm.size() > len + 1 && norm.compare(0, len, rs.inpath) == 0) {
        if (norm[len] == '/') {
            start = len + 1;
        } else if (bareDrive && norm[len] == '.' && norm[len + 1] == '/') {
            start = len + 2;  // a walk below "X:" lists "X:./name"
        }
        if (start != std::string::npos && start < norm.size() && norm[start] == '/') ++start;
    }
    std::string rel = (start == std::string::npos) ? std::string() : path.substr(start);
    if (!staysInside(rel)) rel = path.substr(nameStart(path));
    return rel;
}

// Renames `from` to `to` unless `to` already exists.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (link(from.c_str(), to.c_str()) == 0) return unlink(from.c_str()) == 0 || (unlink(to.c_str()), false);
    if (errno == EEXIST) return false;
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void rewriteExtension(std::string& name, char a, char b, char c) {
    const size_t n = name.size();
    name[n - 3] = a;
    name[n - 2] = b;
    name[n - 1] = c;
}

}  // namespace

int argv_walk(const std::string& path) {
    const std::string rel = relativeOutputPath(path);
    const int status = readSphHeader(path);

    const bool riff = rs.outtype == "RIFF";
    const bool allChannels = rs.chancount == 1 || rs.chanoutOpt == 2;
    const char outLetter = allChannels ? (riff ? 'v' : 'w') : (rs.chanoutOpt == 0 ? '1' : '2');
    const char renameLetter = allChannels ? 'h' : outLetter;

    bool opened = false;  // a verbose line has been opened and needs its outcome
    int result = 0;
    if (status == 0) {
        if (!rs.inPlace) {
            if (rs.verbose) std::printf("copying %s to %s ...", path.c_str(), rel.c_str());
            opened = true;
            result = CopyFile(rel, path);
        }
    } else if (status == 1) {
        std::string out = rel;
        const size_t n = out.size();
        if (n - nameStart(out) < 3) {
            std::printf("Unable to derive an output name from %s: name shorter than 3 characters\n", path.c_str());
        } else if (!conversionRefused(path)) {
            opened = true;
            const char third = out[n - 1];
            if (rs.inPlace && riff && isLetterNoCase(out[n - 3], 'w') && isLetterNoCase(out[n - 2], 'a')) {
                std::string moved = path;
                rewriteExtension(moved, 's', 'p', passesFor(third, 'V') ? renameLetter : third);
                if (renameNoReplace(path, moved)) {
                    if (rs.verbose) std::printf("converting %s to %s ...", moved.c_str(), path.c_str());
                    result = ConvertFile(moved, path);
                } else {
                    rewriteExtension(out, 'm', 'w', outLetter);
                    if (rs.verbose) std::printf("unable to rename input %s -- output is %s ...", path.c_str(), out.c_str());
                    result = ConvertFile(path, out);
                }
            } else {
                if (riff)
                    rewriteExtension(out, 'w', 'a', passesFor(third, 'H') ? outLetter : third);
                else
                    rewriteExtension(out, 'r', 'a', passesFor(third, 'H') || passesFor(third, 'V') ? outLetter : third);
                if (rs.verbose) std::printf("converting %s to %s ...", path.c_str(), out.c_str());
                result = ConvertFile(path, out);
            }
        }
    }
    if (rs.fpin) {
        std::fclose(rs.fpin);
        rs.fpin = nullptr;
    }
    if (rs.verbose && opened) std::printf(result ? " ... failed\n" : " done\n");
    return 0;
}
