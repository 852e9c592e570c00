// Files of the harness.
#pragma once

#include <string>
#include <string_view>

namespace pitest {

// The whole content of a file; empty when it can't be read.
std::string ReadFile(const std::string& path);

// A path for a new file of one's own in $TMPDIR (or /tmp), created empty;
// the caller removes it. Empty when none can be made.
std::string NewTempFile(const char* stem);

// A fresh empty folder of one's own in $TMPDIR (or /tmp), removed with
// everything in it when its owner goes away. path() is empty when none could
// be made.
class TempDir {
 public:
  explicit TempDir(const char* stem = "pitest-dir");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const {
    return path_;
  }

  // Writes text to the file name in the folder (replacing it) and gives its
  // path.
  std::string Write(const std::string& name, std::string_view text) const;

 private:
  std::string path_;
};

}  // namespace pitest
