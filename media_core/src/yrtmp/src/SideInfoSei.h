// The RTMP stack's names for the side-information SEI unit, which the RTC
// stack's publishers write too (one builder for both, in ori/SideInfoSei).
#pragma once

#include "media_shared/ori/SideInfoSei.h"

namespace yrtmp {

using yrtc::buildSideInfoSei;
using yrtc::kSideInfoUuid;
using yrtc::parseSideInfoSei;

}  // namespace yrtmp
