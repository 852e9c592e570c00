#include "options.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <charconv>
#include <string_view>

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
// One TiB: far beyond any machine this runs on, and still far from overflow
// when sizes are added up.
constexpr uint64_t kMaxBudgetBytes = uint64_t{1} << 40;

enum OptionId {
  kHost = 1,
  kPort,
  kMaxClients,
  kIdleTimeout,
  kStepLimit,
  kMaxMessage,
  kMessageTimeout,
  kMaxPerPeer,
  kMaxStoreBytes,
  kMaxPendingBytes,
  kQuiet,
  kHelpId,
  kVersionId
};

constexpr option kLongOptions[] = {
    {"host", required_argument, nullptr, kHost},
    {"port", required_argument, nullptr, kPort},
    {"max-clients", required_argument, nullptr, kMaxClients},
    {"idle-timeout", required_argument, nullptr, kIdleTimeout},
    {"step-limit", required_argument, nullptr, kStepLimit},
    {"max-message", required_argument, nullptr, kMaxMessage},
    {"message-timeout", required_argument, nullptr, kMessageTimeout},
    {"max-per-peer", required_argument, nullptr, kMaxPerPeer},
    {"max-store-bytes", required_argument, nullptr, kMaxStoreBytes},
    {"max-pending-bytes", required_argument, nullptr, kMaxPendingBytes},
    {"quiet", no_argument, nullptr, kQuiet},
    {"help", no_argument, nullptr, kHelpId},
    {"version", no_argument, nullptr, kVersionId},
    {nullptr, 0, nullptr, 0},
};

const char* NameOf(int id) {
  for (const option& o : kLongOptions) {
    if (o.val == id) {
      return o.name;
    }
  }
  return "?";
}

// Reads a decimal number of digits only (no sign, no blanks) within
// [low, high] into *out, or says what is wrong in *error.
bool ReadNumber(int id, std::string_view text, uint64_t low, uint64_t high, uint64_t* out,
                std::string* error) {
  const std::string name = std::string("--") + NameOf(id);
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  bool digits_only = !text.empty() && text.find_first_not_of("0123456789") == text.npos;
  if (!digits_only || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    *error = name + ": '" + std::string(text) + "' is not a number";
    return false;
  }
  if (ec == std::errc::result_out_of_range || value < low || value > high) {
    *error = name + ": " + std::string(text) + " is out of range (" + std::to_string(low) + " to " +
             std::to_string(high) + ")";
    return false;
  }
  *out = value;
  return true;
}

}  // namespace

std::string UsageText() {
  return "usage: piserver [--host ADDR] [--port N] [--max-clients N] [--idle-timeout SECONDS]\n"
         "                [--step-limit N] [--max-message BYTES] [--message-timeout SECONDS]\n"
         "                [--max-per-peer N] [--max-store-bytes BYTES]\n"
         "                [--max-pending-bytes BYTES] [--quiet]\n"
         "       piserver --help | --version\n"
         "\n"
         "  --host ADDR             IPv4 address to listen on (default 127.0.0.1)\n"
         "  --port N                TCP port, 0 lets the kernel pick (default 5000)\n"
         "  --max-clients N         connections served at once (default 256)\n"
         "  --idle-timeout SECONDS  close a connection silent this long (default 30)\n"
         "  --step-limit N          steps one evaluation may take (default 100000000)\n"
         "  --max-message BYTES     longest message accepted (default 1048576)\n"
         "  --message-timeout SECONDS\n"
         "                          a message must arrive whole this soon after its\n"
         "                          first byte (default 30)\n"
         "  --max-per-peer N        connections from one address at once, 0 for no\n"
         "                          limit (default 0)\n"
         "  --max-store-bytes BYTES memory for all stored definitions (default 268435456)\n"
         "  --max-pending-bytes BYTES\n"
         "                          memory for all unfinished messages, at least\n"
         "                          --max-message (default 67108864, or\n"
         "                          --max-message if larger)\n"
         "  --quiet                 write no log on standard error\n"
         "  --help                  show this text\n"
         "  --version               show the version\n";
}

