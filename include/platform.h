// Runtime services the converter relies on from its host: option scanning
// with its own diagnostics, DOS-style directory parts, start-up argument
// expansion, the directory-tree walk and byte-pair exchange.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

// Option scanner in the getopt manner, POSIX rules: no permutation, scanning
// stops at the first word that is not an option, "--" (or any word starting
// with two dashes) ends the options and is consumed, a lone "-" is an operand.
struct OptScanner {
    int optind = 1;              // index of the next word to scan
    const char* optarg = nullptr;
    int optpos = 0;              // position inside a word of grouped letters
};

// Returns the next option letter, '?' after printing a diagnostic on
// standard error, or -1 at the end of the options.
int nextOption(OptScanner& scan, int argc, char* const* argv, const char* optstring);

// Directory part of a path by the DOS rules: backslash and slash both
// separate, a drive prefix "X:" is kept ("X:." for a drive-relative name).
std::string dosDirname(const std::string& path);

// Start-up expansion of the words after argv[0]: "@FILE" is replaced by the
// words of FILE (white space separates, quotes group); a word that names no
// existing file and holds a wild-card is replaced by its matches in ascending
// byte order, or kept when nothing matches.
std::vector<std::string> expandArguments(const std::vector<std::string>& words);

// Entry attributes passed to a tree-walk callback (MS-DOS bits).
enum : int {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrVolume = 0x08,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
};

// Identity of a directory whatever its path's spelling, and whether `st`
// names one of the directories in `dirs`.
struct DirId {
    dev_t dev;
    ino_t ino;
};
bool containsDirectory(const std::vector<DirId>& dirs, const struct stat& st);

using TreeWalkCallback = int (*)(const char* path, int attrib);

// Depth-first, pre-order walk below `dir` in listing order. Returns 0 at the
// end, the first non-zero callback result, or -1 when a directory cannot be listed.
int treeWalk(const std::string& dir, TreeWalkCallback callback);

// Called by a callback while it handles a directory entry: the walk does not
// descend into that directory, and goes on with the next entry.
void treeWalkSkipSubtree();

// Exchanges the two bytes of every pair of `n` bytes from `src` into `dst`;
// an odd final byte is copied unchanged.
void swabBytes(const unsigned char* src, unsigned char* dst, std::size_t n);
