// The RTC stack's HTTP client: server discovery, offer/answer signalling,
// stop and update of streams, and the Kamo requests. Every call blocks the
// calling thread for one transfer.
#pragma once

#include <functional>
#include <string>
#include <vector>

class HttpUtils {
public:
    // Transfers: the HTTP library's result code (0 when the transfer
    // completed, whatever the status; 2 when no handle could be made).
    static int get(const std::string& url, std::string& response, int& httpStatus, std::string* debug);
    static int postForm(const std::string& url, const std::string& body, std::string& response, int& httpStatus,
                        std::string* debug);

    static std::string getRtcHost(const std::string& streamName, bool isPush, int roomMode, std::string& country,
                                  std::string& city, std::string& isp, bool retweet, std::string& modeName,
                                  const std::string& forceMode, std::string& ssp);
    static void getRtcHostList(const std::string& streamName, bool isPush, int roomMode, const std::string& sid,
                               std::vector<std::string>& hosts, int& errorCode, std::string& country,
                               std::string& city, std::string& isp, std::string& modeName);

    static std::string getOfferSdp(const std::string& host, const std::string& streamName, bool isPush, int roomMode,
                                   int& errorCode, bool forward, const std::string& sid, const std::string& modeName);
    static bool sendAnswer(const std::string& host, const std::string& answerSdp, const std::string& streamName,
                           bool isPush, int roomMode, const std::string& sid, const std::string& modeName);
    static void stopStream(const std::string& host, const std::string& uid, const std::string& streamName,
                           bool isPush, int roomMode, const std::string& sid, const std::string& modeName);
    static bool updateStream(const std::string& host, const std::string& uid, const std::string& streamName,
                             bool forward, const std::string& sid, const std::string& modeName);
    // A publisher's update: asks only while its transport is connected and
    // answers |callback| (when set) with 0 "success", -203 when the request
    // failed or -202 when not connected.
    static void updateStreamAndReply(bool connected, const std::string& host, const std::string& uid,
                                     const std::string& streamName, bool forward, const std::string& sid,
                                     const std::string& modeName,
                                     const std::function<void(int code, std::string message)>& callback);

    static int joinRoomKamo(std::string& response, int& httpStatus);
    static int publishKamo(int streamType, int convert2Rtmp, const std::string& offerSdp, std::string& response,
                           int& httpStatus);
    static int cancelPublishKamo(int reconnect, std::string& response, int& httpStatus);

    // Location text of a discovery reply: "Key:value" fields joined by "##".
    static void parseLocation(const std::string& errMsg, std::string& country, std::string& city, std::string& isp);
    // {"sdp": sdp, "type": type} on one line.
    static std::string sdpJson(const std::string& sdp, const std::string& type);
    // Forgets that a discovery reply has set the audio buffer window (tests).
    static void resetBufferWindowForTesting();
};
