// An RTMP room of the end-to-end engine tests: data and settings folders in
// a temporary folder, the service doubles and nginx-rtmp on 127.0.0.1, and
// the room record pointing at them. The engine is process-wide: a case
// starts it with start() and leaves it released.
#pragma once

#include <cstdlib>
#include <future>
#include <string>

#include "DotPoint.h"
#include "UpLoadLog.h"
#include "YaloMediaEngineImpl.h"
#include "engine_results.h"
#include "ytesting/api_server_double.h"
#include "ytesting/peers.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

namespace engine_test {

struct NginxRoom {
    NginxRoom() : service(options()), store(service), api(service) {
        setenv("XDG_DATA_HOME", dir.subdir("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.subdir("config").c_str(), 1);
        service.start();
        nginx.start();
        config = localRoom(service.baseUrl(), yalo::RTMP);
        config.recordStartServer = service.baseUrl();
    }
    ~NginxRoom() {
        // The release's log upload and the report thread end before exit.
        UpLoadLog::getInstance()->stop();
        DotPoint::getInstance()->release();
        service.stop();
    }
    static ytesting::ServiceDouble::Options options() {
        ytesting::ServiceDouble::Options o;
        o.https = false;
        return o;
    }
    static yalo::YaloMediaEngineImpl* engine() { return yalo::YaloMediaEngineImpl::getInstance(); }
    static void drainWork() {
        std::promise<void> done;
        engine()->post([&done] { done.set_value(); });
        done.get_future().wait();
    }
    // The start-up's answer.
    std::string start(yalo::UserRole role) {
        Results init;
        engine()->initSdk("app1", "SECRET-token", 42, "room1", role, config, init.callback(), dir.subdir("logs"),
                          dir.subdir("records"));
        std::string answer = init.next();
        drainWork();
        return answer;
    }
    std::string release() {
        Results rel;
        engine()->releaseSdk(rel.callback());
        return rel.next();
    }
    ytesting::TempDir dir;
    ytesting::ServiceDouble service;
    ytesting::StreamingServiceDouble store;
    ytesting::ApiServerDouble api;
    ytesting::NginxRtmp nginx;
    yalo::RoomConfig config;
};

}  // namespace engine_test
