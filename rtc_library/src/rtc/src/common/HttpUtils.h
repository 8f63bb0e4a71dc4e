// The library's client of the RTC service: media-server lookup, the
// server's offer, the answer and the stop request, each one blocking HTTP
// transfer in the calling thread. Failures come back as "" or false and
// are told apart only by the log.
#pragma once

#include <string>

namespace yrtc {
namespace standalone {

class HttpUtils {
public:
    // The media server's address ("host[:port]") for the stream; "" on failure.
    static std::string getRtcHost(const std::string& streamName, bool isPublish);
    // The server's offer SDP; "" on failure.
    static std::string getOfferSdp(const std::string& server, const std::string& streamName, bool isPublish);
    // True when the server took the answer (status 200).
    static bool sendAnswer(const std::string& server, const std::string& answerSdp, const std::string& streamName,
                           bool isPublish);
    // Sends the process-wide uid whatever `userId` says.
    static bool stopStream(const std::string& server, const std::string& userId, const std::string& streamName,
                           bool isPublish);

    // Transfers: libcurl's result code; the body and the HTTP status.
    static int get(const std::string& url, std::string& body, int& status);
    static int postForm(const std::string& url, const std::string& form, std::string& body, int& status);

    // Buffer times of the last lookup reply that carried them (logged only).
    static int maxBufferMs();
    static int minBufferMs();
};

}  // namespace standalone
}  // namespace yrtc
