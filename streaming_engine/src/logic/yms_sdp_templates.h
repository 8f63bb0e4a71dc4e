#pragma once

#include <map>
#include <string>

namespace yms {

// SDP answers of the RTC streams; placeholders are "{$" + name + "}".
extern const std::string kPullAnswerSdp;
extern const std::string kPushAnswerSdp;
extern const std::string kMultiLayerPushAnswerSdp;

// Replaces every occurrence of every placeholder with its value.
std::string fillSdpTemplate(const std::string& tmpl, const std::map<std::string, std::string>& values);

}  // namespace yms
