// Side information end to end in one process: a host in an RTMP room
// publishes to nginx-rtmp, sends messages through the engine (some holding
// start-code bytes), plays its own stream back through its RTMP adapter, and
// the room's handler hears every message once, in order and byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DotPoint.h"
#include "UpLoadLog.h"
#include "YRtmpExtVideoSource.h"
#include "YaloMediaEngineImpl.h"
#include "engine_results.h"
#include "ytesting/api_server_double.h"
#include "ytesting/peers.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

using namespace ytesting;
using yalo::YaloMediaEngineImpl;

namespace {

YaloMediaEngineImpl* engine() { return YaloMediaEngineImpl::getInstance(); }

class MediaInfos : public yalo::RoomEventHandler {
public:
    void onMediaInfo(const char* streamId, const char* data, int length, int) override {
        std::lock_guard<std::mutex> lock(mu_);
        (void)streamId;
        got_.emplace_back(data, data + length);
        cv_.notify_all();
    }
    bool waitFor(size_t n, int ms) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return got_.size() >= n; });
    }
    std::vector<std::vector<char>> got() {
        std::lock_guard<std::mutex> lock(mu_);
        return got_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::vector<char>> got_;
};

ServiceDouble::Options plainHttp() {
    ServiceDouble::Options o;
    o.https = false;
    return o;
}

}  // namespace

TEST(SideInfoEndToEnd, HostHearsItsOwnMessagesOnceInOrder) {
    TempDir dir;
    setenv("XDG_DATA_HOME", dir.subdir("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.subdir("config").c_str(), 1);
    ServiceDouble service(plainHttp());
    StreamingServiceDouble store(service);
    ApiServerDouble api(service);
    service.start();
    NginxRtmp nginx;
    nginx.start();

    MediaInfos infos;
    yalo::RoomConfig config = engine_test::localRoom(service.baseUrl(), yalo::RTMP);
    config.recordStartServer = service.baseUrl();
    config.eventHandler = &infos;
    engine_test::Results init;
    engine()->initSdk("app1", "tok", 42, "room1", yalo::HOST, config, init.callback(), dir.subdir("logs"),
                      dir.subdir("records"));
    ASSERT_EQ("0 success", init.next());
    engine_test::onWork(engine(), [] {});
    ASSERT_NE(nullptr, engine()->m_rtmpVideoSource);

    const std::string url = nginx.rtmpUrl("own");
    engine_test::Results pub;
    ASSERT_TRUE(engine()->publishRTMP_Url(url.c_str(), pub.callback()));
    ASSERT_TRUE(nginx.waitForPublisher("own", std::chrono::seconds(10)));
    std::promise<int> played;
    engine_test::onWork(engine(), [&] {
        engine()->m_rtmpVideoSource->SubscribeStream("room1_42", url, [&](int code, std::string, std::string) {
            static std::once_flag once;
            std::call_once(once, [&] { played.set_value(code); });
        });
    });
    auto playedFuture = played.get_future();
    ASSERT_EQ(std::future_status::ready, playedFuture.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(0, playedFuture.get());
    // The receiver starts from the first id it sees in the pictures, which come
    // back only from the publisher's next key picture (seconds away): messages
    // sent before that are not its to fetch. A warm-up message is sent until one
    // is heard; then the messages under test follow.
    const auto warmUntil = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    const std::vector<char> warm = {'w'};
    while (infos.got().empty() && std::chrono::steady_clock::now() < warmUntil) {
        engine()->sendMediaSideInfo(reinterpret_cast<const unsigned char*>(warm.data()), 1, false, false);
        infos.waitFor(1, 500);
    }
    ASSERT_FALSE(infos.got().empty()) << "no side information came back";
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // warm-ups still on their way
    const size_t warmed = infos.got().size();

    std::vector<std::vector<char>> sent;
    for (int i = 0; i < 10; ++i) {
        std::vector<char> m = {'m', char('0' + i)};
        if (i % 3 == 0) m.insert(m.end(), {0, 0, 1, char(i), 0, 0, 0, 1});  // start codes inside
        if (i == 5) m.assign(300, char(0));
        sent.push_back(m);
        const int id = engine()->sendMediaSideInfo(reinterpret_cast<const unsigned char*>(m.data()),
                                                   static_cast<int>(m.size()), false, false);
        EXPECT_GT(id, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_TRUE(infos.waitFor(warmed + sent.size(), 10000)) << infos.got().size() - warmed;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // repeats would arrive by now
    const auto got = infos.got();
    for (size_t i = 0; i < warmed; ++i) EXPECT_EQ(warm, got[i]) << i;
    EXPECT_EQ(sent, std::vector<std::vector<char>>(got.begin() + warmed, got.end()));

    engine_test::onWork(engine(), [] { engine()->m_rtmpVideoSource->UnScribeStream("room1_42"); });
    engine_test::Results rel;
    engine()->releaseSdk(rel.callback());
    EXPECT_EQ("0 success", rel.next());
    UpLoadLog::getInstance()->stop();
    DotPoint::getInstance()->release();
    nginx.stop();
    service.stop();
}
