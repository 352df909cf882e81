// The engine's byte sources over the host's files (the only host calls the
// engine makes, kept here with the platform's others).
#pragma once

#include <string>

#include "sndlift/reader.h"

namespace sndlift::platform {

// A source over descriptor `fd`, which stays the caller's; positions count
// from the descriptor's offset when it is made. Seeks and the size only where
// the descriptor names a regular file.
Source fdSource(int fd);

// A source over the file at `path`, opened for reading (binary) and closed
// with the last copy of the source; Error "Unable to open input file PATH"
// with the errno when it cannot be opened or is a directory (EISDIR).
Source pathSource(const std::string& path);

}  // namespace sndlift::platform
