/*
 * Reads facts about processes and the TCP send buffer from Linux's /proc, with a fallback value
 * when an entry can't be read.
 */
#include "support/proc.h"

#include <fstream>
#include <string>
#include <string_view>

namespace pitest {

long BlockedIn(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  // A running process has a word here instead of a number, so the extraction fails and the answer
  // is -1.
  return file >> number ? number : -1;
}

char ProcessState(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(file, line);
  // The program name in parentheses may itself hold ')', so the last one counts: in "12 (a) b) S
  // 1" the state is 'S'.
  std::size_t close_paren = line.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < line.size() ? line[close_paren + 2]
                                                                           : 0;
}

std::size_t LargestSendBuffer() {
  std::ifstream file("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t low = 0, normal = 0, largest = 0;
  return file >> low >> normal >> largest ? largest : std::size_t{4} << 20;
}

namespace {

// One "Name:   N kB" line of /proc/PID/status, in bytes.
std::size_t StatusBytes(pid_t pid, std::string_view name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(file, line)) {
    // The colon keeps a longer name with the same start from matching. stoull skips the blanks and
    // stops at " kB": "VmRSS:  12 kB" gives 12288.
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
      return std::stoull(line.substr(name.size() + 1)) * 1024;
    }
  }
  return 0;
}

}  // namespace

std::size_t ResidentBytes(pid_t pid) {
  return StatusBytes(pid, "VmRSS");
}

std::size_t PeakResidentBytes(pid_t pid) {
  return StatusBytes(pid, "VmHWM");
}

}  // namespace pitest
