// The signalling identity of the RTC stack: written by the entry object's
// initialisation before any request, read without a lock by the signalling
// client and by the result dispatcher (which tells local from remote
// statistics by `uid`).
#pragma once

#include <string>

namespace yrtc {

extern std::string appId;
extern std::string token;
extern std::string uid;
extern std::string gid;
extern std::string sid;
extern int role;

}  // namespace yrtc
