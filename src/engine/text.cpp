/*
 * Replaces control bytes with backslash escapes so text stays on one line, and joins values
 * escaped that way into tab-separated rows.
 */
#include "sndlift/text.h"

namespace sndlift {

std::string escapeControls(std::string_view text, Backslash backslash) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\' && backslash == Backslash::Escape) {
            shown += "\\\\";
        } else if (byte >= 0x20 && byte != 0x7f) {
            // Bytes from 0x80 up also pass unchanged, so UTF-8 text survives.
            shown += c;
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else {
            // High nibble first: byte 0x1b becomes \x1b.
            constexpr char kHex[] = "0123456789abcdef";
            ((shown += "\\x") += kHex[byte >> 4]) += kHex[byte & 15];
        }
    }
    return shown;
}

std::string tableRow(const std::vector<std::string>& values) {
    std::string row;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) row += '\t';
        // With backslashes escaped too, a real tab (\t) stays distinct from a typed backslash and
        // t (\\t).
        row += escapeControls(values[i], Backslash::Escape);
    }
    row += '\n';
    return row;
}

}  // namespace sndlift
