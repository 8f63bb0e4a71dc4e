// Kamo publish for tests: the publish endpoint of the signalling double
// answers with the media server's answer and, like the service's media
// node, tells the server the client's credentials from the offer and starts
// the server's checks.
#pragma once

#include <json/json.h>

#include <functional>
#include <memory>
#include <string>

#include "../../ori/tests/push_support.h"
#include "common/HttpUtils.h"
#include "pushstream/YaloRtcPushStreamKamo.h"

namespace pushtest {

// The SDP in the "sdp" field of a Kamo request's form (a JSON object with
// "type" and "sdp"); empty when the field is no such object.
inline std::string kamoFormSdp(const ytesting::RecordedRequest& r) {
    Json::Value form;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    const std::string field = r.formValue("sdp");
    if (!reader->parse(field.data(), field.data() + field.size(), &form, &errors) || !form.isObject())
        return std::string();
    return form["sdp"].asString();
}

// |checks| says, per request, whether the server starts its checks; the
// offer goes to |server|.
inline void routeKamoPublish(PushEnv& env, ytesting::RtcMediaServer& server, const std::string& answer,
                             std::function<bool()> checks = [] { return true; }) {
    env.service->on("/kamo/yalortc/publish", [&server, answer, checks](const ytesting::RecordedRequest& r) {
        const std::string offer = kamoFormSdp(r);
        if (!offer.empty()) {
            server.setClientFromAnswer(offer);
            if (checks()) server.startChecks();
        }
        return ytesting::Reply::json("{\"errNo\":0,\"data\":{\"sdp\":{\"type\":\"answer\",\"sdp\":\"" +
                                     ytesting::RtcSignallingDouble::jsonEscape(answer) + "\"}}}");
    });
}

// The same for |env|'s own media server.
inline void routeKamoPublish(PushEnv& env, const std::string& answer,
                             std::function<bool()> checks = [] { return true; }) {
    routeKamoPublish(env, *env.server, answer, std::move(checks));
}

// The ICE password of the offer a Kamo publish sent (empty before one).
inline std::string kamoOfferPassword(PushEnv& env) {
    if (env.service->requestCount("/kamo/yalortc/publish") == 0) return std::string();
    const std::string body = env.service->lastRequest("/kamo/yalortc/publish").formValue("sdp");
    const size_t at = body.find("ice-pwd:");
    if (at == std::string::npos) return std::string();
    const size_t end = body.find_first_of("\\\r\n\"", at + 8);
    return body.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
}

// The Kamo endpoints of |env|'s service double, answered with its media
// server's answer.
inline void useKamoService(PushEnv& env) {
    routeKamoPublish(env, env.signalling->answerSdp());
    yrtc::kamoBaseUrl = env.service->baseUrl();
    yrtc::kamoUrlRewriter = nullptr;
}

// A publisher built and published as the entry object does; null (with a
// test failure) when the publish did not succeed.
inline std::unique_ptr<yrtc::YaloRtcPushStreamKamo> publishKamoStream(
    PushEnv& env, yrtc::IStreamStatisticsObserver* observer = nullptr) {
    yrtc::AppData::setPublishCallback([&env](int c, std::string m) { env.published.push({c, m, ""}); });
    env.armUnpublish();
    auto pub = std::make_unique<yrtc::YaloRtcPushStreamKamo>(nullptr, false);
    if (observer) pub->setStatisticsObserver(observer, 3000);
    EXPECT_TRUE(pub->initSendModules());
    pub->publishKamo(0);
    Result r{1, "no result", ""};
    EXPECT_TRUE(env.published.wait(&r, 10s));
    EXPECT_EQ(r.code, 0) << r.message;
    if (r.code != 0) return nullptr;
    return pub;
}

// The entry object's teardown.
inline void releaseKamoStream(std::unique_ptr<yrtc::YaloRtcPushStreamKamo>& pub) {
    pub->unpublishKamo();
    pub->resetCongestionControl();
    pub.reset();
    yrtc::kamoBaseUrl.clear();
}

}  // namespace pushtest
