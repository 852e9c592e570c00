// Command lines for the programs' option parsers, built as main() is handed
// them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pitest {

// Calls parse(argc, argv, rest...) on the command line `program args...`;
// argv[argc] is a null pointer, as main() has it.
template <typename Parse, typename... Rest>
auto ParseArgv(Parse parse, std::string_view program, std::vector<std::string> args, Rest... rest) {
  args.insert(args.begin(), std::string(program));
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  return parse(static_cast<int>(args.size()), argv.data(), rest...);
}

}  // namespace pitest
