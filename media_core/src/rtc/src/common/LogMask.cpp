/*
 * Fixes one masking style, so callers here cannot choose another.
 */
#include "common/LogMask.h"

#include "platform_os/text.h"

namespace yrtc {

std::string maskSecrets(const std::string& text) {
    return platform_os::maskSecrets(text, platform_os::MaskStyle::kOmitButStarPasswords);
}

}  // namespace yrtc
