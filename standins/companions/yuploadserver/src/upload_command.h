#pragma once

// The entry's command line: "name=value" fields joined by "&", both
// percent-encoded.

#include <map>
#include <string>

namespace yupload {

struct UploadCommand {
  std::string dir, server, uid, roomId, logId, type = "log", source = "win", caFile;
  long timeoutSeconds = 60;
};

// Percent-decoding ('+' stays '+'); false on a malformed escape.
bool percentDecode(const std::string& text, std::string& out);
// False when a field is malformed or dir or server is missing.
bool parseUploadCommand(const std::string& text, UploadCommand& out);

}  // namespace yupload
