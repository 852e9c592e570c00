// The conventions piserver and pisuite share for their command lines, on top
// of CLI11: each option is one declaration that holds its name, value name,
// help, default (read from the bound field) and check (whose description is
// the range shown in the help); -h/--help and -V/--version; one line for a
// refused command line, naming the option, its value and the rule.
#pragma once

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace pi::cli {

// Width of the help text, the most a plain terminal shows on one line.
inline constexpr std::size_t kHelpWidth = 80;
// Width of the options' column of the help, room for the spellings of most
// options; a longer one puts its text on the next line.
inline constexpr std::size_t kOptionColumn = 32;

// "'VALUE' is outside LOW–HIGH" and "'VALUE' is not a whole number[ of
// UNIT]" for a decimal integer in [low, high]: digits only, with a leading
// '-' for a negative one. Its description, "LOW–HIGH", is the range the help
// shows.
inline CLI::Validator WholeNumber(int64_t low, uint64_t high, std::string unit = {}) {
  const std::string range = std::to_string(low) + "\u2013" + std::to_string(high);
  auto check = [low, high, range, unit](std::string& text) -> std::string {
    const std::string_view digits = std::string_view(text).substr(text.starts_with('-') ? 1 : 0);
    uint64_t magnitude = 0;
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, magnitude);
    if (digits.empty() || digits.find_first_not_of("0123456789") != digits.npos || ptr != end) {
      return "'" + text + "' is not a whole number" + (unit.empty() ? "" : " of " + unit);
    }
    bool inside = ec == std::errc();
    if (inside && text.starts_with('-')) {
      // The largest magnitude below zero that low allows, without overflow.
      const uint64_t room = low < 0 ? static_cast<uint64_t>(-(low + 1)) + 1 : 0;
      inside = magnitude == 0 || magnitude <= room;
    } else if (inside) {
      inside = (low <= 0 || magnitude >= static_cast<uint64_t>(low)) && magnitude <= high;
    }
    return inside ? std::string() : "'" + text + "' is outside " + range;
  };
  return CLI::Validator(check, range);
}

// "'VALUE' is not a number of seconds" and "'VALUE' is not above 0 and at
// most MOST" for a number of seconds, fractions allowed; its description,
// "above 0 and at most MOST", is the range the help shows.
inline CLI::Validator Seconds(double most) {
  char shown[32];
  std::snprintf(shown, sizeof shown, "%g", most);
  const std::string rule = std::string("above 0 and at most ") + shown;
  auto check = [most, rule](std::string& text) -> std::string {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) {
      return "'" + text + "' is not a number of seconds";
    }
    return value > 0 && value <= most ? std::string() : "'" + text + "' is not " + rule;
  };
  return CLI::Validator(check, rule);
}

// "the WHAT is empty": a file or folder name must name something.
inline CLI::Validator NotEmpty(std::string what) {
  auto check = [what](std::string& text) -> std::string {
    return text.empty() ? "the " + what + " is empty" : std::string();
  };
  return CLI::Validator(check, "");
}

// The help in the shape both programs use: the synopsis lines given, then
// "-h, --help" and "--name VALUE" in one column and each option's text in a
// second, wrapped to the width of a terminal and followed by the range and
// default that the option's declaration holds.
class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(std::string synopsis) : synopsis_(std::move(synopsis)) {
    column_width(kOptionColumn);
    label("OPTIONS", "Options");
  }

  std::string make_usage(const CLI::App*, std::string) const override {
    return synopsis_;
  }

  std::string make_option_name(const CLI::Option* opt, bool positional) const override {
    std::string names = opt->get_name(positional, true);
    std::string spaced;
    for (char c : names) {
      spaced += c;
      if (c == ',') {
        spaced += ' ';
      }
    }
    // Long forms line up with those after "-h, ".
    return (positional || spaced.starts_with("--") ? "    " : "") + spaced;
  }

  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_type_size() == 0) {
      return {};
    }
    const std::string type = opt->get_type_name();
    const std::string shown = type.substr(0, type.find(':'));
    return shown.empty() ? shown : " " + shown;
  }

  std::string make_option_desc(const CLI::Option* opt) const override {
    std::string text = opt->get_description();
    std::vector<std::string> notes;
    const std::string type = opt->get_type_name();
    if (std::size_t colon = type.find(':'); colon != type.npos) {
      notes.push_back(type.substr(colon + 1));
    }
    if (!opt->get_default_str().empty()) {
      notes.push_back("default " + opt->get_default_str());
    }
    for (std::size_t i = 0; i < notes.size(); ++i) {
      text += (i == 0 ? " (" : ", ") + notes[i];
    }
    if (!notes.empty()) {
      text += ")";
    }
    return Wrap(text, kHelpWidth - kOptionColumn);
  }

 private:
  // Breaks text at blanks into lines of at most width characters (counting
  // bytes, which is exact for the ASCII of the texts and errs short for the
  // dash of a range).
  static std::string Wrap(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t line = 0;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == text.npos) {
        end = text.size();
      }
      const std::size_t word = end - start;
      if (line > 0 && line + 1 + word > width) {
        out += '\n';
        line = 0;
      } else if (line > 0) {
        out += ' ';
        ++line;
      }
      out.append(text, start, word);
      line += word;
      start = end + 1;
    }
    return out;
  }

  std::string synopsis_;
};

