/*
 * Spells bytes as printable ASCII in one pass, the first matching branch deciding each byte.
 */
#include "common/escape.h"

namespace pi {

void AppendEscaped(std::string& out, std::string_view bytes, EscapeRules rules) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : bytes) {
    // Where char is signed, bytes from 0x80 up would otherwise shift to a negative index into
    // kHex.
    unsigned char byte = static_cast<unsigned char>(ch);
    // Tested first, so it overrides the other rules: a newline becomes \x0a here, not \n.
    if (rules.hex_only) {
      if (byte >= ' ' && byte <= '~' && ch != '\\' && ch != '\'') {
        out += ch;
      } else {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
      }
    } else if ((ch == '\\' && rules.backslash_and_newline) || (ch == '"' && rules.quote)) {
      out += '\\';
      out += ch;
    } else if (ch == '\n' && rules.backslash_and_newline) {
      out += "\\n";
    } else if (ch == '\t' && rules.name_tab_and_return) {
      out += "\\t";
    } else if (ch == '\r' && rules.name_tab_and_return) {
      out += "\\r";
    } else if (byte >= ' ' && byte <= '~') {
      // A backslash or double quote whose rule is off passes unchanged.
      out += ch;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
}

std::string Escaped(std::string_view bytes, EscapeRules rules) {
  std::string out;
  // Only a lower bound, as an escape takes two or four characters.
  out.reserve(bytes.size());
  AppendEscaped(out, bytes, rules);
  return out;
}

}  // namespace pi
