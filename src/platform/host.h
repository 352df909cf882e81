// Host calls that the shared parts of the platform layer (argument
// expansion, pending outputs) build on; one implementation per host.
#pragma once

#include <string>
#include <vector>

namespace host {

// Something (a link included) exists at `path`.
bool pathExists(const std::string& path);

// A word holds one of the host's wild-card characters.
bool hasWildcard(const std::string& word);

// The existing paths `pattern` matches, in no particular order.
std::vector<std::string> wildcardMatches(const std::string& pattern);

// The process's umask (POSIX hosts), read once (first at installOutputCleanup, before any
// thread starts: reading it means setting it for a moment).
unsigned umaskBits();

// Removes the named temporary file of the pending output, if there is one,
// and forgets it.
void removePendingTemporary();

}  // namespace host
