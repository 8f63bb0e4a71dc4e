// The few values the RTC stack reads from a media server's SDP, and the
// fixed templates from which the client's own SDP texts are filled.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct SdpInfo {
    std::string host;
    uint16_t port = 0;
    std::string ice_ufrag;
    std::string ice_pwd;
    uint8_t audio_pt = 0;
    uint32_t audio_ssrc = 0;
    uint8_t video_pt = 0;
    uint8_t video_rtx_pt = 0;
    uint32_t video_ssrc = 0;
    uint32_t video_rtx_ssrc = 0;
    bool has_extmap5 = false;

    SdpInfo() = default;
    // Every field but has_extmap5 back to its initial value.
    void clear();
};

extern const char* const sdpPushTemplate;
extern const char* const sdpPushKamoTemplate;
extern const char* const sdpPullTemplate;
extern const char* const sdpPullKamoTemplate;
extern const char* const sdpLinkMicTemplate;

class SdpUtils {
public:
    static bool parse(SdpInfo& info, const std::string& sdp);
    static std::string fillTemplate(const SdpInfo& info, bool isPublish, bool kamo);
    static std::string fillOfferTemplate(const SdpInfo& info);
    static void dump(const SdpInfo& info);
    static void split(const std::string& text, const std::string& delimiter, std::vector<std::string>& out);

    // The fixed ICE credentials of the link-mic template's video section.
    static void setLinkMicVideoCredentials(const std::string& ufrag, const std::string& pwd);
    static std::string linkMicVideoUfrag();
    static std::string linkMicVideoPwd();
};
