#include "file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "unique_fd.h"

namespace pisuite {

bool WriteWholeFile(const std::string& path, std::string_view text, std::string* error) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) {
    *error = "can't write " + path + ": " + std::strerror(errno);
    return false;
  }
  while (!text.empty()) {
    ssize_t put = write(fd.get(), text.data(), text.size());
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      *error = "can't write " + path + ": " + std::strerror(errno);
      return false;
    }
    text.remove_prefix(static_cast<size_t>(put));
  }
  if (close(fd.Release()) != 0) {
    *error = "can't write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace pisuite
