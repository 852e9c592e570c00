// Unprintable bytes made readable, for logs, reports and test messages: one
// spelling for every program, "\x" and two lowercase hex digits.
#pragma once

#include <string>
#include <string_view>

namespace pi {

// Which bytes get a backslash of their own.
struct EscapeRules {
  // '\t' and '\r' as "\t" and "\r" rather than "\x09" and "\x0d".
  bool name_tab_and_return = true;
  // '"' as "\"", for text shown between double quotes.
  bool quote = false;
  // '\\' as "\\" and '\n' as "\n". Off for text that holds escapes
  // already: then only the bytes outside ' ' to '~' change, '\n' among them.
  bool backslash_and_newline = true;
  // Every escape as "\xhh", '\\' and '\'' among them, and no byte named:
  // for text shown between single quotes in a message of the language.
  bool hex_only = false;
};

// Appends bytes to out as printable ASCII: '\\' as "\\", '\n' as "\n" (unless
// rules say otherwise), the others that rules names likewise, every other byte outside ' ' to '~'
// as
// "\xhh". Nothing is lost: the text reads back into the same bytes.
void AppendEscaped(std::string& out, std::string_view bytes, EscapeRules rules = {});

// The bytes as AppendEscaped writes them.
std::string Escaped(std::string_view bytes, EscapeRules rules = {});

}  // namespace pi
