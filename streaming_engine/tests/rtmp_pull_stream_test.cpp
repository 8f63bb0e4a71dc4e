// The RTMP / HTTP-FLV pull kind on fake chain elements: which elements it
// makes, what it sets them up with, how it wires and starts them, how it
// reacts to their failures (ordinary and companion-style reconnects on the
// test clock, HEVC and hardware-decoder fallback) and what it raises.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine_test_clock.h"
#include "iyms_thread.h"
#include "live/rtmp_pull_stream.h"
#include "rtc_base/time_utils.h"
#include "service_client_support.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_input_stream.h"
#include "ytesting/fake_elements.h"

namespace yms {
namespace {

using sctest::LogCapture;
using sctest::waitUntil;
using yms_core::MEDIA_OBJ_FILTER;
using yms_core::MEDIA_OBJ_SINK;
using yms_core::MEDIA_OBJ_SRC;
using ytesting::FakeMediaObj;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new sctest::HubHomeEnvironment("yms_rtmp_pull"));

// Three flushes rather than one, so that work which posts further work to the same thread has also
// run before the test looks at the result.
void settle() {
  for (int i = 0; i < 3; ++i) sctest::flushWorkThread();
}

// What the kind raises towards its input stream, in order.
class Events : public YmsEngineInputStreamEvent {
 public:
  // Copies and empties the list under one lock, so that each expectation sees just what was raised
  // since the last take and no event falls between the copy and the clear.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(m);
    auto out = list;
    list.clear();
    return out;
  }
  // Reads without emptying, so a later take still returns the same entries.
  std::vector<std::string> peek() {
    std::lock_guard<std::mutex> lock(m);
    return list;
  }
  void onInputStreamFailed(InputStreamEventInfo, int c, const std::string&) override { add("Failed:" + std::to_string(c)); }
  void onInputStreamConnected(InputStreamEventInfo) override { add("Connected"); }
  void onInputStreamDisconnect(InputStreamEventInfo) override { add("Disconnect"); }
  void onInputStreamReconnected(InputStreamEventInfo) override { add("Reconnected"); }
  void onInputStreamConnFailed(InputStreamEventInfo) override { add("ConnFailed"); }
  void onInputStreamFirstFrame(InputStreamEventInfo) override { add("FirstFrame"); }
  void onInputStreamFrameDetail(InputStreamEventInfo, const std::string&) override { add("Detail"); }
  void onInputStreamVideoSizeChanged(InputStreamEventInfo, int w, int h) override {
    add("Size:" + std::to_string(w) + "x" + std::to_string(h));
  }
  void onInputStreamStartSwitchDefinition(InputStreamEventInfo) override { add("StartSwitch"); }
  void onInputStreamNeedSwitchDefinition(InputStreamEventInfo) override { add("NeedSwitch"); }
  // This callback and the empty ones below are left out of the list on purpose of the tests' exact
  // comparisons: an entry from them would break every expected sequence.
  void onInputStreamPackReceivePerBytes(InputStreamEventInfo, int, bool) override {}
  // The number recorded is the definition the stream falls back to, not the one that failed. With
  // definition 2 in force, a failed switch to 0 is listed as "SwitchFailed:2".
  void onInputStreamSwitchDefinitionFailed(InputStreamEventInfo i) override {
    add("SwitchFailed:" + std::to_string(i.definition));
  }
  void onInputStreamCompleted(InputStreamEventInfo) override { add("Completed"); }
  void onCurrentPostionCallBack(IYmsEngineInputStream*, int64_t, int64_t) override {}
  void onCacheBufferSizeCallBack(IYmsEngineInputStream*, int64_t, int64_t) override {}
  void onInputStreamBuffering(InputStreamEventInfo, bool) override {}
  void onInputStreamSeekComplete(InputStreamEventInfo) override {}
  void onFoundAiPostionCallBack(IYmsEngineInputStream*, int64_t) override {}

 private:
  // Callbacks can arrive on a thread other than the test's, so the list is changed under the same
  // mutex that take and peek hold.
  void add(const std::string& s) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back(s);
  }
  std::mutex m;
  std::vector<std::string> list;
};

// Fills just the plain URL list. The HEVC and per-definition lists stay empty, and a test that
// needs them sets them on the node afterwards.
RtmpNodeInfo node(const std::string& desc, std::vector<std::string> urls) {
  RtmpNodeInfo n;
  n.desc = desc;
  n.urls = std::move(urls);
  return n;
}

// Also the search order of sourceInUse, which returns the first attached one.
const char* const kSources[] = {"RtmpMediaSrc", "HttpFlvMediaSrc", "FFMpegMediaSrc", "FFMpegHevcSrc"};

