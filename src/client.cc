// Test driver: the command line, the command loop on standard input, the
// option menus and the tests as sequences of exchanges with the server.
#include "client.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bounds.h"
#include "common/ports.h"
#include "connection.h"
#include "protocol.h"

const char* IP = nullptr;
const char* Port = nullptr;
int LastVersion = 0;

namespace {

// What one read of standard input yielded.
enum ItemRead {
  kItemNumber,  // a decimal integer in the range of int
  kItemBad,     // something else, reported and skipped
  kItemEnd,     // end of standard input, or a read error
};

// Digits of a number that are kept; an int has at most kIntDigits, so a
// number of more digits is out of range whatever they are.
#define PICLIENT_ITEM_DIGITS 20
constexpr int kItemDigits = PICLIENT_ITEM_DIGITS;
constexpr int kIntDigits = 10;
// Characters of a word that is not a number that are kept for the message;
// the rest of the word is consumed and the message marks it as cut.
#define PICLIENT_ITEM_WORD_CHARS 64
constexpr int kItemWordChars = PICLIENT_ITEM_WORD_CHARS;

// Conversions of the item reader; their widths are the constants above.
constexpr char kSignScan[] = " %1[-+]";
constexpr char kLeadingZerosScan[] = "%*[0]%n";
constexpr char kDigitsScan[] = "%" PICLIENT_WIDTH(PICLIENT_ITEM_DIGITS) "[0-9]";
constexpr char kMoreDigitsScan[] = "%*[0-9]%n";
constexpr char kWordScan[] = "%" PICLIENT_WIDTH(PICLIENT_ITEM_WORD_CHARS) "[^ \t\n\v\f\r]";
constexpr char kMoreWordScan[] = "%*[^ \t\n\v\f\r]%n";

// The number of characters of text that a message shows: those before its
// first control character, kArgumentChars at most. A message marks a text
// shown in part with kTruncatedMark, so that no byte of a terminal's
// control sequences reaches the console.
int ShownChars(const char* text) {
  int shown = 0;
  while (shown < kArgumentChars && text[shown] != '\0' &&
         static_cast<unsigned char>(text[shown]) >= ' ' && text[shown] != '\x7f') {
    ++shown;
  }
  return shown;
}

// Reads the next item of standard input, where a command or option (named
// by what) is due: white space is skipped, then an optional sign and decimal
// digits are read up to the first other character. Returns kItemNumber with
// the number in *value, kItemEnd at end of input, or kItemBad after one line
// on standard error when the item is not a decimal integer or lies outside
// the range of int; a bad item is consumed up to the next white space (a
// number only up to its last digit), so that no read ever repeats on it.
ItemRead ReadItem(const char* what, int* value) {
  if (feof(stdin) || ferror(stdin)) {
    return kItemEnd;
  }
  char sign[2] = "";
  if (scanf(kSignScan, sign) == EOF) {
    return kItemEnd;
  }
  // Leading zeros change nothing of the value, so they don't count against
  // the digits of an int; a number of zeros alone is 0.
  int zeros = 0;
  (void)scanf(kLeadingZerosScan, &zeros);
  char digits[kItemDigits + 1] = "";
  int got = scanf(kDigitsScan, digits);
  if (got != 1 && zeros > 0) {
    snprintf(digits, sizeof digits, "0");
    got = 1;
  }
  if (got == 1) {
    int more = 0;
    if (strlen(digits) == static_cast<size_t>(kItemDigits)) {
      (void)scanf(kMoreDigitsScan, &more);  // only a full buffer can have more
    }
    char number[1 + kItemDigits + 1];
    snprintf(number, sizeof number, "%s%s", sign, digits);
    if (more == 0 && strlen(digits) <= static_cast<size_t>(kIntDigits)) {
      long parsed = strtol(number, nullptr, 10);
      if (parsed >= INT_MIN && parsed <= INT_MAX) {
        *value = static_cast<int>(parsed);
        return kItemNumber;
      }
    }
    fprintf(stderr, kOutOfRangeFormat, what, number, more > 0 ? kTruncatedMark : "");
    return kItemBad;
  }
  char word[kItemWordChars + 1] = "";
  int more = 0;
  if (got != EOF && scanf(kWordScan, word) == 1) {
    (void)scanf(kMoreWordScan, &more);
  }
  char item[1 + kItemWordChars + 1];
  snprintf(item, sizeof item, "%s%s", sign, word);
  const int shown = ShownChars(item);
  fprintf(stderr, kNotANumberFormat, what, shown, item,
          item[shown] != '\0' || more > 0 ? kTruncatedMark : "");
  return kItemBad;
}

// Tells whether the text is a decimal number from 1 to pi::kLargestPort (0
// names no port): digits
// alone (leading zeros allowed), no sign, no white space, nothing after them.
bool IsPortNumber(const char* text) {
  if (*text == '\0') {
    return false;
  }
  long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') {
      return false;
    }
    value = value * 10 + (*c - '0');
    if (value > pi::kLargestPort) {
      return false;
    }
  }
  return value >= 1;
}

