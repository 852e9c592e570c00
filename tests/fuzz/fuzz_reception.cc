// libFuzzer harness: the client's reception and judgement of a reply, as a
// server's bytes reach them. The first byte chooses the criterion (a few
// outside 0 to 6 included), the next four LastVersion, the sixth how the
// reply is split into pieces and the seventh where the server closes; the
// rest is what the server sends. The pieces go one write each into a
// SOCK_SEQPACKET socket pair, which keeps every write as one record, so that
// ReceiveResponse meets exactly these splits; the write end is then closed,
// so that every reception ends, and CheckResponse judges what was received.
// The client's lines go to /dev/null; neither part may crash or trip a
// sanitizer.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client.h"
#include "connection.h"
#include "protocol.h"

namespace {

constexpr size_t kHeaderBytes = 7;
// Bytes beyond what a reception keeps change nothing; sending a few more
// than that still shows the bound at work.
constexpr size_t kMostSent = kResponseBytes + 64;
// Records at once in the socket pair: few enough that they all fit in its
// buffer, so no write ever waits; the last piece takes whatever is left.
constexpr int kMostPieces = 128;
// The longest piece of a split chosen by the split byte.
constexpr unsigned kLongestPiece = 64;

// The length of the next piece: the whole rest for split 0, otherwise 1 to
// kLongestPiece bytes from a small generator seeded with the split byte.
size_t NextPiece(unsigned split, unsigned* state, size_t left) {
  if (split == 0) {
    return left;
  }
  *state = (*state * 37 + 11) & 0xff;
  size_t piece = 1 + *state % (split < kLongestPiece ? split : kLongestPiece);
  return piece < left ? piece : left;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The client writes its lines through the stdio streams; pointing them at
  // /dev/null silences it while the fuzzer keeps its own copy of standard
  // error (taken at start) and sanitizer reports go to descriptor 2 directly.
  FILE* nowhere = fopen("/dev/null", "w");
  if (nowhere == nullptr) {
    abort();
  }
  stdout = nowhere;
  stderr = nowhere;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) {
    return 0;
  }
  const int criterion = data[0] % 10 - 1;  // -1 to 8
  uint32_t version = 0;
  memcpy(&version, data + 1, sizeof version);
  LastVersion = static_cast<int>(version);
  const unsigned split = data[5];
  // Where the server closes: 0 after all it sends, otherwise after
  // (close - 1) * 2 bytes.
  const unsigned close_at = data[6];
  const uint8_t* reply = data + kHeaderBytes;
  size_t length = size - kHeaderBytes;
  if (length > kMostSent) {
    length = kMostSent;
  }
  if (close_at != 0 && length > (close_at - 1) * 2u) {
    length = (close_at - 1) * 2u;
  }

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    abort();
  }
  // A write that finds no room fails at once rather than waiting; the pieces
  // are sized never to need that, and one that did would end the sending.
  fcntl(pair[1], F_SETFL, O_NONBLOCK);
  unsigned state = split;
  size_t sent = 0;
  for (int piece = 0; sent < length; ++piece) {
    size_t n = piece + 1 == kMostPieces ? length - sent : NextPiece(split, &state, length - sent);
    if (write(pair[1], reply + sent, n) != static_cast<ssize_t>(n)) {
      break;
    }
    sent += n;
  }
  close(pair[1]);

  char response[kResponseBytes];
  ReceiveResponse(pair[0], response, kResponseBytes);
  CloseSocket(pair[0]);
  int verdict = CheckResponse(criterion, response, kResponseBytes);
  if (verdict != 0 && verdict != 1) {
    abort();
  }
  return 0;
}