// Drives one pull kind at a time over fake elements. A test adjusts options_ and ssp_, calls make
// and then buildAndStart, feeds failures or frames through the fakes or the kind's own callbacks,
// and compares what events_ collected. To begin again with a fresh kind inside a test, reset kind_
// first and owner_ second, because the kind holds a raw pointer to its owner.
class RtmpPullKindTest : public ::testing::Test {
 protected:
  // The catalogue has to be filled before make, because the kind creates its whole set of elements
  // in its constructor, whichever of them it later uses.
  void SetUp() override {
    // Like the real sources, connected only once media comes (emitStarted).
    for (const char* s : kSources) catalogue_.add(MEDIA_OBJ_SRC, s, [](FakeMediaObj& e) { e.reportOwnStart(true); });
    // The filters need no special behaviour: they accept set-up and connections until a test tells
    // them to fail.
    for (const char* f : {"FFVideoDecoderFilter", "FFH264DecoderFilter", "FFAACDecoderFilter", "ControlSyncFilter"})
      catalogue_.add(MEDIA_OBJ_FILTER, f);
    // start asks this sink for an audio producer and returns false without one, so the fake offers
    // it by default.
    catalogue_.add(MEDIA_OBJ_SINK, "WebrtcAudioSink", [](FakeMediaObj& e) { e.offerAudioProducer(true); });
    catalogue_.add(MEDIA_OBJ_SINK, "MetaDataInteractiveSink");
    catalogue_.add(MEDIA_OBJ_SINK, "VideoRenderSink");
    // The verdicts are set through a free function and do not belong to the fixture, so they are
    // blanked here to keep values from an earlier test out of this one.
    setVerdicts("", "");
    // The token in the URL is a marker: the first test looks for it in the log to prove that URLs
    // are not written there in full.
    ssp_.protocol = "rtmp";
    ssp_.rtmp_node_info = {node("cdnA", {"rtmp://127.0.0.1/live/s1?token=SECRET"})};
  }
  void TearDown() override {
    // The captured log is printed only when the test failed and the environment variable is set,
    // which keeps ordinary failures short.
    if (HasFailure() && getenv("RTMP_PULL_TEST_LOG"))
      for (const auto& l : log_.lines()) fprintf(stderr, "%s", l.c_str());
    // The kind goes before its owner since it keeps the owner's raw pointer. Settling in between
    // lets work the kind has already posted run while the owner still exists.
    kind_.reset();
    settle();
    if (owner_) owner_.reset();
    settle();
  }
  // Each verdict is the text the hardware decoder choice reads for its codec. Hardware decoding is
  // taken when both are "1"; an empty text or "0" in either one leaves the software decoder in
  // use.
  static void setVerdicts(const std::string& h264, const std::string& h265) {
    yms_core::YmsCoreSetIniConfig("hw", "h264", h264);
    yms_core::YmsCoreSetIniConfig("hw", "h265", h265);
  }
  // A kind owned by an input stream that never starts (its consumers and
  // reports are the kind's way up).
  RtmpPullStream& make(const std::string& key = "s1") {
    // The owner gets options_ and ssp_ as they are at this moment, while the kind reads them at
    // build. Changes a test wants both to see must therefore come before make.
    owner_ = std::make_unique<YmsEngineInputStream>("s1", key, options_, IYmsEngineConfig(), ssp_, &events_, nullptr,
                                                     nullptr, nullptr);
    kind_ = std::make_shared<RtmpPullStream>(&events_, owner_.get());
    // First wait 500 ms, doubled up to 4000 ms. The clock steps in the companion tests are derived
    // from these two numbers.
    kind_->setReconnectSpacing(500, 4000);
    return *kind_;
  }
  // An existing kind is kept, so a second call in one test is a rebuild of the same kind with
  // whatever options_ and ssp_ hold now. The key decides the style of reconnect: with "s1" a
  // failure is reported and left to the owner, with "s1_rtc" the kind retries by itself. The
  // result is that of start; build's own result is not looked at.
  bool buildAndStart(const std::string& key = "s1") {
    if (!kind_) make(key);
    kind_->build("s1", key, PlayStreamBuildOptions(options_), IYmsEngineConfig(), ssp_);
    return kind_->start();
  }
  // The element of the newest kind (i: which of the two video decoders of one kind).
  std::shared_ptr<FakeMediaObj> el(const std::string& name, size_t i = 0) {
    // The catalogue keeps the fakes of earlier kinds too, so the index counts back from the end.
    // With four "FFVideoDecoderFilter" made by two kinds, i = 1 gives 4 - 2 + 1 = 3, the last one.
    // The result is null if no kind has made such an element yet.
    auto all = catalogue_.made(name);
    const size_t perKind = name == "FFVideoDecoderFilter" ? 2 : 1;
    return all.size() >= perKind ? all[all.size() - perKind + i] : nullptr;
  }
  // The element among the sources that was set up last (the one in use).
  std::string sourceInUse() {
    // A kind must have been made before this is called, as the element is used without a null
    // check.
    for (const char* s : kSources)
      if (el(s)->attached()) return s;
    return "";
  }
  // Of the two elements with the same class name, the hardware decoder is created first and the
  // HEVC one second, which is what the indexes 0 and 1 rest on. An empty result means that no
  // video decoder is attached.
  std::string decoderInUse() {
    if (el("FFVideoDecoderFilter", 0)->attached()) return "hw";
    if (el("FFVideoDecoderFilter", 1)->attached()) return "hevc";
    if (el("FFH264DecoderFilter")->attached()) return "sf";
    return "";
  }
  // Text that does not parse marks the test as failed and prints the text, but an object is still
  // returned, so the caller's following checks run as well.
  static yms_core::YmsJsonObject parse(const std::string& text) {
    yms_core::YmsJsonValue v;
    EXPECT_TRUE(v.fromJson(text)) << text;
    return v.toObject();
  }
  // Every start sets the elements up again, so the last entry belongs to the latest attempt. An
  // element that was not set up gives an empty text.
  std::string lastSetup(const std::string& name, size_t i = 0) {
    auto s = el(name, i)->setups();
    return s.empty() ? "" : s.back();
  }

  // The order of these members matters: they are destroyed from the bottom up, so the kind goes
  // before its owner, and both go before the events, the catalogue, the log and the clock they
  // use.
  EngineTestClock clock_;
  LogCapture log_;
  ytesting::FakeElementCatalogue catalogue_;
  Events events_;
  PlayStreamOptions options_;
  SspContext ssp_;
  std::unique_ptr<YmsEngineInputStream> owner_;
  std::shared_ptr<RtmpPullStream> kind_;
};

// ---- construction, choice and set-up --------------------------------------------------

