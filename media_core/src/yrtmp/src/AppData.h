// Moves subscribe results and stream disconnects of the pull streams onto the
// stack's one event thread and calls the stored callback there.
#pragma once

#include <string>

#include "IYRtmp.h"

namespace yrtmp {

class AppData {
public:
    // Creates and starts the event thread and its invoker (once).
    static void start();
    static void setSubscribeCallback(std::string streamId, StreamResultCallback callback);
    static void onSubscribeResult(int code, std::string msg, std::string streamId);
    static void onStreamDisconnect(int code, std::string msg, std::string streamId);
};

}  // namespace yrtmp
