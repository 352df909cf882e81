// The host calls the engine's byte sources are built on (file_source.cpp
// builds them, the same on every host); one implementation per host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sndlift::platform::descriptors {

// Readies `fd` for reading bytes as they are (binary mode, on a host that
// has a text mode).
void readyForBytes(int fd);

// Reads up to `bytes`: the count, 0 at the end, -1 on failure.
std::ptrdiff_t readSome(int fd, void* buffer, std::size_t bytes);

// Where `fd` stands in its file and the file's size, when it names a
// regular file (a file on disk); false for anything else.
bool regularFileSpan(int fd, std::int64_t& position, std::int64_t& size);

// Moves `fd` to `offset` from its file's start.
bool seekTo(int fd, std::int64_t offset);

// Opens the file at `path` for reading, in binary mode: its descriptor, or
// -1 with `error` set (EISDIR for a directory, which holds no bytes to read).
int openForReading(const std::string& path, int& error);

void close(int fd);

}  // namespace sndlift::platform::descriptors