TEST_F(RtmpPullKindTest, ThirteenElementsInOrderAndTheRtmpChainWiredAndStarted) {
  // Filled while make runs, as the fakes are created, and compared as a whole so that a change of
  // order shows up as well as a missing element.
  std::vector<std::string> order;
  for (const char* n : {"RtmpMediaSrc", "HttpFlvMediaSrc", "FFMpegMediaSrc", "FFMpegHevcSrc", "FFVideoDecoderFilter",
                        "FFH264DecoderFilter", "FFAACDecoderFilter", "WebrtcAudioSink", "ControlSyncFilter",
                        "MetaDataInteractiveSink", "VideoRenderSink"})
    catalogue_.script(n, [&order, n](FakeMediaObj& e) {
      // Besides noting the name, the callback repeats what SetUp gave the sources and the audio
      // sink, since the start further down depends on both.
      order.push_back(n);
      if (e.kind() == MEDIA_OBJ_SRC) e.reportOwnStart(true);
      if (std::string(n) == "WebrtcAudioSink") e.offerAudioProducer(true);
    });
  make();
  // The class name that occurs twice has the software decoder between its two instances. The
  // helpers el and decoderInUse depend on the hardware one being the earlier of the pair.
  EXPECT_EQ(order, (std::vector<std::string>{"RtmpMediaSrc", "HttpFlvMediaSrc", "FFMpegMediaSrc", "FFMpegHevcSrc",
                                             "FFVideoDecoderFilter", "FFH264DecoderFilter", "FFVideoDecoderFilter",
                                             "FFAACDecoderFilter", "WebrtcAudioSink", "ControlSyncFilter",
                                             "MetaDataInteractiveSink", "VideoRenderSink"}));
  // Chain first, then sources, decoders, audio sink, sync filter and sinks,
  // one instance each but two of "FFVideoDecoderFilter" (hardware, HEVC).
  for (const char* s : kSources) EXPECT_EQ(catalogue_.made(s).size(), 1u) << s;
  EXPECT_EQ(catalogue_.made("FFVideoDecoderFilter").size(), 2u);
  for (const char* n : {"FFH264DecoderFilter", "FFAACDecoderFilter", "WebrtcAudioSink", "ControlSyncFilter",
                        "MetaDataInteractiveSink", "VideoRenderSink"})
    EXPECT_EQ(catalogue_.made(n).size(), 1u) << n;
  // Construction alone must not flood the log.
  EXPECT_LT(log_.lines().size(), 100u);
  bool ctorLine = false;
  for (const auto& l : log_.lines()) ctorLine |= l.find(" RtmpPullStream::RtmpPullStream createMediaChain") != std::string::npos;
  EXPECT_TRUE(ctorLine);

  ASSERT_TRUE(buildAndStart());
  // Compared as complete text, so an added, dropped or changed key fails the test. The document
  // carries a section for sources that are not in use as well: the HTTP-FLV and FFMpeg sections
  // have the URL here although the RTMP source plays it.
  const std::string golden =
      "{\"ControlSyncFilter\":{\"audio_max_buffer_ms\":5000,\"audio_min_buffer_ms\":3000,\"streamName\":\"s1\"},"
      "\"FFMpegMediaSrc\":{\"streamName\":\"s1\",\"url\":\"rtmp://127.0.0.1/live/s1?token=SECRET\"},"
      "\"HttpFlvMediaSrc\":{\"streamName\":\"s1\",\"url\":\"rtmp://127.0.0.1/live/s1?token=SECRET\"},"
      "\"PCMStandardMediaFilter\":{\"outMs\":10},"
      "\"RtmpMediaSrc\":{\"streamName\":\"s1\",\"url\":\"rtmp://127.0.0.1/live/s1?token=SECRET\"},"
      "\"VideoDecoder\":{\"hw_decode\":false,\"hw_decode_detect\":false,\"streamName\":\"s1\"},"
      "\"VideoRenderSink\":{\"hw_decode\":false,\"streamName\":\"s1\",\"user_start_time\":0},"
      "\"WebrtcAudioSink\":{\"streamName\":\"s1\"}}";
  // The same text goes to the six elements that are set up; the side-information sink gets none.
  for (auto e : {el("RtmpMediaSrc"), el("FFH264DecoderFilter"), el("FFAACDecoderFilter"), el("WebrtcAudioSink"),
                 el("VideoRenderSink"), el("ControlSyncFilter")})
    EXPECT_EQ(e->setups(), std::vector<std::string>{golden}) << e->className();
  EXPECT_TRUE(el("MetaDataInteractiveSink")->setups().empty());
  // The chain forks at the source into video, audio and side information. Both decoders then meet
  // again in the sync filter, which feeds the two sinks.
  EXPECT_EQ(el("RtmpMediaSrc")->connections(),
            (std::vector<std::string>{"FFH264DecoderFilter", "FFAACDecoderFilter", "MetaDataInteractiveSink"}));
  // The software decoder stands in the chain because neither HEVC nor hardware decoding was asked
  // for.
  EXPECT_EQ(el("FFH264DecoderFilter")->connections(), std::vector<std::string>{"ControlSyncFilter"});
  EXPECT_EQ(el("FFAACDecoderFilter")->connections(), std::vector<std::string>{"ControlSyncFilter"});
  EXPECT_EQ(el("ControlSyncFilter")->connections(),
            (std::vector<std::string>{"VideoRenderSink", "WebrtcAudioSink"}));
  for (auto name : {"RtmpMediaSrc", "FFH264DecoderFilter", "FFAACDecoderFilter", "WebrtcAudioSink", "ControlSyncFilter",
                    "MetaDataInteractiveSink", "VideoRenderSink"}) {
    EXPECT_TRUE(el(name)->attached()) << name;
    EXPECT_EQ(el(name)->count("start"), 1) << name;
  }
  // Elements that were created but not chosen must stay untouched: not even a set-up or a stop may
  // reach them.
  for (auto e : {el("HttpFlvMediaSrc"), el("FFMpegMediaSrc"), el("FFMpegHevcSrc"), el("FFVideoDecoderFilter", 0),
                 el("FFVideoDecoderFilter", 1)})
    EXPECT_TRUE(e->calls().empty()) << e->className();
  // The set-up text above holds the full URL with its token, so this would catch the text or the
  // raw URL being logged on the way.
  for (const auto& l : log_.lines()) EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
  InputStreamQosStat q;
  // The provider reported in the quality data is the description of the node in use.
  kind_->onNeedInputStreamQosData(q);
  EXPECT_EQ(q.provider, "cdnA");
}

// Each row gives the nodes, the caller's wishes and the two verdicts, and names the source, the
// decoder and the URL that must result. HEVC overrides both the scheme of the URL and the hardware
// choice; without HEVC, the node's ffmpeg flag overrides the scheme.
TEST_F(RtmpPullKindTest, SourceDecoderAndSetupPerCase) {
  struct Case {
    const char* what;
    // node1, when given, goes into the second node's HEVC list and not into its plain one, so that
    // node can serve an HEVC pull alone.
    std::vector<std::string> node0, node1;
    bool ffmpeg;
    bool hevc;
    bool hw;
    const char* h264;
    const char* h265;
    const char* source;
    const char* decoder;
    // Expected in the section of each of the three sources that have one, not just in that of the
    // source in use.
    const char* url;
  } cases[] = {
      {"rtmp", {"rtmp://h/live/a"}, {}, false, false, false, "", "", "RtmpMediaSrc", "sf", "rtmp://h/live/a"},
      {"http flv", {"http://h/live/a.flv"}, {}, false, false, false, "", "", "HttpFlvMediaSrc", "sf",
       "http://h/live/a.flv"},
      {"https flv with a query", {"https://h/live/a.flv?sign=x"}, {}, false, false, false, "", "", "HttpFlvMediaSrc",
       "sf", "https://h/live/a.flv?sign=x"},
      {"rtmps", {"rtmps://h/live/a"}, {}, false, false, false, "", "", "RtmpMediaSrc", "sf", "rtmps://h/live/a"},
      {"ffmpeg node", {"rtmp://h/live/a"}, {}, true, false, false, "", "", "FFMpegMediaSrc", "sf", "rtmp://h/live/a"},
      {"hevc on the second node", {"rtmp://h/live/a"}, {"rtmp://second/live/a"}, false, true, false, "", "",
       "FFMpegHevcSrc", "hevc", "rtmp://second/live/a"},
      {"hw with both verdicts", {"rtmp://h/live/a"}, {}, false, false, true, "1", "1", "RtmpMediaSrc", "hw",
       "rtmp://h/live/a"},
      {"hw with h264 only", {"rtmp://h/live/a"}, {}, false, false, true, "1", "0", "RtmpMediaSrc", "sf",
       "rtmp://h/live/a"},
      {"hw with h265 only", {"rtmp://h/live/a"}, {}, false, false, true, "", "1", "RtmpMediaSrc", "sf",
       "rtmp://h/live/a"},
      {"hw with hevc", {"rtmp://h/live/a"}, {"rtmp://second/live/a"}, false, true, true, "1", "1", "FFMpegHevcSrc",
       "hevc", "rtmp://second/live/a"},
  };
  // Each row gets a new kind and owner. Verdicts, nodes and options are all in place before make,
  // so it does not matter whether the constructor, build or start reads them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kind_.reset();
    owner_.reset();
    setVerdicts(c.h264, c.h265);
    ssp_.rtmp_node_info.clear();
    RtmpNodeInfo n0 = node("n0", c.node0);
    n0.ffmpeg = c.ffmpeg;
    ssp_.rtmp_node_info.push_back(n0);
    if (!c.node1.empty()) {
      RtmpNodeInfo n1 = node("n1", {});
      n1.urls_hevc = c.node1;  // definition 1 with HEVC takes the "hevc" list
      ssp_.rtmp_node_info.push_back(n1);
    }
    options_.use_hevc = c.hevc;
    options_.hw_decode = c.hw;
    const size_t before = catalogue_.made("RtmpMediaSrc").size();
    make();
    // Proves that a new set of fakes was made; otherwise the lookups below would silently read
    // those of the row before.
    ASSERT_EQ(catalogue_.made("RtmpMediaSrc").size(), before + 1);
    // The fakes of this kind are the newest ones.
    auto newest = [&](const std::string& name, size_t back = 0) {
      // Counts back from the newest, the other way round from el: for the pair of
      // "FFVideoDecoderFilter", back = 1 is the hardware decoder and back = 0 the HEVC one.
      auto all = catalogue_.made(name);
      return all[all.size() - 1 - back];
    };
    ASSERT_TRUE(buildAndStart());
    std::string used;
    for (const char* s : kSources)
      if (newest(s)->attached()) used = s;
    EXPECT_EQ(used, c.source);
    std::string decoder = newest("FFVideoDecoderFilter", 1)->attached()   ? "hw"
                          : newest("FFVideoDecoderFilter", 0)->attached() ? "hevc"
                          : newest("FFH264DecoderFilter")->attached()     ? "sf"
                                                                          : "";
    EXPECT_EQ(decoder, c.decoder);
    // The first set-up text is read from the chosen source, but it is the same document that the
    // other elements of the chain get.
    auto doc = parse(newest(c.source)->setups().at(0));
    for (const char* s : {"RtmpMediaSrc", "HttpFlvMediaSrc", "FFMpegMediaSrc"})
      EXPECT_EQ(doc[s].toObject()["url"].toString(), c.url) << s;
    // The flag in the document follows the option and the two verdicts, not the decoder attached.
    // In the row "hw with hevc" the HEVC decoder is used and hw_decode is still true; in "hw with
    // h264 only" one verdict is missing, so it is false. Reading the first character of an empty
    // verdict gives the terminating zero and compares unequal.
    const bool hwOn = std::string(c.decoder) == "hw" || (c.hw && c.hevc && *c.h264 == '1' && *c.h265 == '1');
    EXPECT_EQ(doc["VideoDecoder"].toObject()["hw_decode"].toBool(), hwOn);
    EXPECT_EQ(doc["VideoRenderSink"].toObject()["hw_decode"].toBool(), hwOn);
    // Passing true as the fallback makes a missing key fail this check, where a plain read could
    // pass as false.
    EXPECT_FALSE(doc["VideoDecoder"].toObject()["hw_decode_detect"].toBool(true));
    for (const char* absent : {"FFMpegHevcSrc", "FFAACDecoderFilter", "MetaDataInteractiveSink"})
      EXPECT_FALSE(doc.has(absent)) << absent;
    // No row has a caller's URL, so the permission to open a file must not appear.
    EXPECT_FALSE(doc["RtmpMediaSrc"].toObject().has("allow_local_file"));
  }
}

