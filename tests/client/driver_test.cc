// The test driver's refusals at the ends of the version range: above the
// largest int, which no input reaches in a test run of reasonable length,
// and before the first version (as the input "1 0" reaches it too). client.cc
// is compiled into this test with its entry point renamed, so LastVersion
// can be set directly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "client.h"
#include "support/net.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Points the client at a listening socket on 127.0.0.1, so that any
// connection the driver made would be seen.
class DriverTest : public testing::Test {
 protected:
  void SetUp() override {
    uint16_t port = 0;
    listener_ = pitest::ListenLoopback(&port, 4);
    ASSERT_TRUE(listener_);
    port_ = std::to_string(port);
    IP = "127.0.0.1";
    Port = port_.c_str();
  }
  bool ConnectionWaiting() {
    pollfd entry = {listener_.get(), POLLIN, 0};
    return poll(&entry, 1, 0) > 0;
  }

  pi::UniqueFd listener_;
  std::string port_;
};

TEST_F(DriverTest, NoVersionAboveTheLargestInt) {
  const std::string refusal = "INVALID version: No version above 2147483647 can be requested\n";
  for (int test : {0, 5, 6}) {  // 0: new-version test; 5, 6: error tests with preamble
    LastVersion = INT_MAX;
    CaptureStdout();
    CaptureStderr();
    if (test == 0) {
      CheckPi(1);
    } else {
      CheckError(test);
    }
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), refusal);
    EXPECT_EQ(LastVersion, INT_MAX);
    EXPECT_FALSE(ConnectionWaiting());
  }
}

TEST_F(DriverTest, NoCurrentVersionBeforeANewOne) {
  LastVersion = 0;
  CaptureStdout();
  CaptureStderr();
  CheckPi(0);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(GetCapturedStderr(), "INVALID version: You must initially request a new version\n");
  EXPECT_EQ(LastVersion, 0);
  EXPECT_FALSE(ConnectionWaiting());
}

}  // namespace
