// Secrets that must never reach a log line in clear.
#pragma once

#include <string>

namespace yrtc {

// Returns `text` with the value of every credential (tokens, signatures,
// app keys...) left out and every password (ICE passwords too) replaced by
// "***"; the platform layer's masker.
std::string maskSecrets(const std::string& text);

}  // namespace yrtc
