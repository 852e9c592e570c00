#include "options.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"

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

// Width of the usage text, the most a plain terminal shows on one line.
constexpr std::size_t kUsageWidth = 80;
// Width of the options' column of the usage text, room for the spellings of
// most options.
constexpr std::size_t kSpellingColumn = 28;

// Option ids: the letter of those with a short form, numbers above any
// letter for the others.
enum OptionId {
  kHelpId = 'h',
  kVersionId = 'V',
  kHost = 256,
  kPort,
  kMaxClients,
  kIdleTimeout,
  kThreadIdleTimeout,
  kStepLimit,
  kMaxMessage,
  kMessageTimeout,
  kMaxPerPeer,
  kMaxStoreBytes,
  kMaxPendingBytes,
  kQuiet,
  kLogTime,
  kCheck,
  kArg,
  kDisassemble,
};

// Every option once: its name, the name of its value (null when it takes
// none), its id, its line in the usage text and, for an option with a
// default, that default read from Options, so that the text cannot drift from
// it. The getopt table and the usage text are both made from this list, so a
// new option is one row here and one case in ParseOptions.
struct OptionRow {
  const char* name;
  const char* value;
  int id;
  const char* help;
  std::string (*shown_default)(const Options&) = nullptr;
};

constexpr OptionRow kOptionRows[] = {
    {"host", "ADDR", kHost, "IPv4 address to listen on", [](const Options& o) { return o.host; }},
    {"port", "N", kPort, "TCP port, 0 lets the kernel pick",
     [](const Options& o) { return std::to_string(o.port); }},
    {"max-clients", "N", kMaxClients, "connections served at once",
     [](const Options& o) { return std::to_string(o.max_clients); }},
    {"idle-timeout", "SECONDS", kIdleTimeout, "close a connection silent this long",
     [](const Options& o) { return std::to_string(o.idle_timeout_seconds); }},
    {"thread-idle-timeout", "SECONDS", kThreadIdleTimeout, "keep idle threads this long, 0 never",
     [](const Options& o) { return std::to_string(o.thread_idle_seconds); }},
    {"step-limit", "N", kStepLimit, "steps one evaluation may take",
     [](const Options& o) { return std::to_string(o.step_limit); }},
    {"max-message", "BYTES", kMaxMessage, "longest message accepted",
     [](const Options& o) { return std::to_string(o.max_message); }},
    {"message-timeout", "SECONDS", kMessageTimeout, "time for a whole message to arrive",
     [](const Options& o) { return std::to_string(o.message_timeout_seconds); }},
    {"max-per-peer", "N", kMaxPerPeer, "connections per address, 0 no limit",
     [](const Options& o) { return std::to_string(o.max_per_peer); }},
    {"max-store-bytes", "BYTES", kMaxStoreBytes, "memory of stored programs",
     [](const Options& o) { return std::to_string(o.max_store_bytes); }},
    {"max-pending-bytes", "BYTES", kMaxPendingBytes, "memory of unfinished messages",
     [](const Options& o) { return std::to_string(o.max_pending_bytes); }},
    {"quiet", nullptr, kQuiet, "write no log on standard error"},
    {"log-time", nullptr, kLogTime, "start every log line with its UTC time"},
    {"check", "FILE", kCheck, "judge FILE as an upload would be, print pi(N)"},
    {"arg", "N", kArg, "the N of --check",
     [](const Options& o) { return std::to_string(o.check_argument); }},
    {"disassemble", nullptr, kDisassemble, "--check also prints the compiled code"},
    {"help", nullptr, kHelpId, "show this text"},
    {"version", nullptr, kVersionId, "show the version"},
};

constexpr std::size_t kOptionCount = std::size(kOptionRows);

constexpr std::array<option, kOptionCount + 1> MakeLongOptions() {
  std::array<option, kOptionCount + 1> table{};
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow& row = kOptionRows[i];
    table[i] = {row.name, row.value ? required_argument : no_argument, nullptr, row.id};
  }
  table[kOptionCount] = {nullptr, 0, nullptr, 0};
  return table;
}

constexpr std::array<option, kOptionCount + 1> kLongOptions = MakeLongOptions();

// The short forms, for getopt_long: a leading ':' so that a missing value is
// told apart from an unknown option.
constexpr const char* kShortOptions = ":hV";

bool IsShort(int id) {
  return id < 256;
}

// Options that belong to --check alone, which has a synopsis line of its own.
bool IsCheckOnly(int id) {
  return id == kCheck || id == kArg || id == kDisassemble;
}