// Permission to open a local file depends on who named it. A path or a "file:" URL from the
// caller's cdn_url is marked in the set-up document; a network URL from the caller, or a path that
// comes from a node alone, is not.
TEST_F(RtmpPullKindTest, CallerUrlReplacesTheNodeUrlAndOnlyALocalOneMayNameAFile) {
  struct Case {
    const char* cdnUrl;
    bool hevc;
    bool local;
  } cases[] = {{"rtmp://caller/live/x", false, false}, {"/tmp/clip.ts", true, true}, {"file:/tmp/clip.ts", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cdnUrl);
    kind_.reset();
    owner_.reset();
    options_.cdn_url = c.cdnUrl;
    options_.use_hevc = c.hevc;
    // The URL has to go into the list the pull will read: with HEVC the plain list would not lead
    // to the HEVC source these rows expect.
    RtmpNodeInfo n = node("rtmp", {});
    (c.hevc ? n.urls_hevc : n.urls).push_back(c.cdnUrl);
    ssp_.rtmp_node_info = {n};
    make();
    ASSERT_TRUE(buildAndStart());
    // The HEVC source has no section of its own in the document, so the mark is looked for in the
    // FFMpeg section, whichever source received the text.
    const std::string used = c.hevc ? "FFMpegHevcSrc" : "RtmpMediaSrc";
    auto doc = parse(catalogue_.last(used)->setups().at(0));
    EXPECT_EQ(doc["FFMpegMediaSrc"].toObject()["url"].toString(), c.cdnUrl);
    EXPECT_EQ(doc["FFMpegMediaSrc"].toObject()["allow_local_file"].toBool(), c.local);
  }
  // A local path from a service node is never marked.
  kind_.reset();
  owner_.reset();
  // Fresh options drop the cdn_url left by the last row, so the path below reaches the kind
  // through the node and nothing else.
  options_ = PlayStreamOptions();
  RtmpNodeInfo n = node("svc", {});
  n.ffmpeg = true;
  n.urls = {"/etc/passwd"};
  ssp_.rtmp_node_info = {n};
  make();
  ASSERT_TRUE(buildAndStart());
  EXPECT_FALSE(parse(lastSetup("FFMpegMediaSrc"))["FFMpegMediaSrc"].toObject().has("allow_local_file"));
}

// Start is all or nothing: whichever step fails, it returns false, logs the line of that step and
// does not start the source.
TEST_F(RtmpPullKindTest, EachSetupConnectAndAddFailureStopsTheStartWithItsLine) {
  struct Case {
    const char* element;
    // "setup" and "connect" make the element refuse its own step, while "add" makes it refuse to
    // be attached as the receiver. The video sink refusing and the sync filter failing to connect
    // are thus two ways to the same log line.
    const char* fault;  // setup, connect, add
    const char* line;
  } cases[] = {
      {"RtmpMediaSrc", "setup", "RtmpPullStream::start _media_src setup failed"},
      {"FFH264DecoderFilter", "setup", "RtmpPullStream::start _video_decoder setup failed"},
      {"FFAACDecoderFilter", "setup", "RtmpPullStream::start _audio_decoder setup failed"},
      {"WebrtcAudioSink", "setup", "RtmpPullStream::start _audio_render setup failed"},
      {"VideoRenderSink", "setup", "RtmpPullStream::start _videoRenderSink setup failed"},
      {"ControlSyncFilter", "setup", "RtmpPullStream::start _sync_filter setup failed"},
      {"RtmpMediaSrc", "connect", "RtmpPullStream::start connect _media_src _video_decoder failed"},
      {"FFH264DecoderFilter", "connect", "RtmpPullStream::start connect _video_decoder _sync_filter failed"},
      {"FFAACDecoderFilter", "connect", "RtmpPullStream::start connect _audio_decoder _sync_filter failed"},
      {"ControlSyncFilter", "connect", "RtmpPullStream::start connect _sync_filter _videoRenderSink failed"},
      {"MetaDataInteractiveSink", "add", "RtmpPullStream::start connect _media_src _metaDataInteractiveSink failed"},
      {"VideoRenderSink", "add", "RtmpPullStream::start connect _sync_filter _videoRenderSink failed"},
  };
  // A new chain for each row, so that the fault of the row before is gone.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " " + c.fault);
    kind_.reset();
    owner_.reset();
    make();
    auto e = el(c.element);
    if (std::string(c.fault) == "setup") e->failSetup(true);
    if (std::string(c.fault) == "connect") e->failConnect(true);
    if (std::string(c.fault) == "add") e->refuseAdd(true);
    // Counted before the attempt because two rows share a line; the check is for one more, not for
    // a total of one.
    const size_t lines = log_.count(c.line);
    EXPECT_FALSE(buildAndStart());
    EXPECT_EQ(log_.count(c.line), lines + 1);
    EXPECT_EQ(el("RtmpMediaSrc")->count("start"), 0);
  }
  // No producer from the audio sink: the chain is not started.
  kind_.reset();
  owner_.reset();
  make();
  // Withdrawn after construction, which shows that start itself asks for the producer.
  el("WebrtcAudioSink")->offerAudioProducer(false);
  EXPECT_FALSE(buildAndStart());
  EXPECT_EQ(log_.count("RtmpPullStream::start getAudioProducer failed"), 1u);
  EXPECT_EQ(catalogue_.last("RtmpMediaSrc")->count("start"), 0);
}

