/*
 * Locates programs and the folder of definition files, and says in words why a given path won't
 * do. Both searches look first at the folder of the running executable, so a build tree can use
 * its own files. The checks return an empty string for success and the reason otherwise.
 */
#include "paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace pisuite {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The folder of the running pisuite.
std::string OwnFolder() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

}  // namespace

std::string FindProgram(const std::string& name) {
  std::string beside = OwnFolder() + "/" + name;
  if (IsExecutableFile(beside)) {
    return beside;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    // An empty entry means the current folder: '/a::/b' tries /a, then ., then /b.
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (IsExecutableFile(candidate)) {
      return candidate;
    }
    // The last folder has been tried. Going on would remove npos + 1 characters, which wraps to 0,
    // and the loop would never end.
    if (colon == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(colon + 1);
  }
  return "";
}

std::string DefaultDefinitions() {
  std::error_code error;
  // Compares the folders themselves, not their spelling, so a symbolic link to the build folder
  // still matches. An error, such as a build folder that no longer exists, selects the installed
  // definitions.
  if (std::filesystem::equivalent(OwnFolder(), PISUITE_BUILD_DIR, error) && !error) {
    return PISUITE_SOURCE_DEFINITIONS;
  }
  return PISUITE_INSTALLED_DEFINITIONS;
}

std::string CheckExecutable(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return path + ": " + std::strerror(errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return path + ": not a file";
  }
  if (access(path.c_str(), X_OK) != 0) {
    return path + ": not executable";
  }
  return "";
}

std::string CheckDefinitions(const std::string& dir) {
  std::string missing;
  for (const char* file : {"pi0.c", "pi1.c"}) {
    std::string path = dir + "/" + file;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        access(path.c_str(), R_OK) != 0) {
      missing += missing.empty() ? "" : " and ";
      missing += file;
    }
  }
  if (missing.empty()) {
    return "";
  }
  return "no readable " + missing + " in " + dir + " (--definitions DIR names the folder)";
}

}  // namespace pisuite
