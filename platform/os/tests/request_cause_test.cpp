#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "platform_os/request_cause.h"

namespace {

// A failed transfer in the words a user acts on: which of the usual faults
// it was (nothing listens, no network, another program on the port, ...).
TEST(RequestCause, TransferFailuresInWords) {
  struct Case {
    int code;
    long osErrno;
    const char* detail;
    const char* cause;
  } cases[] = {
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, "Couldn't connect to server", "connection refused"},
      {CURLE_COULDNT_CONNECT, ENETUNREACH, "Couldn't connect to server", "could not connect: Network is unreachable"},
      {CURLE_OPERATION_TIMEDOUT, 0, "Operation timed out after 10000 milliseconds", "time-out: Operation timed out after 10000 milliseconds"},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, "Received HTTP/0.9 when not allowed", "reply is not HTTP: Received HTTP/0.9 when not allowed"},
      {CURLE_WEIRD_SERVER_REPLY, 0, "Unsupported HTTP version in response", "reply is not HTTP: Unsupported HTTP version in response"},
      {CURLE_GOT_NOTHING, 0, "Empty reply from server", "no reply: Empty reply from server"},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, "Protocol \"gopher\" not supported", "Protocol \"gopher\" not supported"},
      {CURLE_SEND_ERROR, 0, "", "transfer error 55"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform_os::curlTransferCause(c.code, c.osErrno, c.detail), c.cause) << c.detail;
}

}  // namespace
