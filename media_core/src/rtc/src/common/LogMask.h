// Secrets that must never reach a log line in clear.
#pragma once

#include <string>

namespace yrtc {

// Returns `text` with the value of every credential (tokens, signatures,
// passwords, ICE passwords...) replaced by "***"; the platform layer's masker.
std::string maskSecrets(const std::string& text);

}  // namespace yrtc
