// libFuzzer harness: the client's judging of a reply over any bytes. The
// first byte chooses the criterion (a few outside 0 to 6 included), the next
// four LastVersion, the rest is the reply as a reception leaves it: at most
// kResponseBytes - 1 bytes, zero-terminated. The verdicts are printed to
// /dev/null; judging must never crash or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client.h"
#include "connection.h"
#include "protocol.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The client writes its verdicts through the stdio streams; pointing them at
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
  if (size < 5) {
    return 0;
  }
  int criterion = data[0] % 10 - 1;  // -1 to 8
  uint32_t version = 0;
  memcpy(&version, data + 1, sizeof version);
  LastVersion = static_cast<int>(version);
  char response[kResponseBytes];
  size_t length = size - 5 < sizeof response - 1 ? size - 5 : sizeof response - 1;
  memcpy(response, data + 5, length);
  response[length] = '\0';
  int verdict = CheckResponse(criterion, response, kResponseBytes);
  if (verdict != 0 && verdict != 1) {
    abort();
  }
  return 0;
}
