// sndlift engine: text shown to people, which may carry file names.
//
// A file name may hold any byte but the NUL (and, on POSIX hosts, '/'),
// line feeds and terminal escape sequences among them. Printed as it is, such
// a name breaks a line in two (forging a line of its own) or drives the
// terminal. Every line the engine and the programs print shows a name
// through escapeControls, so that one line stays one line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sndlift {

// What escapeControls does with a backslash.
enum class Backslash {
    Keep,    // as it is: a name without control characters is shown exactly
             // as it is (and escaping an escaped text changes nothing)
    Escape,  // doubled, "\\": the text can be read back exactly, as a table
             // meant for programs needs
};

// `text` with every control character (a byte below 0x20, and 0x7F) written
// as an escape: "\t", "\n" and "\r" for tab, line feed and carriage return,
// "\xHH" (two lower-case hexadecimal digits) for the others. Every other
// byte, those of UTF-8 sequences included, is kept.
std::string escapeControls(std::string_view text, Backslash backslash = Backslash::Keep);

// One line of a tab-separated table meant for programs: the values joined
// by tabs, each escaped with Backslash::Escape (so that a tab or a line feed
// in a file name stays inside its cell and the value can be read back),
// ending in a line feed.
std::string tableRow(const std::vector<std::string>& values);

}  // namespace sndlift
