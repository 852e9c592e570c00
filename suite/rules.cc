#include "rules.h"

namespace pisuite {

std::span<const Rule> AllRules() {
  static constexpr Rule kRules[] = {
      // 1. The connection and the dialogue
      {"P1", 1,
       "Each dialogue has a TCP connection to itself: the client writes a message and takes one "
       "reply, perhaps writes a second message and takes a second reply, and then hangs up."},
      {"P2", 1,
       "After a definition request the server keeps the connection open for the upload, which may "
       "follow after a short pause."},
      {"P3", 1,
       "The server goes on accepting and answering new connections after every dialogue, whatever "
       "an earlier connection sent."},
      // 2. The form of a message
      {"P4", 2,
       "Every message opens with a tag, carries a body and closes with the matching end tag; a tag "
       "is \"#@#\" directly followed by a word in capitals, and its end tag puts \"#@#END\" before "
       "that same word."},
      {"P5", 2,
       "A single blank stands between the opening tag, each field and the end tag, and no blank "
       "leads or trails the message."},
      {"P6", 2,
       "Nothing terminates a message, neither a newline nor a zero byte nor a length in front of "
       "it: only its end tag tells where it stops."},
      {"P7", 2,
       "Numbers are plain decimal digits, with a minus sign in front of a negative one, never a "
       "plus sign and never a zero in front of the first significant digit."},
      // 3. The client's messages and how they arrive
      {"P8", 3,
       "A compute request is \"#@#COMPUTE pi V N #@#ENDCOMPUTE\" with the version V and the "
       "argument N; the client always sends the argument 1000."},
      {"P9", 3,
       "A definition upload is \"#@#FUNCTIONDEFINITION \", the bytes of a definition file "
       "unchanged, and \" #@#ENDFUNCTIONDEFINITION\"; it is the answer to the definition request "
       "that came just before on that connection."},
      {"P10", 3,
       "The server may receive a message cut into any number of pieces at any place, with pauses "
       "between them, and tells where the message stops by its end tag alone."},
      {"P11", 3, "The server answers a message only once the message's end tag has arrived."},
      // 4. The server's replies and their framing
      {"P12", 4,
       "A result reply is \"#@#RESULT\", the number and \"#@#ENDRESULT\", read as three fields "
       "separated by white space."},
      {"P13", 4,
       "A result's number, read in single precision, lies within 0.000001 of the value due: 3.14 "
       "from the even definition file, 3.141593 from the odd one; not-a-number and infinity never "
       "do."},
      {"P14", 4,
       "A definition request is exactly \"#@#DEFINEFUNCTION pi V #@#ENDDEFINEFUNCTION\", V the "
       "version asked for, written in full."},
      {"P15", 4,
       "The error reply to a malformed request is exactly \"#@#ERROR Invalid request "
       "#@#ENDERROR\"."},
      {"P16", 4,
       "The error reply to a malformed definition is exactly \"#@#ERROR Invalid definition "
       "#@#ENDERROR\"."},
      {"P17", 4, "The end tag of a reply is complete by the reply's 499th byte."},
      {"P18", 4,
       "A definition request or an error reply carries no byte ahead of its opening tag and none "
       "behind its end tag."},
      {"P19", 4,
       "A result reply is best written with one blank on each side of the number and nothing "
       "before or after it: \"#@#RESULT 3.141593 #@#ENDRESULT\"."},
      // 5. Versions and what the server keeps
      {"P20", 5,
       "When the server has a definition for the version asked for, a compute request is answered "
       "by that version's result."},
      {"P21", 5,
       "When the server has no definition for the version asked for, a compute request is answered "
       "by a definition request naming that version."},
      {"P22", 5,
       "An upload that follows the definition request is answered by the result of the compute "
       "request still waiting, worked out with the definition just uploaded."},
      {"P23", 5,
       "A connection that opens with a malformed request earns Invalid request: definition tags "
       "around a compute request's fields, a compute request that lacks its argument, or one whose "
       "argument is not a number."},
      {"P24", 5,
       "A malformed definition where an upload is due earns Invalid definition: compute tags "
       "around a definition's text, or definition tags around an empty body."},
      {"P25", 5,
       "Once an upload is accepted, the server keeps its definition beyond the connection that "
       "brought it, for every later connection, and keeps each version's definition apart from the "
       "others'."},
      {"P26", 5, "A version whose upload was refused has no definition afterwards."},
      {"P27", 5,
       "A version whose upload never arrived whole, because the connection closed before or during "
       "it, stays undefined."},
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
       "Whether and when the server closes a connection after a reply, and how long it waits for a "
       "silent client, is its own choice."},
      {"P33", 6,
       "How large an upload the server accepts, and how many connections it serves at once, is its "
       "own choice."},
      {"P34", 6, "How fast the server answers is its own choice."},
  };
  return kRules;
}

const Rule* FindRule(std::string_view id) {
  for (const Rule& rule : AllRules()) {
    if (rule.id == id) {
      return &rule;
    }
  }
  return nullptr;
}

}  // namespace pisuite
