// The player support library's entry points: the entry object through which a
// plug-in reaches the player core's player object and the test objects, and
// the library's log line.
#pragma once

#include "yalo_player/yalo_player_log.h"
#include "yalo_player/yalo_player_types.h"

namespace yalo_player {

// Stores the host's log callback (null accepted; the last call's callback is
// the one used, also for the library's own log lines) and makes a new entry
// object.
__attribute__((visibility("default"))) IYALOLiveStreamSDKInterface* YALOLiveStreamInterfaceCreate(
    YALOLogCallback callback);
// Deletes *sdk and sets it to null; nothing when sdk or *sdk is null.
__attribute__((visibility("default"))) void YALOLiveStreamInterfaceDestory(IYALOLiveStreamSDKInterface** sdk);

}  // namespace yalo_player
