// --info: one tab-separated line of facts per file, under a header row.
#pragma once

#include <string>
#include <vector>

namespace sndcat {

// Runs --info over `files`, writing the table to standard output. Returns
// false when any file could not be read whole.
bool printInfo(const std::vector<std::string>& files, bool md5);

}  // namespace sndcat
