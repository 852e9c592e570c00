// Protocol of the computation server: every text the client puts on the wire
// or on the console, and the three operations that speak the protocol.
//
// All texts live in this header, in two blocks (wire, console), so that the
// messages can be checked against each other at a glance; the console lines
// that pisuite reads are in console.h, included here, which pisuite compiles
// against too.
#ifndef PICLIENT_PROTOCOL_H_
#define PICLIENT_PROTOCOL_H_

#include "console.h"

// ---------------------------------------------------------------------------
// Wire texts. A message is an opening tag, a body and its end tag, fields
// separated by one blank, with no terminator of any kind.
// ---------------------------------------------------------------------------

// Compute request: filled with the version and the argument.
inline constexpr char kComputeFormat[] = "#@#COMPUTE pi %d %d #@#ENDCOMPUTE";
// Definition upload: head, the raw bytes of a definition file, tail.
inline constexpr char kDefinitionHead[] = "#@#FUNCTIONDEFINITION ";     // 22 bytes
inline constexpr char kDefinitionTail[] = " #@#ENDFUNCTIONDEFINITION";  // 25 bytes

// Replies of the server as a correct server gives them.
inline constexpr char kResultTag[] = "#@#RESULT";
inline constexpr char kResultEndTag[] = "#@#ENDRESULT";
inline constexpr char kResultFormat[] = "#@#RESULT %f #@#ENDRESULT";
inline constexpr char kDefinitionRequestFormat[] = "#@#DEFINEFUNCTION pi %d #@#ENDDEFINEFUNCTION";
inline constexpr char kInvalidRequestReply[] = "#@#ERROR Invalid request #@#ENDERROR";
inline constexpr char kInvalidDefinitionReply[] = "#@#ERROR Invalid definition #@#ENDERROR";

// The other end tags that close a reply of the server (kResultEndTag above is
// the third).
inline constexpr char kErrorEndTag[] = "#@#ENDERROR";
inline constexpr char kDefinitionRequestEndTag[] = "#@#ENDDEFINEFUNCTION";

// The criteria a reply is judged by, named for what the server was sent: the
// reply a correct server gives follows from it (see CheckResponse).
enum Criterion {
  kCriterionResult = 0,             // a compute request of a version it holds
  kCriterionDefinitionRequest = 1,  // a compute request of a new version
  // The malformed messages of the error-handling tests below, options 0 to 4
  // of command 2 in this order.
  kCriterionMalformedDefinition = 2,
  kCriterionMissingArgument = 3,
  kCriterionWordArgument = 4,
  kCriterionComputeTagsDefinition = 5,  // after a definition request
  kCriterionEmptyDefinition = 6,        // after a definition request
};
inline constexpr int kFirstErrorCriterion = kCriterionMalformedDefinition;
inline constexpr int kLastCriterion = kCriterionEmptyDefinition;

// Malformed messages of the error-handling tests, one per criterion 2 to 6.
inline constexpr char kMalformedDefinitionFormat[] =
    "#@#FUNCTIONDEFINITION pi %d %d #@#ENDFUNCTIONDEFINITION";                                // 2
inline constexpr char kMissingArgumentFormat[] = "#@#COMPUTE pi %d #@#ENDCOMPUTE";            // 3
inline constexpr char kWordArgumentFormat[] = "#@#COMPUTE pi %d abc #@#ENDCOMPUTE";           // 4
inline constexpr char kComputeTagsDefinition[] = "#@#COMPUTE pi(int N){} #@#ENDCOMPUTE";      // 5
inline constexpr char kEmptyDefinition[] = "#@#FUNCTIONDEFINITION #@#ENDFUNCTIONDEFINITION";  // 6

// Name of the definition file of a version, made with the version's parity:
// pi0.c for even versions, pi1.c for odd ones, in the working directory.
inline constexpr char kDefinitionFileFormat[] = "pi%d.c";

