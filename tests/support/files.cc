#include "support/files.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pitest {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string NewTempFile(const char* stem) {
  std::string dir = "/tmp";
  if (const char* t = std::getenv("TMPDIR")) {
    dir = t;
  }
  std::string path = dir + "/" + stem + "-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) {
    return "";
  }
  ::close(fd);
  return path;
}

}  // namespace pitest
