#include "options.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <charconv>
#include <cmath>
#include <string_view>

namespace pisuite {
namespace {

enum LongOnly {
  kOptClient = 256,
  kOptDefinitions,
  kOptCaseTimeout,
  kOptDirect,
  kOptList,
  kOptOnly,
  kOptJunit,
  kOptJson,
  kOptReference,
  kOptVersion,
};

const option kLongOptions[] = {
    {"client", required_argument, nullptr, kOptClient},
    {"definitions", required_argument, nullptr, kOptDefinitions},
    {"case-timeout", required_argument, nullptr, kOptCaseTimeout},
    {"direct", no_argument, nullptr, kOptDirect},
    {"verbose", no_argument, nullptr, 'v'},
    {"list", no_argument, nullptr, kOptList},
    {"only", required_argument, nullptr, kOptOnly},
    {"junit", required_argument, nullptr, kOptJunit},
    {"json", required_argument, nullptr, kOptJson},
    {"reference", no_argument, nullptr, kOptReference},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

bool ParseSeconds(std::string_view text, double* out) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value <= 0 || value > kMaxCaseTimeout) {
    return false;
  }
  *out = value;
  return true;
}

bool ParsePort(std::string_view text, uint16_t* out) {
  unsigned value = 0;
  if (text.empty() || text.size() > 5) {
    return false;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
    return false;
  }
  *out = static_cast<uint16_t>(value);
  return true;
}

bool ParseHost(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

std::string UsageText() {
  return "usage: pisuite [options] HOST PORT\n"
         "       pisuite [options] --reference\n"
         "       pisuite --list\n"
         "Runs every piclient test against the server at HOST:PORT and reports each as a case.\n"
         "  --client PATH          the piclient to run (default: beside pisuite, else on PATH)\n"
         "  --definitions DIR      folder of pi0.c and pi1.c (default: the installed folder)\n"
         "  --case-timeout SECONDS bound of one case (default 60)\n"
         "  --direct               no relay: piclient talks to the server, no transcript\n"
         "  -v, --verbose          also the transcript and piclient's lines of every case\n"
         "  --list                 the case ids with a description each\n"
         "  --only PATTERN[,...]   only the cases whose id matches a shell pattern\n"
         "  --junit FILE           write a JUnit XML report\n"
         "  --json FILE            write a JSON report\n"
         "  --reference            run against the bundled piserver on a free loopback port\n"
         "  -h, --help             this text\n"
         "  --version              the version\n"
         "Exit status: 0 all passed, 1 a case failed, 2 the suite could not run or a case was an "
         "error.\n";
}

Command ParseOptions(int argc, char* argv[], Options* options, std::string* error) {
  opterr = 0;
  optind = 0;
  bool list = false;
  for (;;) {
    int index = 0;
    int code = getopt_long(argc, argv, ":hv", kLongOptions, &index);
    if (code == -1) {
      break;
    }
    std::string value = optarg != nullptr ? optarg : "";
    switch (code) {
      case 'h':
        return Command::kHelp;
      case kOptVersion:
        return Command::kVersion;
      case 'v':
        options->verbose = true;
        break;
      case kOptClient:
        options->client = value;
        break;
      case kOptDefinitions:
        options->definitions = value;
        break;
      case kOptCaseTimeout:
        if (!ParseSeconds(value, &options->case_timeout)) {
          *error = "--case-timeout needs a number of seconds above 0 and at most 86400, not '" +
                   value + "'";
          return Command::kError;
        }
        break;
      case kOptDirect:
        options->direct = true;
        break;
      case kOptList:
        list = true;
        break;
      case kOptOnly:
        if (value.find_first_not_of(',') == std::string::npos) {
          *error = "--only needs at least one pattern";
          return Command::kError;
        }
        options->only = value;
        options->only_given = true;
        break;
      case kOptJunit:
      case kOptJson:
        if (value.empty()) {
          *error = std::string(code == kOptJunit ? "--junit" : "--json") + " needs a file name";
          return Command::kError;
        }
        (code == kOptJunit ? options->junit : options->json) = value;
        break;
      case kOptReference:
        options->reference = true;
        break;
      case ':':
        *error = std::string(argv[optind - 1]) + " needs a value";
        return Command::kError;
      default:
        *error = optopt != 0 ? std::string("unknown option -") + static_cast<char>(optopt)
                             : "unknown option " + std::string(argv[optind - 1]);
        return Command::kError;
    }
  }
  int positional = argc - optind;
  if (list) {
    if (positional != 0) {
      *error = "--list takes no HOST or PORT";
      return Command::kError;
    }
    return Command::kList;
  }
  if (options->reference) {
    if (positional != 0) {
      *error = "--reference takes no HOST or PORT";
      return Command::kError;
    }
    return Command::kRun;
  }
  if (positional != 2) {
    *error = positional < 2 ? "HOST and PORT are needed" : "too many arguments";
    return Command::kError;
  }
  options->host = argv[optind];
  if (!ParseHost(options->host)) {
    *error = "HOST must be a dotted IPv4 address, not '" + options->host + "'";
    return Command::kError;
  }
  if (!ParsePort(argv[optind + 1], &options->port)) {
    *error = "PORT must be a number from 1 to 65535, not '" + std::string(argv[optind + 1]) + "'";
    return Command::kError;
  }
  return Command::kRun;
}

}  // namespace pisuite
