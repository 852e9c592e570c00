// Files of the harness.
#pragma once

#include <string>

namespace pitest {

// The whole content of a file; empty when it can't be read.
std::string ReadFile(const std::string& path);

// A path for a new file of one's own in $TMPDIR (or /tmp), created empty;
// the caller removes it. Empty when none can be made.
std::string NewTempFile(const char* stem);

}  // namespace pitest
