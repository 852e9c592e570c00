#include "options.h"

#include <arpa/inet.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/command_line.h"
#include "common/ports.h"
#include "common/version.h"

namespace piserver {
namespace {

// Bounds of the numeric options, with the reason for each.
// Thread per connection: more than this many threads is no longer a sane use
// of one machine.
constexpr uint64_t kMaxClientsLimit = 10'000;
// One day; a longer silence is a client that has gone away.
constexpr uint64_t kMaxIdleSeconds = 86'400;
// Room for the longest compute request ("#@#COMPUTE pi 2147483647 -2147483648
// #@#ENDCOMPUTE" is 51 bytes) and a short definition.
constexpr uint64_t kMinMessageBytes = 64;
// One GiB; beyond it a single upload could exhaust memory.
constexpr uint64_t kMaxMessageBytes = uint64_t{1} << 30;
constexpr uint64_t kMaxStepLimit = UINT64_MAX;
// A million: far more messages than any dialogue needs (the client sends two
// on a connection), and still a bound on one connection's work.
constexpr uint64_t kMaxMessagesLimit = 1'000'000;
// One TiB: far beyond any machine this runs on, and still far from overflow
// when sizes are added up.
constexpr uint64_t kMaxBudgetBytes = uint64_t{1} << 40;

constexpr const char* kSynopsis =
    "usage: piserver [OPTIONS]\n"
    "       piserver --check FILE [--arg N] [--disassemble] [--step-limit N]\n"
    "                [--max-message BYTES]\n"
    "       piserver -h | --help | -V | --version\n";

// The options it parses into *parsed, each one declaration: name, value
// name, help, range (its check) and default (the field's value, read when
// declared, so that the help shows what Options holds). Adding an option is
// one more declaration here and its field in Options.
struct Declared {
  std::unique_ptr<CLI::App> app;
  CLI::Option* check = nullptr;
  CLI::Option* arg = nullptr;
  CLI::Option* disassemble = nullptr;
  CLI::Option* max_pending = nullptr;
};

Declared Declare(Options* parsed) {
  Declared d;
  d.app = pi::cli::MakeApp("piserver", kSynopsis, pi::kVersion);
  CLI::App& app = *d.app;
  auto number = [&app](const char* name, auto* field, const char* value, int64_t low, uint64_t high,
                       const char* unit, const char* help) {
    return app.add_option(name, *field, help)
        ->type_name(value)
        ->check(pi::cli::WholeNumber(low, high, unit))
        ->capture_default_str();
  };
  CLI::Validator ipv4(
      [](std::string& text) -> std::string {
        in_addr address{};
        return inet_pton(AF_INET, text.c_str(), &address) == 1
                   ? std::string()
                   : "'" + text + "' is not an IPv4 address (like 127.0.0.1)";
      },
      "");
  app.add_option("--host", parsed->host, "IPv4 address to listen on")
      ->type_name("ADDR")
      ->check(ipv4)
      ->capture_default_str();
  number("--port", &parsed->port, "N", 0, pi::kLargestPort, "", "TCP port, 0 lets the kernel pick");
  number("--max-clients", &parsed->max_clients, "N", 1, kMaxClientsLimit, "",
         "connections served at once");
  number("--idle-timeout", &parsed->idle_timeout_seconds, "SECONDS", 1, kMaxIdleSeconds, "seconds",
         "close a connection silent this long");
  number("--thread-idle-timeout", &parsed->thread_idle_seconds, "SECONDS", 0, kMaxIdleSeconds,
         "seconds", "keep idle threads this long, 0 never");
  number("--step-limit", &parsed->step_limit, "N", 1, kMaxStepLimit, "",
         "steps one evaluation may take");
  number("--max-message", &parsed->max_message, "BYTES", kMinMessageBytes, kMaxMessageBytes,
         "bytes", "longest message accepted");
  number("--message-timeout", &parsed->message_timeout_seconds, "SECONDS", 1, kMaxIdleSeconds,
         "seconds", "time for a whole message to arrive");
  number("--max-per-peer", &parsed->max_per_peer, "N", 0, kMaxClientsLimit, "",
         "connections per address, 0 no limit");
  number("--max-messages", &parsed->max_messages, "N", 0, kMaxMessagesLimit, "",
         "messages one connection may send, 0 no limit");
  number("--max-store-bytes", &parsed->max_store_bytes, "BYTES", 1, kMaxBudgetBytes, "bytes",
         "memory of stored programs");
  d.max_pending =
      number("--max-pending-bytes", &parsed->max_pending_bytes, "BYTES", kMinMessageBytes,
             kMaxBudgetBytes, "bytes", "memory of unfinished messages");
  app.add_flag("--quiet", parsed->quiet, "write no log on standard error");
  app.add_flag("--log-time", parsed->log_time, "start every log line with its UTC time");
  d.check =
      app.add_option("--check", parsed->check_file, "judge FILE as an upload would be, print pi(N)")
          ->type_name("FILE")
          ->check(pi::cli::NotEmpty("file name"));
  d.arg =
      number("--arg", &parsed->check_argument, "N", INT32_MIN, INT32_MAX, "", "the N of --check");
  d.disassemble = app.add_flag("--disassemble", parsed->disassemble,
                               "with --check, also print the compiled program");
  return d;
}

}  // namespace

std::string UsageText() {
  Options defaults;
  return Declare(&defaults).app->help();
}

std::string TryHelpText() {
  return pi::cli::TryHelp("piserver");
}

std::string VersionText() {
  return std::string("piserver ") + pi::kVersion;
}

Command ParseOptions(int argc, char* const argv[], Options* options, std::string* error) {
  Options parsed;
  Declared d = Declare(&parsed);
  switch (pi::cli::Parse(*d.app, argc, argv, error)) {
    case pi::cli::Outcome::kError:
      return Command::kError;
    case pi::cli::Outcome::kHelp:
      return Command::kHelp;
    case pi::cli::Outcome::kVersion:
      return Command::kVersion;
    case pi::cli::Outcome::kParsed:
      break;
  }
  if (d.max_pending->count() == 0 && parsed.max_pending_bytes < parsed.max_message) {
    parsed.max_pending_bytes = parsed.max_message;  // room for one message at least
  }
  if (parsed.max_pending_bytes < parsed.max_message) {
    // Otherwise one message of the largest size accepted could never arrive.
    *error = "--max-pending-bytes: " + std::to_string(parsed.max_pending_bytes) +
             " is below --max-message (" + std::to_string(parsed.max_message) + ")";
    return Command::kError;
  }
  // Options of --check alone.
  for (const CLI::Option* only_with_check : {d.arg, d.disassemble}) {
    if (only_with_check->count() > 0 && d.check->count() == 0) {
      *error = only_with_check->get_name() + " is for --check only";
      return Command::kError;
    }
  }
  *options = parsed;
  return parsed.check_file.empty() ? Command::kRun : Command::kCheck;
}

}  // namespace piserver