const char* NameOf(int id) {
  for (const OptionRow& row : kOptionRows) {
    if (row.id == id) {
      return row.name;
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
    *error = name + ": '" + std::string(text) + "' is outside " + std::to_string(low) + "\u2013" +
             std::to_string(high);
    return false;
  }
  *out = value;
  return true;
}

// What getopt_long refused, as one line: an unknown option, or a
// shortened long option that fits more than one.
std::string Refusal(std::string_view word, int short_option) {
  if (!word.starts_with("--")) {
    return std::string("unknown option '-") + static_cast<char>(short_option) + "'";
  }
  std::string_view name =
      word.substr(2, word.find('=') == word.npos ? word.npos : word.find('=') - 2);
  for (const OptionRow& row : kOptionRows) {
    if (name == row.name && !row.value) {
      return "--" + std::string(name) + ": takes no value";
    }
  }
  std::string matches;
  int count = 0;
  for (const OptionRow& row : kOptionRows) {
    if (!name.empty() && std::string_view(row.name).starts_with(name)) {
      matches += std::string(count++ == 0 ? "" : ", ") + "--" + row.name;
    }
  }
  if (count > 1) {
    return "ambiguous option '--" + std::string(name) + "' (" + matches + ")";
  }
  return "unknown option '--" + std::string(name) + "'";
}

// "--name VALUE" or "-h, --help", as the option's column of the usage text.
std::string Spelling(const OptionRow& row) {
  std::string text;
  if (IsShort(row.id)) {
    text = std::string("-") + static_cast<char>(row.id) + ", ";
  }
  text += std::string("--") + row.name;
  if (row.value) {
    text += std::string(" ") + row.value;
  }
  return text;
}

}  // namespace

// The defaults shown are those of Options, so that the text cannot drift
// from them.
std::string UsageText() {
  const Options defaults;
  // The synopsis: every option that runs the server, wrapped below the name.
  const std::string head = "usage: piserver";
  const std::string indent(head.size(), ' ');
  std::string text = head;
  std::size_t line_start = 0;
  for (const OptionRow& row : kOptionRows) {
    if (IsShort(row.id) || IsCheckOnly(row.id)) {
      continue;
    }
    std::string item =
        std::string(" [--") + row.name + (row.value ? std::string(" ") + row.value : "") + "]";
    if (text.size() - line_start + item.size() > kUsageWidth) {
      text += "\n";
      line_start = text.size();
      text += indent;
    }
    text += item;
  }
  text += "\n       piserver --check FILE [--arg N] [--step-limit N]\n" + indent +
          " [--max-message BYTES] [--disassemble]";
  text += "\n       piserver -h | --help | -V | --version\n\n";

  // The options' column; long forms line up with those after "-h, ". A
  // spelling too long for the column puts its text on the next line.
  const std::string gap(2 + kSpellingColumn, ' ');
  for (const OptionRow& row : kOptionRows) {
    std::string spelling = (IsShort(row.id) ? "" : "    ") + Spelling(row);
    text += "  " + spelling;
    if (spelling.size() + 2 > kSpellingColumn) {
      text += "\n" + gap;
    } else {
      text += std::string(kSpellingColumn - spelling.size(), ' ');
    }
    text += row.help;
    if (row.shown_default != nullptr) {
      text += " (default " + row.shown_default(defaults) + ")";
    }
    text += "\n";
  }
  return text;
}

std::string TryHelpText() {
  return "Try 'piserver --help'.\n";
}

Command ParseOptions(int argc, char* const argv[], Options* options, std::string* error) {
  Options parsed;
  bool help = false;
  bool version = false;
  bool argument_given = false;
  bool pending_given = false;
  optind = 0;  // full reset, so the parser can run more than once
  opterr = 0;  // messages are ours
  for (;;) {
    int index = 0;
    int id = getopt_long(argc, argv, kShortOptions, kLongOptions.data(), &index);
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
      case kThreadIdleTimeout:
        if (!ReadNumber(id, value, 0, kMaxIdleSeconds, &number, error)) {
          return Command::kError;
        }
        parsed.thread_idle_seconds = static_cast<int>(number);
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
      case kLogTime:
        parsed.log_time = true;
        break;
      case kCheck:
        if (value.empty()) {
          *error = "--check: the file name is empty";
          return Command::kError;
        }
        parsed.check_file = value;
        break;
      case kArg:
        if (auto n = protocol::ParseDecimalInt(value)) {
          parsed.check_argument = *n;
        } else {
          *error = "--arg: '" + std::string(value) + "' is not a number from -2147483648 to " +
                   "2147483647";
          return Command::kError;
        }
        argument_given = true;
        break;
      case kDisassemble:
        parsed.disassemble = true;
        break;
      case kHelpId:
        help = true;
        break;
      case kVersionId:
        version = true;
        break;
      case ':': {
        std::string_view word = argv[optind - 1];
        *error = std::string(word.substr(0, word.find('='))) + ": needs a value";
        return Command::kError;
      }
      default:
        *error = Refusal(argv[optind - 1], optopt);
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
  if (argument_given && parsed.check_file.empty()) {
    *error = "--arg is for --check only";
    return Command::kError;
  }
  if (parsed.disassemble && parsed.check_file.empty()) {
    *error = "--disassemble is for --check only";
    return Command::kError;
  }
  *options = parsed;
  return parsed.check_file.empty() ? Command::kRun : Command::kCheck;
}

}  // namespace piserver
