// The console lines of the client that pisuite reads: the verdicts on the
// server's replies, the client's own complaints, and its account of a reply
// cut short. pisuite compiles against this header, so that a change of
// their wording breaks pisuite's build, not its verdicts. Every other text
// of the client is in protocol.h, which includes this one.
#ifndef PICLIENT_CONSOLE_H_
#define PICLIENT_CONSOLE_H_

// Verdicts on a reply (protocol.cc). A VALID one goes to standard output; an
// INVALID one to standard error, followed by the reply a correct server
// gives on a line of its own.
inline constexpr char kValidFormat[] = "VALID server response: \"%s\"\n";
inline constexpr char kInvalidFormat[] = "INVALID server response: \"%s\"\n";
inline constexpr char kInsteadOfFormat[] = "\tinstead of: \"%s\"\n";

// The client's own complaints during a run (client.cc, protocol.cc): every
// one starts with kOwnVerdictHead, as do the refusals of a command line
// (protocol.h), which come before any case. pisuite ends each case with a command that no case
// uses and cuts the output at its kInvalidCommandFormat line.
inline constexpr char kOwnVerdictHead[] = "INVALID ";
inline constexpr char kInvalidCommandFormat[] = "INVALID command %d\n";
inline constexpr char kInvalidOptionFormat[] = "INVALID option %d\n";
inline constexpr char kNoVersionYet[] =
    "INVALID version: You must initially request a new version\n";
inline constexpr char kNoVersionAbove[] = "INVALID version: No version above %d can be requested\n";
// An item that is not a decimal integer, or one outside the range of int,
// where a command or an option is due. The first %s names what was due
// ("command" or "option"), then comes the item as read: a word is shown as
// a bad argument is (cut at its first control character or after
// kArgumentChars characters, kTruncatedMark after a cut), a number up to
// the digits the client keeps of it, kTruncatedMark after more.
inline constexpr char kNotANumberFormat[] = "INVALID %s \"%.*s%s\": not a decimal integer\n";
inline constexpr char kOutOfRangeFormat[] = "INVALID %s \"%s%s\": outside the range of int\n";
inline constexpr char kInvalidCriterionFormat[] = "INVALID criterion: %d in CheckResponse()\n";

// A reply cut short (connection.cc, protocol.cc): the server closed the
// connection, or sent no end tag in time, or stopped reading a definition
// upload (the seconds of the send timeout, then the bytes of the upload that
// the connection took).
inline constexpr char kServerClosedFormat[] = "Server closed connection after sending %d bytes\n";
inline constexpr char kNoEndTagFormat[] = "No end tag within %d seconds after receiving %d bytes\n";
inline constexpr char kUploadStalledFormat[] =
    "Server read nothing for %d seconds: upload stopped after %lld bytes\n";

#endif  // PICLIENT_CONSOLE_H_
