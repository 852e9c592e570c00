// Protocol messages: composing and sending the client's messages, and judging
// the server's replies.
#include "protocol.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bounds.h"
#include "client.h"

namespace {

// Expected value of pi for even (index 0) and odd (index 1) versions.
const double PiValue[2] = {3.14, 3.141593};

// Argument of every compute request.
const int Argument = 1000;

// Largest distance from the expected value that a result may have.
constexpr double kTolerance = 1e-6;

// Bytes of the buffer that composes the compute request and carries the
// definition file; the file goes out in pieces of at most this many bytes.
constexpr int kTransferBytes = 500;

// Bytes of the buffer of one malformed message or expected reply: the longest
// such text is 65 characters (the malformed definition of criterion 2 for the
// largest int), and one byte more holds the terminating zero.
constexpr int kMessageBytes = 66;

// Characters kept of a tag field of a result reply, and the bytes that hold
// them with the terminating zero; a longer field is cut and so can't equal a
// tag.
#define PICLIENT_TAG_FIELD_CHARS 111
constexpr int kTagFieldBytes = PICLIENT_TAG_FIELD_CHARS + 1;
constexpr char kResultScanFormat[] = "%" PICLIENT_WIDTH(
    PICLIENT_TAG_FIELD_CHARS) "s %f %" PICLIENT_WIDTH(PICLIENT_TAG_FIELD_CHARS) "s";

// Bytes of the name of a definition file ("pi0.c" or "pi1.c").
constexpr int kFileNameBytes = 16;

// Parity of a version: 0 for even, 1 for odd (negative versions included).
int VersionParity(int version) {
  return version % 2 != 0 ? 1 : 0;
}

// Writes a text on the connection in one write, without its terminating
// zero. MSG_NOSIGNAL keeps a connection that the server has closed from
// ending the process. Returns false only when the write ran out of the
// connection's send timeout without taking a byte, that is when the server
// has read nothing for that long; any other outcome, a short write among
// them (which a reset or a timeout after some progress gives), is not
// examined.
bool SendText(int connection, const char* text, size_t length) {
  ssize_t sent = send(connection, text, length, MSG_NOSIGNAL);
  return sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

// Uploads the definition file of version LastVersion between the definition
// tags, one write per piece read from the file. Ends the process with status
// 255 when the file can't be opened, before anything is written, and with
// status 1 when a read of it fails, after the pieces before it. When the
// server stops reading, so that a write waits out the send timeout, the
// upload stops there with a line on standard error, without the tail.
void UploadDefinition(int connection) {
  char name[kFileNameBytes];
  snprintf(name, sizeof name, kDefinitionFileFormat, VersionParity(LastVersion));
  int file = open(name, O_RDONLY);
  if (file < 0) {
    fprintf(stderr, kUnableToOpenFormat, name);
    exit(-1);
  }
  long long written = 0;  // bytes of the upload handed to the connection
  bool moving = SendText(connection, kDefinitionHead, strlen(kDefinitionHead));
  if (moving) {
    written += static_cast<long long>(strlen(kDefinitionHead));
  }
  char piece[kTransferBytes];
  while (moving) {
    ssize_t got = read(file, piece, sizeof piece);
    if (got == 0) {
      break;
    }
    if (got < 0) {
      perror(kReadFailure);
      exit(1);
    }
    moving = SendText(connection, piece, static_cast<size_t>(got));
    if (moving) {
      written += got;
    }
  }
  if (moving) {
    SendText(connection, kDefinitionTail, strlen(kDefinitionTail));
  } else {
    fprintf(stderr, kUploadStalledFormat, kSendTimeoutMs / 1000, written);
  }
  close(file);
}

// Tells whether a reply of criterion 0 passes the parse check: a first field
// of exactly the result tag, a number within the tolerance of the expected
// value once read in single precision, a third field of exactly the result
// end tag. A number that reads as not-a-number fails.
bool PassesResultCheck(const char* response, double expected) {
  char first[kTagFieldBytes];
  char second[kTagFieldBytes];
  float number = 0;
  if (sscanf(response, kResultScanFormat, first, &number, second) != 3) {
    return false;
  }
  if (strcmp(first, kResultTag) != 0 || strcmp(second, kResultEndTag) != 0) {
    return false;
  }
  if (std::isnan(number)) {
    return false;
  }
  return std::fabs(static_cast<double>(number) - expected) <= kTolerance;
}

}  // namespace

void SendPiRequest(int connection, int mode) {
  if (mode == kUploadMode) {
    UploadDefinition(connection);
    return;
  }
  char request[kTransferBytes];
  int length = snprintf(request, sizeof request, kComputeFormat, LastVersion, Argument);
  fprintf(stderr, kSendingFormat, request);
  SendText(connection, request, static_cast<size_t>(length));
}

void SendErrorRequest(int connection, int criterion) {
  char message[kMessageBytes];
  switch (criterion) {
    case kCriterionMalformedDefinition:
      snprintf(message, sizeof message, kMalformedDefinitionFormat, LastVersion, Argument);
      break;
    case kCriterionMissingArgument:
      snprintf(message, sizeof message, kMissingArgumentFormat, LastVersion);
      break;
    case kCriterionWordArgument:
      snprintf(message, sizeof message, kWordArgumentFormat, LastVersion);
      break;
    case kCriterionComputeTagsDefinition:
      snprintf(message, sizeof message, "%s", kComputeTagsDefinition);
      break;
    case kCriterionEmptyDefinition:
      snprintf(message, sizeof message, "%s", kEmptyDefinition);
      break;
    default:
      return;
  }
  SendText(connection, message, strlen(message));
}

int CheckResponse(int criterion, const char* response, int size) {
  if (criterion < kCriterionResult || criterion > kLastCriterion) {
    fprintf(stderr, kInvalidCriterionFormat, criterion);
    return 0;
  }
  char expected[kMessageBytes];
  if (criterion == kCriterionResult) {
    double value = PiValue[VersionParity(LastVersion)];
    if (PassesResultCheck(response, value)) {
      printf(kValidFormat, response);
      return 1;
    }
    snprintf(expected, sizeof expected, kResultFormat, value);
  } else if (criterion == kCriterionDefinitionRequest) {
    snprintf(expected, sizeof expected, kDefinitionRequestFormat, LastVersion);
  } else if (criterion <= kCriterionWordArgument) {
    snprintf(expected, sizeof expected, "%s", kInvalidRequestReply);
  } else {
    snprintf(expected, sizeof expected, "%s", kInvalidDefinitionReply);
  }
  if (strncmp(response, expected, static_cast<size_t>(size)) == 0) {
    printf(kValidFormat, response);
    return 1;
  }
  fprintf(stderr, kInvalidFormat, response);
  fprintf(stderr, kInsteadOfFormat, expected);
  return 0;
}
