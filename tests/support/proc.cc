#include "support/proc.h"

#include <fstream>
#include <string>

namespace pitest {

long BlockedIn(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return file >> number ? number : -1;
}

char ProcessState(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(file, line);
  std::size_t close_paren = line.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < line.size() ? line[close_paren + 2]
                                                                           : 0;
}

std::size_t LargestSendBuffer() {
  std::ifstream file("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t low = 0, normal = 0, largest = 0;
  return file >> low >> normal >> largest ? largest : std::size_t{4} << 20;
}

}  // namespace pitest
