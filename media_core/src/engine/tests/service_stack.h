// The service doubles of an engine test program: one service on 127.0.0.1
// over plain HTTP with its streaming-service and API-server routes, and the
// data and config folders in a temporary folder of their own.
#pragma once

#include <cstdlib>
#include <string>

#include "media_utils.h"
#include "ytesting/api_server_double.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

namespace engine_test {

inline ytesting::ServiceDouble::Options plainHttp() {
    ytesting::ServiceDouble::Options o;
    o.https = false;
    return o;
}

struct ServiceStack {
    explicit ServiceStack(const std::string& prefix) : dir(prefix), service(plainHttp()), store(service), api(service) {
        setenv("XDG_DATA_HOME", dir.subdir("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.subdir("config").c_str(), 1);
        service.start();
    }
    ~ServiceStack() { service.stop(); }
    // Room records made from here on (the deployment's defaults) reach
    // these doubles.
    void serveFreshRooms() {
        for (const char* key : {"apiServer", "msgHttpServer", "recordStartServer", "dotHttpServer"})
            Utils::writeConfig(key, service.baseUrl().c_str(), true);
    }
    ytesting::TempDir dir;
    ytesting::ServiceDouble service;
    ytesting::StreamingServiceDouble store;
    ytesting::ApiServerDouble api;
};

}  // namespace engine_test