// Prints the complaint about one command-line argument with the format (a
// %.*s for the argument, a %s for the mark of a cut), on one line: the
// argument is shown as ShownChars says.
void ComplainAboutArgument(const char* format, const char* argument) {
  const int shown = ShownChars(argument);
  fprintf(stderr, format, shown, argument, argument[shown] != '\0' ? kTruncatedMark : "");
}

// Checks the command line and stores the address and port texts in IP and
// Port. A wrong argument count, an address that inet_pton does not take as a
// dotted IPv4 address or a port that is not a decimal number from 1 to 65535
// ends the process with status 255 (-1) after the usage line, the last two
// after a line that names the argument first: a run must never test some
// other server than the one named.
void ReadCommandLine(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : kProgramName;
  if (argc != 3) {
    fprintf(stderr, kUsageFormat, program);
    exit(-1);
  }
  in_addr address;
  bool address_ok = inet_pton(AF_INET, argv[1], &address) == 1;
  bool port_ok = IsPortNumber(argv[2]);
  if (!address_ok) {
    ComplainAboutArgument(kBadAddressFormat, argv[1]);
  }
  if (!port_ok) {
    ComplainAboutArgument(kBadPortFormat, argv[2]);
  }
  if (!address_ok || !port_ok) {
    fprintf(stderr, kUsageFormat, program);
    exit(-1);
  }
  IP = argv[1];
  Port = argv[2];
}

}  // namespace

int main(int argc, char** argv) {
  ReadCommandLine(argc, argv);
  while (ProcessCommand() != 0) {
  }
  return 0;
}

int ProcessCommand() {
  int command = 0;
  switch (ReadItem(kCommandWord, &command)) {
    case kItemEnd:
      return 0;
    case kItemBad:
      return 1;
    case kItemNumber:
      break;
  }
  switch (command) {
    case 0:
      return 0;
    case 1:
      SendPi();
      break;
    case 2:
      SendError();
      break;
    default:
      fprintf(stderr, kInvalidCommandFormat, command);
      break;
  }
  return 1;
}

void SendPi() {
  int option = 0;
  // At end of input the command loop's next read ends it.
  if (ReadItem(kOptionWord, &option) != kItemNumber) {
    return;
  }
  if (option == 0 || option == 1) {
    CheckPi(option);
  } else {
    fprintf(stderr, kInvalidOptionFormat, option);
  }
}

void CheckPi(int option) {
  if (LastVersion == 0 && option == 0) {
    fputs(kNoVersionYet, stderr);
    return;
  }
  if (option == 1) {
    if (LastVersion == INT_MAX) {
      fprintf(stderr, kNoVersionAbove, LastVersion);
      return;
    }
    ++LastVersion;
  }
  char response[kResponseBytes];
  fputs(kOpeningSocket, stdout);
  int connection = OpenSocket();
  fputs(kOpenedSocket, stdout);
  fputs(kSendingRequest, stdout);
  SendPiRequest(connection, 0);
  fputs(kSentRequest, stdout);
  fputs(kReceivingResponse, stdout);
  ReceiveResponse(connection, response, kResponseBytes);
  fputs(kReceivedResponse, stdout);
  if (option == 1) {
    if (CheckResponse(kCriterionDefinitionRequest, response, kResponseBytes) == 0) {
      CloseSocket(connection);
      return;
    }
    SendPiRequest(connection, kUploadMode);
    ReceiveResponse(connection, response, kResponseBytes);
  }
  (void)CheckResponse(kCriterionResult, response, kResponseBytes);
  CloseSocket(connection);
}

void SendError() {
  int option = 0;
  if (ReadItem(kOptionWord, &option) != kItemNumber) {
    return;
  }
  if (option >= 0 && option <= kLastCriterion - kFirstErrorCriterion) {
    CheckError(option + kFirstErrorCriterion);
  } else {
    fprintf(stderr, kInvalidOptionFormat, option);
  }
}

void CheckError(int criterion) {
  bool preamble =
      criterion == kCriterionComputeTagsDefinition || criterion == kCriterionEmptyDefinition;
  // The preamble announces the version above the last; none lies above the
  // largest int.
  if (preamble && LastVersion == INT_MAX) {
    fprintf(stderr, kNoVersionAbove, LastVersion);
    return;
  }
  char response[kResponseBytes];
  int connection = OpenSocket();
  if (preamble) {
    ++LastVersion;
    SendPiRequest(connection, 0);
    ReceiveResponse(connection, response, kResponseBytes);
    (void)CheckResponse(kCriterionDefinitionRequest, response, kResponseBytes);
    --LastVersion;
  }
  SendErrorRequest(connection, criterion);
  ReceiveResponse(connection, response, kResponseBytes);
  (void)CheckResponse(criterion, response, kResponseBytes);
  CloseSocket(connection);
}
