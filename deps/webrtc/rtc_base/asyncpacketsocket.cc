#include "rtc_base/asyncpacketsocket.h"

#include "rtc_base/time_utils.h"

namespace rtc {

PacketTime CreatePacketTime(int64_t not_before) {
  return PacketTime(TimeMicros(), not_before);
}

AsyncPacketSocket::AsyncPacketSocket() {}
AsyncPacketSocket::~AsyncPacketSocket() {}

}  // namespace rtc
