// The command line of piserver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace piserver {

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 5000;           // 0: the kernel picks one
  int max_clients = 256;          // connections served at once
  int idle_timeout_seconds = 30;  // a connection silent this long is closed
  int thread_idle_seconds =
      30;  // a thread waiting this long for a connection ends; 0: one per connection
  uint64_t step_limit = 100'000'000;  // per evaluation
  std::size_t max_message = 1 << 20;  // bytes of one message, tags included
  int message_timeout_seconds = 30;   // a message must arrive whole this soon after its first byte
  int max_per_peer = 0;               // connections from one address at once; 0: no limit
  int max_messages = 16;              // messages one connection may send; 0: no limit
  std::size_t max_store_bytes = std::size_t{256} << 20;   // memory of all stored programs
  std::size_t max_pending_bytes = std::size_t{64} << 20;  // memory of all unfinished messages
  bool quiet = false;                                     // no log
  bool log_time = false;                                  // every log line starts with its UTC time
  std::string check_file;                                 // --check: the definition file to check
  int32_t check_argument = 1000;                          // --arg: N for the checked definition
  bool disassemble = false;  // --disassemble: with --check, print the compiled program

  bool operator==(const Options&) const = default;
};

enum class Command { kRun, kHelp, kVersion, kCheck, kError };

// Reads the command line into *options. For kError, *error holds one line
// (without line end) saying what is wrong.
Command ParseOptions(int argc, char* const argv[], Options* options, std::string* error);

// The usage text (for --help), several lines ending with a line end.
std::string UsageText();

// The line that follows the one line of a refused command line.
std::string TryHelpText();

// "piserver VERSION", for --version.
std::string VersionText();

}  // namespace piserver
