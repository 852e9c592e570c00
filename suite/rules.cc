/*
 * Holds the pi protocol's rules as one constant table and offers two ways in: the whole table as a
 * span, or one row by its id. The lookup walks that same span, so a row added to the table can be
 * found with nothing else to register here. Both hand out the table's own rows, not copies; the
 * table has static storage and its texts are string literals, so a caller may keep what it gets
 * for the rest of the run. The rows are constants and nothing here changes them.
 */
#include "rules.h"

namespace pisuite {

// Gives a view of the table without copying it. The rows come in the order they are written: the
// ids count up from P1 and the section number never falls, so a caller that walks the span meets
// each section's rules as one unbroken run. A row put into another section's block would split
// that run.
std::span<const Rule> AllRules() {
  // Static, because the span returned below outlives the call; the rows of an ordinary local array
  // would be gone by then. Each row is filled by position, so id, section and sentence must keep
  // the order of Rule's fields. Neighbouring literals are joined with nothing between them, so a
  // broken sentence needs its blank inside the quotes: in P1 "may " and "send a" give "may send
  // a". An id must stand only once, as FindRule stops at the first match.
  static constexpr Rule kRules[] = {
      // 1. The connection and the dialogue
      {"P1", 1,
       "One dialogue is one TCP connection: the client sends a message, reads one reply, may "
       "send a second message and read a second reply, and closes."},
      {"P2", 1,
       "After a definition request the server keeps the connection open for the upload, which "
       "may follow after a short pause."},
      {"P3", 1,
       "The server goes on accepting and answering new connections after every dialogue, "
       "whatever an earlier connection sent."},
      // 2. The form of a message
      {"P4", 2,
       "A message is an opening tag, a body and the end tag of the same word; a tag is \"#@#\" "
       "and an upper-case word, its end tag \"#@#END\" and the same word."},
      {"P5", 2,
       "The tags and the fields of a message are separated by exactly one blank, with none "
       "before the opening tag and none after the end tag."},
      {"P6", 2,
       "A message has no terminator: no newline, no zero byte, no length; its end tag "
       "alone marks its end."},
      {"P7", 2,
       "Integers are written in decimal: digits only, a minus sign for a negative value, no plus "
       "sign and no leading zeros."},
      // 3. The client's messages and how they arrive
      {"P8", 3,
       "A compute request is \"#@#COMPUTE pi V N #@#ENDCOMPUTE\" with the version V and the "
       "argument N; the client always sends the argument 1000."},
      {"P9", 3,
       "A definition upload is \"#@#FUNCTIONDEFINITION \", the bytes of a definition file "
       "unchanged, and \" #@#ENDFUNCTIONDEFINITION\"; it answers the definition request sent "
       "just before on the same connection."},
      {"P10", 3,
       "A message may reach the server in any number of pieces, split anywhere, with pauses "
       "between them; the server finds its end by its end tag."},
      {"P11", 3, "The server answers a message only once the message's end tag has arrived."},
      // 4. The server's replies and their framing
      {"P12", 4,
       "A result reply is \"#@#RESULT\", the number and \"#@#ENDRESULT\", read as three fields "
       "separated by white space."},
      {"P13", 4,
       "A result's number, read in single precision, lies within 0.000001 of the value due: "
       "3.14 from the even definition file, 3.141593 from the odd one; not-a-number and "
       "infinity never do."},
      {"P14", 4,
       "A definition request is exactly \"#@#DEFINEFUNCTION pi V #@#ENDDEFINEFUNCTION\", V the "
       "version asked for, written in full."},
      {"P15", 4,
       "The error reply to a malformed request is exactly \"#@#ERROR Invalid request "
       "#@#ENDERROR\"."},
      {"P16", 4,
       "The error reply to a malformed definition is exactly \"#@#ERROR Invalid definition "
       "#@#ENDERROR\"."},
      {"P17", 4, "A reply ends with its end tag within its first 499 bytes."},
      {"P18", 4,
       "Nothing stands before the opening tag of a definition request or an error reply, and "
       "nothing follows its end tag."},
      {"P19", 4,
       "A result reply is best written with one blank on each side of the number and nothing "
       "before or after it: \"#@#RESULT 3.141593 #@#ENDRESULT\"."},
      // 5. Versions and what the server keeps
      {"P20", 5,
       "A compute request for a version the server holds gets the result reply for "
       "that version."},
      {"P21", 5,
       "A compute request for a version the server does not hold gets the definition request "
       "for that version."},
      {"P22", 5,
       "An upload right after the definition request gets the result reply of the pending "
       "request, computed with the uploaded definition."},
      {"P23", 5,
       "A malformed request sent as the first message gets Invalid request: definition tags "
       "around a compute request's fields, a compute request without its argument, or one whose "
       "argument is not a number."},
      {"P24", 5,
       "A malformed definition sent right after a definition request gets Invalid definition: "
       "compute tags around a definition's text, or definition tags around an empty body."},
      {"P25", 5,
       "A definition taken from an upload stays with the server for later connections, each "
       "version with its own definition."},
      {"P26", 5, "A rejected definition leaves its version undefined."},
      {"P27", 5,
       "A version whose upload never arrived whole, because the connection closed before or "
       "during it, stays undefined."},
      {"P28", 5,
       "Every version from 0 up to 2147483647 is a version of its own, whatever its number of "
       "digits and however far it lies from those held."},
      {"P29", 5,
       "A version's value comes from the definition uploaded for it, not from the parity of its "
       "number."},
      {"P30", 5, "A held version gives the same result to every read, on every connection."},
      // 6. What is the server's own choice
      {"P31", 6,
       "What the server answers to any other message, and whether it answers at all, is its own "
       "choice."},
      {"P32", 6,
       "Whether and when the server closes a connection after a reply, and how long it waits "
       "for a silent client, is its own choice."},
      {"P33", 6,
       "How large an upload the server accepts, and how many connections it serves at once, is "
       "its own choice."},
      {"P34", 6, "How fast the server answers is its own choice."},
  };
  // The span takes its length from the array's type, so there is no row count to keep in step.
  return kRules;
}

// Compares the whole id, length and case included: "P1" gives the first row and not that of "P10",
// while "p1", "1" and an empty id give null. The caller must test for null before it reads the
// rule.
const Rule* FindRule(std::string_view id) {
  // By reference, so that the address returned below is that of the row in the table; a copy in
  // the loop variable would be gone after the return.
  for (const Rule& rule : AllRules()) {
    if (rule.id == id) {
      return &rule;
    }
  }
  return nullptr;
}

}  // namespace pisuite