// The choice of a URL list by definition, direction and codec, without a chain. Pushing ignores
// HEVC and has no list of its own for definition 0. An unknown definition such as 100 takes the
// default list even with HEVC.
TEST_F(RtmpPullKindTest, SelectStreamUrlTable) {
  RtmpNodeInfo n;
  n.urls_rh_sd1 = {"sd"};
  n.urls = {"default"};
  n.urls_fhd = {"fhd"};
  n.urls_hevc = {"hevc"};
  n.urls_fhd_hevc = {"fhd_hevc"};
  // The same node without HEVC lists shows that the fallback is uneven: definition 1 with HEVC
  // falls back to the default list, but definition 2 with HEVC gives an empty list and not "fhd".
  RtmpNodeInfo bare = n;
  bare.urls_hevc.clear();
  bare.urls_fhd_hevc.clear();
  struct Row {
    const RtmpNodeInfo* node;
    int definition;
    bool push, hevc;
    std::vector<std::string> want;
  } rows[] = {
      {&n, 0, false, false, {"sd"}},           {&n, 0, false, true, {"sd"}},
      {&n, 1, false, false, {"default"}},      {&n, 1, false, true, {"hevc"}},
      {&bare, 1, false, true, {"default"}},    {&n, 2, false, false, {"fhd"}},
      {&n, 2, false, true, {"fhd_hevc"}},      {&bare, 2, false, true, {}},
      {&n, 100, false, true, {"default"}},     {&n, 0, true, false, {"default"}},
      {&n, 1, true, true, {"default"}},        {&n, 2, true, true, {"fhd"}},
  };
  for (const auto& r : rows)
    EXPECT_EQ(r.node->selectStreamUrl(r.definition, r.push, r.hevc), r.want)
        << r.definition << " push " << r.push << " hevc " << r.hevc;
}

// Defaults apply to the thresholds as a set, not one by one. An empty text or an empty object
// gives 3, 10, 6, 1, 20, but as soon as one key is present the absent ones become 0: {"fps":5}
// gives 0, 5, 0, 0, 0.
TEST_F(RtmpPullKindTest, BuildReadsThresholdsAndTheRetryLimit) {
  struct Case {
    const char* config;
    PullQualityThresholds want;
  } cases[] = {{"{\"fps\":5}", {0, 5, 0, 0, 0}},
               {"{}", {3, 10, 6, 1, 20}},
               {"", {3, 10, 6, 1, 20}},
               {"{\"checkTime\":4,\"fps\":8,\"blockedTime\":2,\"netSpeedTime\":3,\"netSpeed\":9}", {4, 8, 2, 3, 9}}};
  for (const auto& c : cases) {
    kind_.reset();
    owner_.reset();
    make();
    // Set after make on purpose: these are read from what build is given, not from what the owner
    // was constructed with.
    options_.definition_config_string = c.config;
    ssp_.class_config_json = "{\"RtmpPullStream\":{\"maxRetryCount\":7}}";
    kind_->build("s1", "s1", PlayStreamBuildOptions(options_), IYmsEngineConfig(), ssp_);
    const auto& g = kind_->grayConfig();
    EXPECT_EQ(std::vector<int>({g.checkTime, g.fps, g.blockedTime, g.netSpeedTime, g.netSpeed}),
              std::vector<int>({c.want.checkTime, c.want.fps, c.want.blockedTime, c.want.netSpeedTime, c.want.netSpeed}))
        << c.config;
    // The limit from the class configuration holds after build, until start picks a node and takes
    // that node's limit in its place.
    EXPECT_EQ(kind_->maxRetryCount(), 7);
    ASSERT_TRUE(kind_->start());
    EXPECT_EQ(kind_->maxRetryCount(), 999999) << "the node's limit after a start";
  }
}

// ---- URL choice and its bounds -----------------------------------------------------

TEST_F(RtmpPullKindTest, NodesWithoutUrlsAreTriedOncePerStartAndAnUnknownSchemeFails) {
  // First node without URLs: the second one's is used.
  ssp_.rtmp_node_info = {node("a", {}), node("b", {"rtmp://b/live/s1"})};
  // The kind moves on to the next node within the same start, so the caller sees one successful
  // call.
  ASSERT_TRUE(buildAndStart());
  EXPECT_EQ(parse(lastSetup("RtmpMediaSrc"))["RtmpMediaSrc"].toObject()["url"].toString(), "rtmp://b/live/s1");
  kind_->stop();

  // No node has a URL: one pass, then false with a line (no endless restart).
  ssp_.rtmp_node_info = {node("a", {}), node("b", {}), node("c", {})};
  // The same kind is rebuilt with new nodes, which also shows that a kind that has already played
  // can end in a clean false.
  EXPECT_FALSE(buildAndStart());
  EXPECT_EQ(log_.count("urlList is empty on every node"), 1u);
  // One such line is logged per node tried: two in the first start (a is empty, b is used) and
  // three in the second. A larger number would mean a node was tried twice.
  EXPECT_EQ(log_.count("RtmpPullStream::start sync definition is"), 2u + 3u);
  // With HEVC the pass still ends.
  options_.use_hevc = true;
  // HEVC has lists and fallbacks of its own, so the bound on the pass is checked again with it on.
  EXPECT_FALSE(buildAndStart());
  EXPECT_EQ(log_.count("urlList is empty on every node"), 2u);
  options_.use_hevc = false;

  // A scheme no source takes, on a stream that never chose a source.
  kind_.reset();
  owner_.reset();
  ssp_.rtmp_node_info = {node("a", {"ftp://a/live/s1"})};
  EXPECT_FALSE(buildAndStart());
  EXPECT_EQ(log_.count("no source takes url[ftp://a/live/s1]"), 1u);
  // The start gives up before any set-up, so no source is left half prepared.
  for (const char* s : kSources) EXPECT_TRUE(catalogue_.last(s)->setups().empty()) << s;

  // A URL index beyond the list wraps to the first URL.
  kind_.reset();
  owner_.reset();
  ssp_.rtmp_node_info = {node("a", {"rtmp://a/1", "rtmp://a/2"})};
  ASSERT_TRUE(buildAndStart("s1_rtc"));
  for (int i = 0; i < 5; ++i) kind_->stop(), kind_->start();
  EXPECT_EQ(parse(lastSetup("RtmpMediaSrc"))["RtmpMediaSrc"].toObject()["url"].toString(), "rtmp://a/1");
}

