/*
 * Reads whole files and makes uniquely named temporary ones. A TempDir removes its folder when it
 * goes, while a file from NewTempFile is left for its caller to delete.
 */
#include "support/files.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pitest {

// A file that can't be opened gives an empty string, just as an empty file does.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// The folder for temporary files: $TMPDIR, or /tmp.
std::string TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

std::string NewTempFile(const char* stem) {
  std::string path = TempRoot() + "/" + stem + "-XXXXXX";
  // mkstemp writes the chosen name over the X's in path and creates the file, which keeps the name
  // taken after the close.
  int fd = ::mkstemp(path.data());
  if (fd < 0) {
    return "";
  }
  ::close(fd);
  return path;
}

TempDir::TempDir(const char* stem) {
  std::string pattern = TempRoot() + "/" + stem + "-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
  }
}

TempDir::~TempDir() {
  // Empty when mkdtemp failed. The error_code form reports a failure without throwing out of the
  // destructor.
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

std::string TempDir::Write(const std::string& name, std::string_view text) const {
  std::string path = path_ + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  return path;
}

}  // namespace pitest
