// Uses the live-room stand-in through its public headers and shared library
// only: init and login are answered on the SDK's thread.
#include <atomic>
#include <cstring>

#include "zego/zego_liveroom.h"
#include "zego/zego_sim_control.h"

namespace {
struct Room : ZEGO::LIVEROOM::IRoomCallback {
    std::atomic<int> init{-1}, login{-1};
    void OnInitSDK(int error) override { init = error; }
    void OnLoginRoom(int errorCode, const char*, const ZEGO::COMMON::ZegoStreamInfo*, unsigned int) override {
        login = errorCode;
    }
    void OnLogoutRoom(int, const char*) override {}
    void OnKickOut(int, const char*) override {}
    void OnDisconnect(int, const char*) override {}
    void OnReconnect(int, const char*) override {}
    void OnTempBroken(int, const char*) override {}
    void OnStreamUpdated(ZEGO::LIVEROOM::ZegoStreamUpdateType, ZEGO::COMMON::ZegoStreamInfo*, unsigned int,
                         const char*) override {}
    void OnStreamExtraInfoUpdated(ZEGO::COMMON::ZegoStreamInfo*, unsigned int, const char*) override {}
    void OnCustomCommand(int, int, const char*) override {}
    void OnRecvCustomCommand(const char*, const char*, const char*, const char*) override {}
};
}  // namespace

int main() {
    Room room;
    unsigned char sign[32] = {1};
    ZEGO::LIVEROOM::SetRoomCallback(&room);
    if (!ZEGO::LIVEROOM::SetUser("r_1", "r_1")) return 1;
    if (!ZEGO::LIVEROOM::InitSDK(1, sign, 32)) return 2;
    if (!ZEGO::LIVEROOM::LoginRoom("r", 1, "")) return 3;
    zego_sim::flush();
    if (room.init != 0 || room.login != 0) return 4;
    ZEGO::LIVEROOM::LogoutRoom();
    ZEGO::LIVEROOM::UnInitSDK();
    zego_sim::reset();
    return 0;
}