// "PROGRAM VERSION", what -V/--version shows.
inline std::string VersionLine(const std::string& program, const std::string& version) {
  return program + " " + version;
}

// Makes the program's App: the help formatter with the synopsis, -h/--help,
// -V/--version with "PROGRAM VERSION", and any value left unparsed kept for
// Parse to name.
inline std::unique_ptr<CLI::App> MakeApp(const std::string& program, const std::string& synopsis,
                                         const std::string& version) {
  auto app = std::make_unique<CLI::App>("", program);
  app->formatter(std::make_shared<HelpFormatter>(synopsis));
  app->set_help_flag("-h,--help", "show this text");
  app->set_version_flag("-V,--version", VersionLine(program, version), "show the version");
  app->allow_extras();
  // An option given twice takes its last value, so that a script can
  // append to a command line; a flag takes no value of its own.
  app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app->option_defaults()->disable_flag_override();
  return app;
}

enum class Outcome { kParsed, kHelp, kVersion, kError };

// What is left of the command line that no option took, as one line: an
// unknown option or an unexpected argument; empty when nothing is left.
inline std::string Leftover(const CLI::App& app) {
  for (const std::string& word : app.remaining()) {
    if (word.starts_with("--")) {
      return "unknown option '" + word.substr(0, word.find('=')) + "'";
    }
    if (word.size() > 1 && word.starts_with('-')) {
      return "unknown option '" + word.substr(0, 2) + "'";
    }
    return "unexpected argument '" + word + "'";
  }
  return {};
}

// The first word of a library message, the option it names ("--port: ...",
// "--quiet was given ...").
inline std::string NamedOption(std::string_view message) {
  return std::string(message.substr(0, message.find_first_of(": ")));
}

// "--config: 'FILE'", the file of app's config option, for a message about it.
inline std::string ConfigFile(const CLI::App& app) {
  const CLI::Option* config = app.get_config_ptr();
  std::string file =
      config != nullptr && !config->results().empty() ? config->results().back() : "";
  return (config != nullptr ? config->get_name() : std::string("--config")) + ": '" + file + "'";
}

// Parses the command line with app. A refusal comes back as kError with one
// line (without line end) in *error: a bad value as the check says it, an
// option without its value, a value for a flag, an unknown option, an
// argument left over. A bad or unknown word wins over --help and --version,
// so that a command line is either right or refused whatever its order.
inline Outcome Parse(CLI::App& app, int argc, const char* const argv[], std::string* error) {
  Outcome outcome = Outcome::kParsed;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    outcome = Outcome::kHelp;
  } catch (const CLI::CallForVersion&) {
    outcome = Outcome::kVersion;
  } catch (const CLI::ArgumentMismatch& e) {
    const std::string message = e.what();
    std::string name = NamedOption(message);
    if (!name.starts_with('-')) {
      name = "--" + name;  // a flag's value is told by the bare name
    }
    if (message.find("flag override") != message.npos) {
      *error = name + ": takes no value";
    } else if (message.find("missing") != message.npos) {
      *error = name + ": needs a value";
    } else {
      *error = message;
    }
    return Outcome::kError;
  } catch (const CLI::FileError&) {
    *error = ConfigFile(app) + " can't be read";
    return Outcome::kError;
  } catch (const CLI::ConfigError& e) {
    const std::string message = e.what();
    const std::string lead = "INI was not able to parse ";
    *error = ConfigFile(app) + ": " +
             (message.starts_with(lead) ? "unknown option '" + message.substr(lead.size()) + "'"
                                        : message);
    return Outcome::kError;
  } catch (const CLI::ParseError& e) {
    *error = e.what();
    return Outcome::kError;
  }
  if (std::string leftover = Leftover(app); !leftover.empty()) {
    *error = leftover;
    return Outcome::kError;
  }
  return outcome;
}

// The line that follows the one line of a refused command line.
inline std::string TryHelp(const std::string& program) {
  return "Try '" + program + " --help'.\n";
}

}  // namespace pi::cli
