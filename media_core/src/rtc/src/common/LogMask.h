// Secrets that must never reach a log line in clear.
#pragma once

#include <string>

namespace yrtc {

// Returns `text` with the value of every "token=" parameter left out and
// every ICE password (after "ice-pwd:" or "ice_pwd:") replaced by "***".
std::string maskSecrets(const std::string& text);

}  // namespace yrtc
