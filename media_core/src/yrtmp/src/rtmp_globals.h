// Process-wide state of the RTMP stack: the configuration the transport and
// the pull streams read, the listeners and the quality callbacks. Readers get
// copies, so a setter never races a stream calling the old callback.
#pragma once

#include <memory>

#include "IYRtmp.h"

namespace yrtmp {
namespace stack {

std::shared_ptr<RoomConfig> config();
void setConfig(std::shared_ptr<RoomConfig> config);

SideInfoListener sideInfoListener();
void setSideInfoListener(SideInfoListener listener);

StreamResultCallback disconnectListener();
void setDisconnectListener(StreamResultCallback listener);

QualityCallback publishQuality(int* intervalMs);
void setPublishQuality(QualityCallback callback, int intervalMs);

QualityCallback playQuality(int* intervalMs);
void setPlayQuality(QualityCallback callback, int intervalMs);

}  // namespace stack
}  // namespace yrtmp