// ---- failures while running -----------------------------------------------------------

TEST_F(RtmpPullKindTest, OrdinaryPullReportsAndLeavesTheRetryToItsOwner) {
  // The key "s1" makes this an ordinary pull.
  ASSERT_TRUE(buildAndStart());
  auto src = catalogue_.last("RtmpMediaSrc");
  src->emitStartFailed(22);
  // Two waits are needed: flush lets the fake deliver its event, and settle lets the work thread
  // handle what the kind made of it.
  ASSERT_TRUE(src->flush());
  settle();
  EXPECT_EQ(events_.take(), std::vector<std::string>{"ConnFailed"});
  EXPECT_EQ(src->count("start"), 1) << "the kind neither stops nor restarts itself";
  EXPECT_TRUE(src->running());

  // Having been connected changes the report: the same kind of failure is now a "Disconnect" and
  // not a "ConnFailed".
  src->emitStarted();
  src->emitRunningError(22);
  ASSERT_TRUE(src->flush());
  settle();
  EXPECT_EQ(events_.take(), (std::vector<std::string>{"Connected", "Disconnect"}));

  // After the public stop a failure asks for nothing.
  kind_->stop();
  // Called on the kind directly, to play a failure that was under way when the stop came. It must
  // raise nothing, or the owner would retry a stream that was stopped.
  kind_->onStartFailed(src.get(), 22);
  settle();
  EXPECT_TRUE(events_.take().empty());
  EXPECT_EQ(log_.count("RtmpPullStream::reconnect _is_outer_stop is true"), 1u);
}

TEST_F(RtmpPullKindTest, CompanionReconnectRotatesUrlsAndNodesWithSpacedAttempts) {
  // Two nodes with two URLs each make both steps of the rotation visible: first the next URL of
  // the node, then the first URL of the next node, and after the last one back to the start.
  ssp_.rtmp_node_info = {node("a", {"rtmp://a/1", "rtmp://a/2"}), node("b", {"rtmp://b/1", "rtmp://b/2"})};
  ASSERT_TRUE(buildAndStart("s1_rtc"));
  auto url = [&] { return parse(lastSetup("RtmpMediaSrc"))["RtmpMediaSrc"].toObject()["url"].toString(); };
  auto setups = [&] { return catalogue_.last("RtmpMediaSrc")->setups().size(); };
  EXPECT_EQ(url(), "rtmp://a/1");
  // The waits that follow from 500 ms doubled up to the cap of 4000 ms; the fifth repeats the
  // fourth because of the cap.
  const int spacing[] = {500, 1000, 2000, 4000, 4000};
  const char* expected[] = {"rtmp://a/2", "rtmp://b/1", "rtmp://b/2", "rtmp://a/1", "rtmp://a/2"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Each attempt sets the source up once more, so the number of set-ups serves as the number of
    // attempts.
    const size_t before = setups();
    kind_->onStartFailed(catalogue_.last("RtmpMediaSrc").get(), 22);
    settle();
    EXPECT_FALSE(catalogue_.last("RtmpMediaSrc")->running()) << "torn down at once";
    // The clock stops one millisecond short of the wait and then takes the last step, which pins
    // the delay exactly. For the second failure that is 999 ms without an attempt and one at 1000.
    clock_.advanceMs(spacing[i] - 1);
    settle();
    EXPECT_EQ(setups(), before) << "no attempt before its time";
    clock_.advanceMs(1);
    settle();
    // The attempt runs on the work thread, so the test polls for it before it reads the URL.
    ASSERT_TRUE(waitUntil([&] { return setups() == before + 1; }));
    EXPECT_EQ(url(), expected[i]);
  }
  EXPECT_EQ(kind_->retryCount(), 5);
  EXPECT_TRUE(events_.take().empty()) << "never connected: nothing to report while retrying";

  // A connection resets the spacing; the disconnect is reported on the next failure.
  auto src = catalogue_.last("RtmpMediaSrc");
  src->emitStarted();
  ASSERT_TRUE(src->flush());
  // Taken after the connection, so the single attempt that follows is counted on its own.
  const size_t before = setups();
  kind_->onRunningError(src.get(), 22);
  settle();
  EXPECT_EQ(events_.take(), (std::vector<std::string>{"Connected", "Disconnect"}));
  // 500 ms is enough here although the wait before had reached 4000, which proves the reset.
  clock_.advanceMs(500);
  settle();
  ASSERT_TRUE(waitUntil([&] { return setups() == before + 1; }));

  // A public stop drops the pending attempt.
  kind_->onStartFailed(src.get(), 22);
  settle();
  // The stop comes while an attempt is waiting for its time, and has to cancel it.
  kind_->stop();
  // Longer than the greatest wait of 4000 ms, so an attempt that survived the stop would have come
  // due by now.
  clock_.advanceMs(5000);
  settle();
  EXPECT_EQ(setups(), before + 1);
}

TEST_F(RtmpPullKindTest, CompanionAtItsRetryLimitFailsOnce) {
  ssp_.rtmp_node_info = {node("a", {"rtmp://a/1"})};
  // A limit of 0 allows no retry at all, so the first failure is already the final one.
  ssp_.rtmp_node_info[0].extra_value = 0;
  ASSERT_TRUE(buildAndStart("s1_rtc"));
  kind_->onStartFailed(catalogue_.last("RtmpMediaSrc").get(), 22);
  settle();
  // Far beyond any wait the spacing can give, to show that no attempt was left pending.
  clock_.advanceMs(10000);
  settle();
  // Unlike the failures while retrying, giving up is reported, and once only.
  EXPECT_EQ(events_.take(), std::vector<std::string>{"ConnFailed"});
  EXPECT_EQ(log_.count("RtmpPullStream::reconnect Failed finished"), 1u);
  EXPECT_FALSE(catalogue_.last("RtmpMediaSrc")->running());
}

