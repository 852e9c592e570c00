/*
 * Sends a whole text either to standard output or to a file emptied at open, and stops at the
 * first step that fails, turning its errno into the message.
 */
#include "file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/unique_fd.h"
#include "common/write_all.h"

namespace pisuite {

bool WriteWholeFile(const std::string& path, std::string_view text, std::string* error) {
  if (path == "-") {
    std::fflush(stdout);  // anything printed there comes first
    if (!pi::WriteAll(STDOUT_FILENO, text)) {
      *error = std::string("can't write standard output: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  pi::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) {
    *error = "can't write " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!pi::WriteAll(fd.get(), text)) {
    *error = "can't write " + path + ": " + std::strerror(errno);
    return false;
  }
  // Closed here and not by the UniqueFd, because close can be the first call to report a failed
  // write; Release gives up the descriptor first, so it isn't closed twice.
  if (close(fd.Release()) != 0) {
    *error = "can't write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace pisuite
