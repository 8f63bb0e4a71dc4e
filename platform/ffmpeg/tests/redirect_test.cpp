// An https open under checkEveryOpen never goes on over plain http: a
// redirect from https to http is refused before a plain request goes out,
// with the layer's log callback in place and without it (another part of
// the process put its own; then no redirect of an https open is followed).
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "yffmpeg/tls.h"
#include "ytesting/service_double.h"

namespace {

void quietCallback(void*, int, const char*, va_list) {}

TEST(HttpsRedirect, APlainRedirectIsRefusedWithAndWithoutTheLogCallback) {
  ytesting::ServiceDouble server;
  server.start();
  yffmpeg::setTlsCaFile(server.caPath());
  ytesting::Reply body = ytesting::Reply::text("not media");
  server.on("/plain.ts", body);
  server.on("/away", [&server](const ytesting::RecordedRequest&) {
    ytesting::Reply moved = ytesting::Reply::withStatus(302);
    moved.headers = {{"Location", server.url("/plain.ts")}};
    return moved;
  });
  server.on("/hop", [&server](const ytesting::RecordedRequest&) {
    ytesting::Reply moved = ytesting::Reply::withStatus(302);
    moved.headers = {{"Location", server.httpsUrl("/plain.ts")}};
    return moved;
  });
  auto plainRequests = [&server] {
    size_t n = 0;
    for (const auto& r : server.requests()) n += !r.https;
    return n;
  };
  auto open = [&server](const std::string& path) {
    AVFormatContext* ctx = avformat_alloc_context();
    yffmpeg::checkEveryOpen(ctx);
    AVDictionary* opts = nullptr;
    const std::string url = server.httpsUrl(path);
    av_dict_set(&opts, "protocol_whitelist", yffmpeg::protocolsFor(url, "http,https,tcp,tls").c_str(), 0);
    const int rc = avformat_open_input(&ctx, url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (rc >= 0) avformat_close_input(&ctx);
    return rc;
  };
  yffmpeg::setUp();
  EXPECT_TRUE(yffmpeg::downgradeWatchActive());
  EXPECT_LT(open("/away"), 0);
  EXPECT_EQ(plainRequests(), 0u);
  EXPECT_EQ(server.requestCount("/away"), 1u);
  // A redirect that stays on https is followed while the watch is on.
  open("/hop");
  EXPECT_EQ(server.requestCount("/plain.ts"), 1u);

  for (auto* other : {&av_log_default_callback, &quietCallback}) {
    SCOPED_TRACE(other == &quietCallback ? "a callback of the host's" : "libav's default callback");
    av_log_set_callback(other);
    EXPECT_FALSE(yffmpeg::downgradeWatchActive());
    server.clearRequests();
    EXPECT_LT(open("/away"), 0);
    EXPECT_EQ(server.requestCount("/away"), 1u);
    EXPECT_EQ(plainRequests(), 0u) << "the redirect went on over plain http";
    // Without it no redirect is followed.
    open("/hop");
    EXPECT_EQ(server.requestCount("/plain.ts"), 0u);
  }
  yffmpeg::setTlsCaFile("");
}

}  // namespace
