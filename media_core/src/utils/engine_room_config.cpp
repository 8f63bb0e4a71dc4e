#include "engine_room_config.h"

namespace yalo {

RoomConfig& engineRoomConfig() {
    static RoomConfig* config = new RoomConfig();  // lives until the process ends
    return *config;
}

}  // namespace yalo