// Walks through both fallbacks of a kind. HEVC is given up when its time window has passed or a
// picture has already been shown, and hardware decoding is given up when the decoder in use fails.
// Both decisions last as long as the kind, over any stop, build and start, and a new kind begins
// without them.
TEST_F(RtmpPullKindTest, HevcWindowAndHardwareFallback) {
  setVerdicts("1", "1");
  // The plain URL and the HEVC URL are on different nodes, so the source in use tells which stream
  // was chosen.
  ssp_.rtmp_node_info = {node("a", {"rtmp://a/1"}), node("b", {})};
  ssp_.rtmp_node_info[1].urls_hevc = {"rtmp://b/hevc"};
  ssp_.hevc_retry_time = 1000;
  // The beginning of the window, in the millisecond time that the test clock moves.
  ssp_.extra_int = static_cast<int32_t>(rtc::Time32());
  options_.use_hevc = true;
  ASSERT_TRUE(buildAndStart());
  EXPECT_EQ(decoderInUse(), "hevc");
  auto hevcSrc = catalogue_.last("FFMpegHevcSrc");
  clock_.advanceMs(1000);  // elapsed == window: keep waiting
  kind_->onStartFailed(hevcSrc.get(), 22);
  EXPECT_FALSE(kind_->hevcReadFailed());
  clock_.advanceMs(1);
  // The window is passed only when the elapsed time is greater than it: 1000 of 1000 ms still
  // waits, 1001 does not.
  kind_->onStartFailed(hevcSrc.get(), 22);
  EXPECT_TRUE(kind_->hevcReadFailed());
  settle();
  // The reports of these two failures are not the subject here, so they are dropped.
  events_.take();

  // The owner's retry (stop, build, start) plays the non-HEVC stream on the hardware decoder.
  options_.hw_decode = true;
  kind_->stop();
  // use_hevc is still set in the options; it is the kind's own memory of the failure that makes
  // this start take the plain stream.
  kind_->build("s1", "s1", PlayStreamBuildOptions(options_), IYmsEngineConfig(), ssp_);
  ASSERT_TRUE(kind_->start());
  EXPECT_EQ(sourceInUse(), "RtmpMediaSrc");
  EXPECT_EQ(decoderInUse(), "hw");
  auto src = catalogue_.last("RtmpMediaSrc");
  src->emitStarted();
  ASSERT_TRUE(src->flush());
  settle();
  EXPECT_EQ(events_.take(), std::vector<std::string>{"Connected"});

  // A running error of another element changes no decoder; one of the decoder
  // in use restarts the chain at once on the software decoder, with no
  // disconnect reported, and the owner's later retries keep it.
  kind_->onRunningError(el("FFAACDecoderFilter").get(), 22);
  settle();
  EXPECT_FALSE(kind_->hwDecodeFailed());
  EXPECT_EQ(events_.take(), std::vector<std::string>{"Disconnect"});
  kind_->onRunningError(el("FFVideoDecoderFilter", 0).get(), 22);
  settle();
  EXPECT_TRUE(kind_->hwDecodeFailed());
  EXPECT_EQ(decoderInUse(), "sf");
  EXPECT_TRUE(events_.take().empty());
  kind_->stop();
  kind_->build("s1", "s1", PlayStreamBuildOptions(options_), IYmsEngineConfig(), ssp_);
  // hw_decode is still asked for and both verdicts still allow it, yet the software decoder stays.
  ASSERT_TRUE(kind_->start());
  EXPECT_EQ(decoderInUse(), "sf");
  kind_->stop();

  // A new kind tries both again.
  kind_.reset();
  owner_.reset();
  options_.use_hevc = true;
  make();
  // A HEVC failure after the first picture switches at once, inside the window.
  ssp_.extra_int = static_cast<int32_t>(rtc::Time32());
  kind_->build("s1", "s1", PlayStreamBuildOptions(options_), IYmsEngineConfig(), ssp_);
  ASSERT_TRUE(kind_->start());
  auto render = el("VideoRenderSink");
  render->emitFrame(ytesting::makeVideoFrame(64, 32, 1));
  ASSERT_TRUE(render->flush());
  kind_->onStartFailed(catalogue_.last("FFMpegHevcSrc").get(), 22);
  EXPECT_TRUE(kind_->hevcReadFailed());
}

// ---- frames, events, mutes ------------------------------------------------------------

TEST_F(RtmpPullKindTest, FirstFrameBeforeSizeAndTheDefinitionCommittedOnASizeChange) {
  // Two ways out for the same pictures: display is registered with the input stream, record with
  // the kind itself.
  ytesting::FakeVideoConsumer display, record;
  // Definitions 2 and 0 need lists of their own, or the switches below would find no URL to start.
  ssp_.rtmp_node_info[0].urls_fhd = {"rtmp://127.0.0.1/live/s1_fhd"};
  ssp_.rtmp_node_info[0].urls_rh_sd1 = {"rtmp://127.0.0.1/live/s1_sd"};
  make();
  owner_->addVideoConsumer(&display);
  kind_->addRecordVideoConsumer(&record);
  ASSERT_TRUE(buildAndStart());
  settle();
  auto render = el("VideoRenderSink");
  render->emitFrame(ytesting::makeVideoFrame(640, 360, 1));
  render->emitFrame(ytesting::makeVideoFrame(640, 360, 2));
  ASSERT_TRUE(render->flush());
  // Two frames of one size give one size event, and the first frame is reported ahead of it.
  EXPECT_EQ(events_.take(), (std::vector<std::string>{"FirstFrame", "Size:640x360"}));
  EXPECT_TRUE(display.waitFor(2));
  EXPECT_TRUE(record.waitFor(2));

  // A switch: its start reports the first frame again, the same size no change,
  // the new size commits the definition (so a later failure rolls nothing back).
  kind_->switchDefinition(2);
  // The old size after a switch proves nothing about the new stream, so the definition stays
  // uncommitted until a frame of another size arrives.
  render->emitFrame(ytesting::makeVideoFrame(640, 360, 3));
  ASSERT_TRUE(render->flush());
  EXPECT_EQ(events_.take(), (std::vector<std::string>{"StartSwitch", "FirstFrame"}));
  render->emitFrame(ytesting::makeVideoFrame(1280, 720, 4));
  ASSERT_TRUE(render->flush());
  EXPECT_EQ(events_.take(), std::vector<std::string>{"Size:1280x720"});
  InputStreamQosStat q;
  kind_->onNeedInputStreamQosData(q);
  EXPECT_EQ(q.definition, 2);
  kind_->onStartFailed(catalogue_.last("RtmpMediaSrc").get(), 22);
  settle();
  EXPECT_EQ(events_.take(), std::vector<std::string>{"ConnFailed"});

  // A switch that fails before any new size rolls back.
  kind_->switchDefinition(0);
  kind_->onStartFailed(catalogue_.last("RtmpMediaSrc").get(), 22);
  settle();
  // The rollback is raised before the connection failure, and it names definition 2, which the
  // size change above had committed.
  EXPECT_EQ(events_.take(), (std::vector<std::string>{"StartSwitch", "SwitchFailed:2", "ConnFailed"}));

  // Muted video: events still come, consumers get nothing.
  kind_->stop();
  kind_->mutePullVideo(true);
  ASSERT_TRUE(kind_->start());
  // Counted before the muted frame, as both consumers already hold frames from the earlier steps.
  const size_t shown = display.count(), recorded = record.count();
  render->emitFrame(ytesting::makeVideoFrame(320, 180, 5));
  ASSERT_TRUE(render->flush());
  settle();
  EXPECT_EQ(events_.take(), (std::vector<std::string>{"FirstFrame", "Size:320x180"}));
  EXPECT_EQ(display.count(), shown);
  EXPECT_EQ(record.count(), recorded);
  // display is a local of this test, while the owner lives until TearDown, so it has to be taken
  // out before it goes out of scope.
  owner_->removeVideoConsumer(&display);
  settle();
}