Command ParseOptions(int argc, char* const argv[], Options* options, std::string* error) {
  Options parsed;
  bool help = false;
  bool version = false;
  bool pending_given = false;
  optind = 0;  // full reset, so the parser can run more than once
  opterr = 0;  // messages are ours
  for (;;) {
    int index = 0;
    int id = getopt_long(argc, argv, ":", kLongOptions, &index);
    if (id == -1) {
      break;
    }
    std::string_view value = optarg ? optarg : "";
    uint64_t number = 0;
    switch (id) {
      case kHost: {
        in_addr address{};
        if (inet_pton(AF_INET, optarg, &address) != 1) {
          *error = "--host: '" + std::string(value) + "' is not an IPv4 address (like 127.0.0.1)";
          return Command::kError;
        }
        parsed.host = value;
        break;
      }
      case kPort:
        if (!ReadNumber(id, value, 0, 65535, &number, error)) {
          return Command::kError;
        }
        parsed.port = static_cast<uint16_t>(number);
        break;
      case kMaxClients:
        if (!ReadNumber(id, value, 1, kMaxClientsLimit, &number, error)) {
          return Command::kError;
        }
        parsed.max_clients = static_cast<int>(number);
        break;
      case kIdleTimeout:
        if (!ReadNumber(id, value, 1, kMaxIdleSeconds, &number, error)) {
          return Command::kError;
        }
        parsed.idle_timeout_seconds = static_cast<int>(number);
        break;
      case kStepLimit:
        if (!ReadNumber(id, value, 1, kMaxStepLimit, &number, error)) {
          return Command::kError;
        }
        parsed.step_limit = number;
        break;
      case kMaxMessage:
        if (!ReadNumber(id, value, kMinMessageBytes, kMaxMessageBytes, &number, error)) {
          return Command::kError;
        }
        parsed.max_message = static_cast<std::size_t>(number);
        break;
      case kMessageTimeout:
        if (!ReadNumber(id, value, 1, kMaxIdleSeconds, &number, error)) {
          return Command::kError;
        }
        parsed.message_timeout_seconds = static_cast<int>(number);
        break;
      case kMaxPerPeer:
        if (!ReadNumber(id, value, 0, kMaxClientsLimit, &number, error)) {
          return Command::kError;
        }
        parsed.max_per_peer = static_cast<int>(number);
        break;
      case kMaxStoreBytes:
        if (!ReadNumber(id, value, 1, kMaxBudgetBytes, &number, error)) {
          return Command::kError;
        }
        parsed.max_store_bytes = static_cast<std::size_t>(number);
        break;
      case kMaxPendingBytes:
        if (!ReadNumber(id, value, kMinMessageBytes, kMaxBudgetBytes, &number, error)) {
          return Command::kError;
        }
        parsed.max_pending_bytes = static_cast<std::size_t>(number);
        pending_given = true;
        break;
      case kQuiet:
        parsed.quiet = true;
        break;
      case kHelpId:
        help = true;
        break;
      case kVersionId:
        version = true;
        break;
      case ':':
        *error = std::string("option '") + argv[optind - 1] + "' needs a value";
        return Command::kError;
      default:
        *error = std::string("unknown or ambiguous option '") + argv[optind - 1] + "'";
        return Command::kError;
    }
  }
  if (optind < argc) {
    *error = std::string("unexpected argument '") + argv[optind] + "'";
    return Command::kError;
  }
  if (!pending_given && parsed.max_pending_bytes < parsed.max_message) {
    parsed.max_pending_bytes = parsed.max_message;  // room for one message at least
  }
  if (parsed.max_pending_bytes < parsed.max_message) {
    // Otherwise one message of the largest size accepted could never arrive.
    *error = "--max-pending-bytes: " + std::to_string(parsed.max_pending_bytes) +
             " is below --max-message (" + std::to_string(parsed.max_message) + ")";
    return Command::kError;
  }
  if (help) {
    return Command::kHelp;
  }
  if (version) {
    return Command::kVersion;
  }
  *options = parsed;
  return Command::kRun;
}

}  // namespace piserver
