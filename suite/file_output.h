// Writing a whole report file at once, with the system's reason on failure.
#pragma once

#include <string>
#include <string_view>

namespace pisuite {

// Writes text to path, replacing the file, or to standard output when path
// is "-"; false with "can't write PATH: REASON" (or "can't write standard
// output: REASON") in *error when it can't.
bool WriteWholeFile(const std::string& path, std::string_view text, std::string* error);

}  // namespace pisuite