TEST_F(RtmpPullKindTest, MutesReachProducerDecoderAndSyncFilter) {
  // Set before the build, which turns a pull without audio into a muted producer.
  options_.has_audio = false;
  ASSERT_TRUE(buildAndStart());
  auto& producer = el("WebrtcAudioSink")->audioProducer();
  EXPECT_TRUE(producer._mute.load()) << "build applies has_audio";
  EXPECT_TRUE(kind_->isMutePullAudio());
  kind_->mutePullAudio(false);
  EXPECT_FALSE(producer._mute.load());
  // One call to unmute has to reach three places: the producer, the audio decoder and the sync
  // filter.
  EXPECT_EQ(el("FFAACDecoderFilter")->calls().back(), "muteAudio:0");
  EXPECT_EQ(el("ControlSyncFilter")->count("muteAudio:0"), 1);
  kind_->mutePullVideo(true);
  // The video mute goes to the video decoder in use, here the software one.
  EXPECT_EQ(el("FFH264DecoderFilter")->calls().back(), "muteVideo:1");
  EXPECT_TRUE(kind_->isMutePullVideo());
  kind_->setPlayVolume(0.25);
  EXPECT_DOUBLE_EQ(producer._volume.load(), 0.25);

  // Without a producer the audio mute changes nothing.
  el("WebrtcAudioSink")->offerAudioProducer(false);
  // The state is left as it was when the producer is missing, so isMutePullAudio does not claim a
  // mute that took no effect.
  kind_->mutePullAudio(true);
  EXPECT_FALSE(kind_->isMutePullAudio());
  EXPECT_EQ(log_.count("RtmpPullStream::mutePullAudio getAudioProducer failed"), 1u);
  // Given back so that tear-down meets the fake in its usual state.
  el("WebrtcAudioSink")->offerAudioProducer(true);
}

TEST_F(RtmpPullKindTest, SideInformationAndSourceFramesReachTheirReceivers) {
  // The callback may run on the thread that delivers the fake's frames, hence the mutex around the
  // list.
  std::vector<std::pair<int32_t, std::string>> got;
  std::mutex m;
  options_.media_info_callback = [&](std::string, const uint8_t* d, int32_t n, int32_t id) {
    std::lock_guard<std::mutex> lock(m);
    // The message is built from pointer and length, so zero bytes inside it are kept.
    got.emplace_back(id, std::string(reinterpret_cast<const char*>(d), n));
  };
  ytesting::FakeAudioConsumer recordAudio;
  ytesting::FakeVideoConsumer recordVideo;
  make();
  kind_->addRecordAudioConsumer(&recordAudio);
  kind_->addRecordVideoConsumer(&recordVideo);
  ASSERT_TRUE(buildAndStart());
  auto info = [](int32_t type, int32_t id, const std::string& msg) {
    auto f = std::make_shared<yms_core::MediaFrame>();
    f->media_type = yms_core::MEDIA_TYPE_DATA;
    f->sub_type = yms_core::MEDIA_SUB_TYPE_SIDE_INFO;
    // A header of 14 bytes comes before the message: type at 0, id at 4, a length at 8 that counts
    // the message plus 2, and the message's own 16-bit length at 12. For "nine" these lengths are
    // 6 and 4, and the frame has 18 bytes.
    f->buffer.resize(14 + msg.size());
    uint32_t len = static_cast<uint32_t>(msg.size() + 2);
    uint16_t dl = static_cast<uint16_t>(msg.size());
    std::memcpy(&f->buffer[0], &type, 4);
    std::memcpy(&f->buffer[4], &id, 4);
    std::memcpy(&f->buffer[8], &len, 4);
    std::memcpy(&f->buffer[12], &dl, 2);
    std::memcpy(&f->buffer[14], msg.data(), msg.size());
    f->size = f->buffer.size();
    return f;
  };
  auto sink = el("MetaDataInteractiveSink");
  // Zero bytes in the middle show that the message is not read as a C string.
  sink->emitFrame(info(13, 5, std::string("a\0\0\1b", 5)));
  // A well-formed frame of type 10 is dropped, while types 13 and 9 are passed on.
  sink->emitFrame(info(10, 6, "kind ten"));
  sink->emitFrame(info(9, 7, "nine"));
  auto cut = info(13, 8, "cut short");
  // The buffer still holds all 23 bytes, but size admits only two of the nine message bytes. The
  // kind must go by size and drop the frame.
  cut->size = 16;  // the declared length runs past the frame
  sink->emitFrame(cut);
  ASSERT_TRUE(sink->flush());
  {
    std::lock_guard<std::mutex> lock(m);
    // Two of the four frames arrive, in the order sent.
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, std::string>>{{5, std::string("a\0\0\1b", 5)}, {7, "nine"}}));
  }
  auto src = el("RtmpMediaSrc");
  // Encoded audio straight from the source and decoded audio from the sink both reach the audio
  // recorder, which makes two.
  src->emitFrame(ytesting::makeAudioFrame(480, 2, 1, 0, yms_core::MEDIA_SUB_TYPE_AUDIO_ENCODED));
  auto v = ytesting::makeVideoFrame(16, 16, 2);
  v->sub_type = yms_core::MEDIA_SUB_TYPE_H264;
  src->emitFrame(v);
  el("WebrtcAudioSink")->emitFrame(ytesting::makeAudioFrame(480, 2, 3));
  el("FFH264DecoderFilter")->emitFrame(ytesting::makeVideoFrame(16, 16, 4));
  // All three fakes are flushed first, so the exact count of video frames below is final and a
  // surplus frame would be seen.
  ASSERT_TRUE(src->flush() && el("WebrtcAudioSink")->flush() && el("FFH264DecoderFilter")->flush());
  EXPECT_TRUE(recordAudio.waitFor(2));
  // Of the two video frames, one from the source and one from the decoder, just one may reach the
  // recorder.
  EXPECT_EQ(recordVideo.count(), 1u);
}

TEST_F(RtmpPullKindTest, TimeStampsComeFromTheRenderSink) {
  make();
  // The two stamps get different values so that one read in place of the other would show. No
  // build or start is needed, as the sink exists from construction on.
  el("VideoRenderSink")->setCurrentTimeStamp(1234);
  el("VideoRenderSink")->setRenderTimeStamps(1234, 98765);
  EXPECT_EQ(kind_->getCurrentTimeStamp(), 1234);
  EXPECT_EQ(kind_->getRenderTimeStamp(), 98765);
}

}  // namespace
}  // namespace yms
