#include "ytesting/peers.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace std::chrono_literals;

namespace {

std::string httpGet(uint16_t port, const std::string& path, int* status) {
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(req);
    Poco::Net::HTTPResponse resp;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(resp), body);
    *status = resp.getStatus();
    return body;
}

TEST(NginxRtmp, AcceptsAPublishThatFfprobeReadsBack) {
    ytesting::NginxRtmp nginx;
    nginx.start();
    ASSERT_NE(nginx.rtmpPort(), 0);

    std::string out;
    const int status = ytesting::runFfmpeg({"-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2",
                                            "-c:v", "libx264", "-f", "flv", nginx.rtmpUrl("test")},
                                           &out);
    ASSERT_EQ(status, 0) << out << "\nnginx: " << nginx.process().describe();

    const std::string file = nginx.recordingOf("test");
    ASSERT_TRUE(std::filesystem::exists(file)) << nginx.process().describe();
    for (const std::string& input : {file, nginx.httpUrl("/rec/test.flv")}) {
        SCOPED_TRACE(input);
        const std::string probe = ytesting::ffprobe(input);
        EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
        EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
    }

    int code = 0;
    const std::string stat = httpGet(nginx.httpPort(), "/stat", &code);
    EXPECT_EQ(code, 200);
    EXPECT_NE(stat.find("<nginx_rtmp_version>"), std::string::npos);

    nginx.stop();
    EXPECT_FALSE(nginx.process().running());
}

TEST(NginxRtmp, ShowsALivePublisherAndDropsItOnRequest) {
    ytesting::NginxRtmp nginx;
    nginx.start();
    ytesting::ChildProcess publisher;
    publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"),
                    {"-hide_banner", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=15", "-t",
                     "30", "-c:v", "libx264", "-preset", "ultrafast", "-f", "flv", nginx.rtmpUrl("cam")});
    ASSERT_TRUE(nginx.waitForPublisher("cam", 10s)) << publisher.describe() << "\n" << nginx.stat();
    EXPECT_FALSE(nginx.waitForPublisher("other", 0ms));
    EXPECT_EQ(nginx.dropPublisher("cam"), 1);
    // The publisher sees its connection go and gives up long before its 30 s.
    const auto status = publisher.waitForExit(10s);
    ASSERT_TRUE(status.has_value()) << publisher.describe();
    EXPECT_NE(*status, 0);
}

TEST(CoturnStun, AnswersABindingWithTheXorMappedAddress) {
    ytesting::CoturnStun stun;
    stun.start();
    uint16_t localPort = 0;
    const auto mapped = ytesting::stunBinding("127.0.0.1", stun.port(), 2s, &localPort);
    ASSERT_TRUE(mapped.has_value()) << stun.process().describe();
    EXPECT_EQ(mapped->ip, "127.0.0.1");
    EXPECT_EQ(mapped->port, localPort);

    stun.stop();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ytesting::stunBinding("127.0.0.1", stun.port(), 200ms).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

}  // namespace
