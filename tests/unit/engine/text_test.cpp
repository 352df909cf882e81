// Escaping of control characters in shown text: every control byte has one
// escape, every other byte is kept, and escaping an escaped text again
// changes nothing (lines that carry an engine line print it once more).
#include <gtest/gtest.h>

#include <string>

#include "sndlift/text.h"

namespace {

using sndlift::Backslash;
using sndlift::escapeControls;

TEST(EscapeControls, ControlBytesAreEscapedAndOthersKept) {
    struct Case {
        std::string text, kept, escaped;  // shown with Backslash::Keep, with Backslash::Escape
    };
    const Case cases[] = {
        {"plain name.sph", "plain name.sph", "plain name.sph"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd", "a\\tb\\nc\\rd"},
        {std::string("nul\0x", 5), "nul\\x00x", "nul\\x00x"},
        {"\x01\x1b\x1f\x7f", "\\x01\\x1b\\x1f\\x7f", "\\x01\\x1b\\x1f\\x7f"},
        {"back\\slash", "back\\slash", "back\\\\slash"},
        {" ~\x80\xc3\xa9\xff", " ~\x80\xc3\xa9\xff", " ~\x80\xc3\xa9\xff"},  // bytes above 0x7f are kept
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        EXPECT_EQ(escapeControls(c.text), c.kept);
        EXPECT_EQ(escapeControls(c.text, Backslash::Escape), c.escaped);
        EXPECT_EQ(escapeControls(escapeControls(c.text)), c.kept);
    }
    // Every byte: a control byte becomes an escape of two or four
    // characters, none of them a control character.
    for (int b = 0; b < 256; ++b) {
        const std::string shown = escapeControls(std::string(1, static_cast<char>(b)));
        const bool control = b < 0x20 || b == 0x7f;
        EXPECT_EQ(shown.size() == 1, !control) << b;
        for (const char c : shown) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << b;
    }
}

}  // namespace