// ---------------------------------------------------------------------------
// Console texts. Progress lines and passing verdicts go to standard output,
// everything else to standard error.
// ---------------------------------------------------------------------------

// Test driver (client.cc).
inline constexpr char kUsageFormat[] = "USAGE: %s ip_addr port.\n";
// Name in the usage line when the command line holds no words at all.
inline constexpr char kProgramName[] = "piclient";
// A command-line argument that names no server, printed before the usage
// line: the argument as given (kTruncatedMark after one cut at its first
// control character or after kArgumentChars characters), then what it must
// be.
inline constexpr char kBadAddressFormat[] =
    "INVALID ip_addr \"%.*s%s\": not a dotted IPv4 address\n";
inline constexpr char kBadPortFormat[] =
    "INVALID port \"%.*s%s\": not a decimal number from 1 to 65535\n";
inline constexpr int kArgumentChars = 64;
// kNotANumberFormat and kOutOfRangeFormat (console.h) name what was due
// with these words and mark an item cut short with kTruncatedMark.
inline constexpr char kTruncatedMark[] = "...";
inline constexpr char kCommandWord[] = "command";
inline constexpr char kOptionWord[] = "option";
inline constexpr char kOpeningSocket[] = "\t opening socket \n";
inline constexpr char kOpenedSocket[] = "\t opened socket \n";
inline constexpr char kSendingRequest[] = "\t sending request \n";
inline constexpr char kSentRequest[] = "\t sent request \n";
inline constexpr char kReceivingResponse[] = "\t receiving response \n";
inline constexpr char kReceivedResponse[] = "\t received response \n";

// Server connection (connection.cc). The three short texts are printed the
// way perror prints them: the text, a colon, a blank, the system's text.
inline constexpr char kSocketFailure[] = "Can't get socket";
inline constexpr char kConnectFailure[] = "connect";
inline constexpr char kReadFailure[] = "read";
inline constexpr char kPollFailure[] = "poll";

// Protocol (protocol.cc).
inline constexpr char kSendingFormat[] = "\t sending %s\n";
inline constexpr char kUnableToOpenFormat[] = "ERROR: Unable to open file %s ... exiting\n";

// ---------------------------------------------------------------------------
// Operations.
// ---------------------------------------------------------------------------

// Mode of SendPiRequest that makes the definition upload; any other mode
// sends the compute request.
inline constexpr int kUploadMode = 1;

// Sends the client's regular messages on an open connection, every message
// and every piece of one written in full (short writes and writes that a
// signal interrupts are carried on). With mode kUploadMode it uploads the
// definition file of version LastVersion, framed by the definition tags,
// streaming it through one buffer; it prints nothing on success, and ends the
// process with status 255 when the file can't be opened (nothing written yet)
// or with status 1 when a read of it fails; a server that stops reading stops
// the upload after the send timeout, with a line on standard error, and a
// failed connection (reset, closed) stops it without one.
// With any other mode it prints the trace line of the compute request for
// version LastVersion on standard error and sends it. Whether a message got
// through is not examined: the reception that follows tells; a closed
// connection raises no signal.
void SendPiRequest(int connection, int mode);

// Sends the malformed message of criterion 2 to 6 (kFirstErrorCriterion to
// kLastCriterion) in full, printing nothing. Any other criterion sends
// nothing. Never fails.
void SendErrorRequest(int connection, int criterion);

// Judges the zero-terminated reply in response (size is the capacity of its
// buffer, the bound of the comparison) against the reply a correct server
// gives for the criterion, with LastVersion as it is now. Prints the VALID
// verdict on standard output and returns 1, or the INVALID verdict and the
// expected text on standard error and returns 0. A criterion outside 0 to 6
// prints its own complaint and returns 0. Never ends the process.
int CheckResponse(int criterion, const char* response, int size);

#endif  // PICLIENT_PROTOCOL_H_
