/*
 * Gives the shared identity variables their storage; role starts at 0.
 */
#include "media_shared/rtc/common/RtcIdentity.h"

namespace yrtc {

std::string appId;
std::string token;
std::string uid;
std::string gid;
std::string sid;
int role = 0;

}  // namespace yrtc
