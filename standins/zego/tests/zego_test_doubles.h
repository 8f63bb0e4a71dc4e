// Doubles of the media core's side for the live-room stand-in's tests.
#pragma once

#include <string>
#include <vector>

#include "zego/zego_liveroom.h"

// A capture device as the media core provides one: records the SDK's calls
// and pushes frames through the client it was given.
struct Device : AVE::VideoCaptureDevice, AVE::VideoCaptureFactory {
    // One list takes the entries of both the factory and the device role, in call order, so a
    // sequence such as Create, AllocateAndStart, StartCapture can be checked across the two. The
    // setters, preview, torch and snapshot calls leave no entry.
    std::vector<std::string> log;
    // Set only between AllocateAndStart and StopAndDeAllocate, and null otherwise.
    Client* client = nullptr;
    // Hands out this same object, not a new one, so a second Create shares its log and client.
    AVE::VideoCaptureDevice* Create(const char*) override { log.push_back("Create"); return this; }
    // Deletes nothing, so the log can still be read after the SDK has given the device back.
    void Destroy(AVE::VideoCaptureDevice*) override { log.push_back("Destroy"); }
    void AllocateAndStart(Client* c) override { log.push_back("AllocateAndStart"); client = c; }
    void StopAndDeAllocate() override {
        log.push_back("StopAndDeAllocate");
        // Needs an earlier AllocateAndStart. The client is released before the pointer is cleared,
        // since the call goes through it.
        client->Destroy();
        client = nullptr;
    }
    int StartCapture() override { log.push_back("StartCapture"); return 0; }
    int StopCapture() override { log.push_back("StopCapture"); return 0; }
    AVE::VideoBufferType SupportBufferType() override { return AVE::BUFFER_TYPE_MEM; }
    // The cast picks the base subobject before the type is lost in void*; with several bases its
    // address may differ from this.
    void* GetInterface(AVE::VideoBufferType) override { return static_cast<AVE::SupportsVideoCapture*>(this); }
    int SetFrameRate(int) override { return 0; }
    int SetResolution(int, int) override { return 0; }
    int SetFrontCam(int) override { return 0; }
    int SetView(void*) override { return 0; }
    int SetViewMode(int) override { return 0; }
    int SetViewRotation(int) override { return 0; }
    int SetCaptureRotation(int) override { return 0; }
    int StartPreview() override { return 0; }
    int StopPreview() override { return 0; }
    int EnableTorch(bool) override { return 0; }
    int TakeSnapshot() override { return 0; }
    int SetPowerlineFreq(unsigned int) override { return 0; }
};

// A room callback that ignores every notification.
struct NullRoom : ZEGO::LIVEROOM::IRoomCallback {
    void OnInitSDK(int) override {}
    // The stream list is never read, so null with a count of 0 is fine.
    void OnLoginRoom(int, const char*, const ZEGO::COMMON::ZegoStreamInfo*, unsigned int) override {}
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
