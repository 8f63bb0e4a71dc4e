// The "player" pull kind on fake chain elements: the URL and decoder it
// chooses, the chain it builds, the controls, the position, completion and
// AI-position reports, failover and the live-HLS start.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_clock.h"
#include "live/ffmpeg_pull_stream/yffmpeg_pull_stream.h"
#include "service_client_support.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_utils.h"
#include "ytesting/fake_elements.h"
#include "ytesting/sntp_double.h"
#include "ytesting/temp_dir.h"

namespace yms {
namespace {

using sctest::waitUntil;
using ytesting::FakeMediaObj;

// The decoder-probe verdicts live in the core's ini below the data folder.
::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new sctest::HubHomeEnvironment("player-kind"));

// The catalogue knows the fakes by these names, and the same strings come back in connections()
// and in the "connect:" entries of calls(), so the expected lists are built from them. One name
// must serve registration, lookup and comparison alike.
constexpr const char* kSrc = "FFMpegPlayerSrc";
constexpr const char* kHw = "FFVideoDecoderFilter";
constexpr const char* kSf = "FFH264DecoderFilter";
constexpr const char* kAdec = "FFAudioDecoderFilter";
constexpr const char* kSync = "FFControlSyncFilter";
constexpr const char* kAudio = "WebrtcAudioSink";
constexpr const char* kVideo = "VideoRenderSink";

// What the kind raised, one text per event, in order.
class Events : public YmsEngineInputStreamEvent {
 public:
  void onInputStreamFailed(InputStreamEventInfo, int, const std::string&) override { add("Failed"); }
  void onInputStreamConnected(InputStreamEventInfo) override { add("Connected"); }
  void onInputStreamDisconnect(InputStreamEventInfo) override { add("Disconnect"); }
  void onInputStreamReconnected(InputStreamEventInfo) override { add("Reconnected"); }
  void onInputStreamConnFailed(InputStreamEventInfo) override { add("ConnFailed"); }
  void onInputStreamFirstFrame(InputStreamEventInfo i) override { add("FirstFrame:" + std::to_string(i.kind)); }
  void onInputStreamFrameDetail(InputStreamEventInfo, const std::string&) override { add("FrameDetail"); }
  void onInputStreamVideoSizeChanged(InputStreamEventInfo, int w, int h) override {
    add("Size:" + std::to_string(w) + "x" + std::to_string(h));
  }
  void onInputStreamStartSwitchDefinition(InputStreamEventInfo) override { add("StartSwitch"); }
  void onInputStreamNeedSwitchDefinition(InputStreamEventInfo) override { add("NeedSwitch"); }
  // Left unrecorded on purpose: several tests compare the whole event list, and a byte report in
  // it would make them fail.
  void onInputStreamPackReceivePerBytes(InputStreamEventInfo, int, bool) override {}
  void onInputStreamSwitchDefinitionFailed(InputStreamEventInfo i) override {
    // The number is the definition the stream goes back to, not the one that failed: a failed
    // switch from 1 to 0 is recorded as "SwitchFailed:1".
    add("SwitchFailed:" + std::to_string(i.definition));
  }
  void onInputStreamCompleted(InputStreamEventInfo) override { add("Completed"); }
  void onCurrentPostionCallBack(IYmsEngineInputStream*, int64_t p, int64_t d) override {
    add("Pos:" + std::to_string(p) + "/" + std::to_string(d));
  }
  void onCacheBufferSizeCallBack(IYmsEngineInputStream*, int64_t a, int64_t b) override {
    add("Cache:" + std::to_string(a) + "/" + std::to_string(b));
  }
  void onInputStreamBuffering(InputStreamEventInfo, bool b) override { add(std::string("Buffering:") + (b ? "1" : "0")); }
  void onInputStreamSeekComplete(InputStreamEventInfo) override { add("SeekComplete"); }
  void onFoundAiPostionCallBack(IYmsEngineInputStream*, int64_t p) override { add("Ai:" + std::to_string(p)); }

  // Returns a copy made under the lock, so a caller can walk or compare the list while other
  // threads go on adding to it.
  std::vector<std::string> all() const {
    std::lock_guard<std::mutex> lock(_m);
    return _events;
  }
  // Matches the whole text, not a prefix: "Pos:5020/10000" is not counted for "Pos:5020".
  int count(const std::string& e) const {
    int n = 0;
    for (const auto& x : all()) n += x == e;
    return n;
  }
  // Counts everything since the last clear(), so a test that waits for the same event repeatedly
  // has to raise n each time. It accepts more than n, so a check for an exact number needs count()
  // after a flush.
  bool waitFor(const std::string& e, int n = 1) const {
    return waitUntil([&] { return count(e) >= n; });
  }
  void clear() {
    std::lock_guard<std::mutex> lock(_m);
    _events.clear();
  }

 private:
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(_m);
    _events.push_back(e);
  }
  mutable std::mutex _m;
  std::vector<std::string> _events;
};

std::shared_ptr<yms_core::MediaFrame> frameAt(int64_t ts, int w = 0, int h = 0) {
  auto f = std::make_shared<yms_core::MediaFrame>();
  f->timestamp = ts;
  f->width = w;
  f->height = h;
  return f;
}

yms_core::YmsJsonObject parse(const std::string& json) {
  yms_core::YmsJsonValue v;
  // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. Bad JSON
  // marks the test failed and the caller goes on with whatever object results.
  EXPECT_TRUE(v.fromJson(json)) << json;
  return v.toObject();
}

class PlayerKind : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {kHw, kSf, kAdec, kSync}) cat.add(yms_core::MEDIA_OBJ_FILTER, f);
    cat.add(yms_core::MEDIA_OBJ_SRC, kSrc);
    // The audio sink needs a script that offers a producer, since a start without one is refused,
    // as RefusedStepsFailTheStart shows. The other elements work without a script.
    cat.add(yms_core::MEDIA_OBJ_SINK, kAudio, defaultScript(kAudio));
    cat.add(yms_core::MEDIA_OBJ_SINK, kVideo);
    // The verdicts are kept in the ini, not in the fixture, so each test sets them again or it
    // would inherit those of the test before.
    setVerdicts("", "");
  }
  void TearDown() override {
    // The kind goes first, while the events object and the catalogue it works with are still
    // alive.
    kind.reset();
    yms_core::set_ntp_server_ip_yalo("");
  }

  // The script an element has when nothing is wrong with it; for names other than the audio sink
  // it is an empty function. SetUp uses it to register the sink, and the refusal test uses it to
  // take a fault back.
  static std::function<void(FakeMediaObj&)> defaultScript(const std::string& name) {
    if (name == kAudio) return [](FakeMediaObj& o) { o.offerAudioProducer(true); };
    return nullptr;
  }
  static void setVerdicts(const std::string& h264, const std::string& h265) {
    yms_core::YmsCoreSetIniConfig("hw", "h264", h264);
    yms_core::YmsCoreSetIniConfig("hw", "h265", h265);
  }

  YFFMpegPullStream& make() {
    // The kind is given the bare address of events, so events must outlive it.
    kind = std::make_shared<YFFMpegPullStream>(&events, nullptr);
    return *kind;
  }
  bool buildAndStart(const PlayStreamOptions& o, const SspContext& ssp = SspContext()) {
    // An existing kind is built and started again, which keeps what it remembers between starts,
    // such as its place in the URL list. A test that wants a fresh one calls kind.reset() first.
    if (!kind) make();
    kind->build("stream", "alias", PlayStreamBuildOptions(o), IYmsEngineConfig(), ssp);
    return kind->start();
  }
  // Started, with the start's own reports (the chain's start notice) out of the way.
  void startQuiet(const PlayStreamOptions& o) {
    // A failed ASSERT here leaves only this helper, not the test that called it; the test is
    // marked failed but runs on.
    ASSERT_TRUE(buildAndStart(o));
    ASSERT_TRUE(events.waitFor("Connected"));
    events.clear();
  }
  // Gives the newest fake made under that name. It can still be asked after the kind is gone,
  // which the calibration test relies on, but after a new kind is made the call must be repeated
  // to reach the new element.
  std::shared_ptr<FakeMediaObj> el(const char* name) { return cat.last(name); }
  // The source's set-up section of the n-th start (the last one by default).
  yms_core::YmsJsonObject srcSetup(int n = -1) {
    auto s = el(kSrc)->setups();
    EXPECT_FALSE(s.empty());
    // Without this return, the default n would compute size() - 1 on an empty list, which wraps to
    // a huge index.
    if (s.empty()) return yms_core::YmsJsonObject();
    return parse(s[n < 0 ? s.size() - 1 : static_cast<size_t>(n)]);
  }
  void mediaInfo(const std::string& json) {
    el(kSrc)->emitFilterEvent(json);
    // The notice is handled on another thread; flush waits until it is through, so the caller can
    // check the results at once.
    el(kSrc)->flush();
  }
  void syncFrame(int64_t ts) {
    el(kSync)->emitFrame(frameAt(ts));
    el(kSync)->flush();
  }
  void flushAll() {
    for (const char* n : {kSrc, kSync, kAudio, kVideo, kHw, kSf}) el(n)->flush();
    // The work thread comes last because handling an element's notice can post a task to it.
    // Flushed first, it could be empty at that moment and get the task afterwards.
    sctest::flushWorkThread();
  }

  ytesting::TempDir dir{"player-cache"};
  ytesting::FakeElementCatalogue cat;
  Events events;
  // Declared after events and cat, so it is also destroyed before them.
  std::shared_ptr<YFFMpegPullStream> kind;
};

// ---- URL choice -------------------------------------------------------------------

TEST_F(PlayerKind, ChoosesTheUrlFromDefinitionListsOnlyWithTheCacheOn) {
  const std::string twoEntries =
      R"([{"definition":"SD","url":[""]},{"definition":"HD","url":["hd1","hd2"]},)"
      R"({"definition":"FHD","url":["fhd1"],"encryptKey":"0123456789abcdef0123456789abcdef","encrypt":true}])";
  const std::string noUrls = R"([{"definition":"SD","url":[]},{"definition":"HD","url":[""]}])";
  struct Case {
    const char* name;
    bool cache;
    std::string json;
    int definition;
    std::vector<std::string> list;
    std::string cdn;
    bool started;
    std::string url, key;
    bool multiCdn;
  };
  // Definition 0 asks for SD, 1 for HD, 2 for FHD, and 100 is the automatic choice. The order
  // under test is: definition lists (with the cache on), then cdn_url_list, then cdn_url. multiCdn
  // is true exactly when the URL came from cdn_url_list, even if that list has a single entry.
  const Case cases[] = {
      {"SD without url falls to the first entry with one", true, twoEntries, 0, {"c1"}, "u", true, "hd1", "", false},
      {"automatic takes the first entry with a url", true, twoEntries, 100, {}, "", true, "hd1", "", false},
      {"encrypted entry hands its key over", true, twoEntries, 2, {}, "", true, "fhd1",
       "0123456789abcdef0123456789abcdef", false},
      {"cache off ignores the lists: the CDN list", false, twoEntries, 1, {"c1", "c2"}, "u", true, "c1", "", true},
      {"cache off, no list: the CDN url", false, twoEntries, 1, {}, "u", true, "u", "", false},
      {"no entry with a url falls back to the CDN list", true, noUrls, 1, {"c1"}, "u", true, "c1", "", true},
      {"then to the CDN url", true, noUrls, 1, {}, "u", true, "u", "", false},
      {"nothing to play", true, noUrls, 1, {}, "", false, "", "", false},
  };
  sctest::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a kind of its own: the last row checks that the source got no set-up at all,
    // which would not hold for an element that an earlier row had started.
    kind.reset();
    PlayStreamOptions o;
    o.cacheEnable = c.cache;
    o.m3u8_dir_path = c.cache ? dir.path() : "";
    o.url_json_string = c.json;
    o.definition = c.definition;
    o.cdn_url_list = c.list;
    o.cdn_url = c.cdn;
    EXPECT_EQ(buildAndStart(o), c.started);
    if (!c.started) {
      EXPECT_TRUE(el(kSrc)->setups().empty());
      continue;
    }
    auto s = srcSetup();
    EXPECT_EQ(s["url"].toString(), c.url);
    EXPECT_EQ(s["m3u8_decode_key"].toString(), c.key);
    EXPECT_EQ(s["multiCdn"].toBool(), c.multiCdn);
    EXPECT_FALSE(s["deleteOldM3u8"].toBool());
  }
  struct stat st {};
  EXPECT_EQ(stat((dir.path() + "/videoCacheDir").c_str(), &st), 0) << "the kind made the cache folder";
  EXPECT_TRUE(log.contains("url_json_string:"));
  EXPECT_FALSE(log.contains("0123456789abcdef0123456789abcdef")) << "the key never reaches a log line";
}

// Each failure moves one URL on (wrapping), the next start says to drop old
// playlists, and each failure is counted at its position until the next query.
TEST_F(PlayerKind, FailoverMovesOneUrlPerFailureAndCountsFailures) {
  sctest::LogCapture log;
  PlayStreamOptions o;
  o.cdn_url_list = {"http://a/x.m3u8?token=t1", "http://b/x.m3u8"};
  // The start position matters beyond playback: it becomes the key "1500" under which the failures
  // are counted below.
  o.start_pos = 1500;
  ASSERT_TRUE(buildAndStart(o));
  EXPECT_EQ(srcSetup()["url"].toString(), "http://a/x.m3u8?token=t1");

  // With two URLs the index goes 0, 1, 0, 1: the first failure moves to b, the second wraps back
  // to a, the third reaches b again.
  const std::vector<std::string> expected = {"http://b/x.m3u8", "http://a/x.m3u8?token=t1", "http://b/x.m3u8"};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    // Alternates a failure to start with an error while running, to show that both move the URL on
    // by one and both count as a failure.
    if (i % 2 == 0)
      el(kSrc)->emitStartFailed(22);
    else
      el(kSrc)->emitRunningError(22);
    // The events are never cleared in this loop, so round i waits for i + 1 failures in total.
    ASSERT_TRUE(events.waitFor("ConnFailed", static_cast<int>(i + 1)));
    // What the owning input stream does on a connection failure.
    kind->stop();
    // The same kind is started again. A new one would begin at the first URL and lose the failure
    // count.
    ASSERT_TRUE(buildAndStart(o));
    auto s = srcSetup();
    EXPECT_EQ(s["url"].toString(), expected[i]);
    EXPECT_TRUE(s["deleteOldM3u8"].toBool());
    EXPECT_TRUE(s["multiCdn"].toBool());
  }
  PlayerQosStat q;
  kind->getPlayerQosStat(q);
  EXPECT_EQ(q.played_fail_count, 3);
  EXPECT_EQ(q.played_fail_positions, (std::map<std::string, int32_t>{{"1500", 3}}));
  // Reading the figures also resets them, so a second query straight after the first finds
  // nothing. Whoever reads them has to keep them.
  PlayerQosStat again;
  kind->getPlayerQosStat(again);
  EXPECT_EQ(again.played_fail_count, 0);
  EXPECT_TRUE(again.played_fail_positions.empty());
  EXPECT_TRUE(log.contains("[player]YFFMpegPullStream::start:http://a/x.m3u8 url_index:0"));
  EXPECT_FALSE(log.contains("token=t1")) << "URLs are logged without their query";
}

// ---- decoder choice and chain -------------------------------------------------------

TEST_F(PlayerKind, HardwareDecodingOnlyWhenBothVerdictsSayOneOrTheProbeAsks) {
  struct Case {
    bool hw, detect;
    const char *h264, *h265;
    bool useHw;
  };
  // The verdict must be exactly "1" for both codecs: "11" does not pass, nor does one codec alone.
  // Good verdicts do nothing unless hw_decode is set. In the last row the probe flag overrides the
  // verdicts, so hardware is used despite "0" for H.264.
  const Case cases[] = {
      {true, false, "1", "1", true},   {true, false, "1", "0", false}, {true, false, "", "1", false},
      {true, false, "1", "11", false}, {false, false, "1", "1", false}, {true, true, "0", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.h264) + "/" + c.h265 + (c.detect ? " detect" : "") + (c.hw ? " hw" : ""));
    kind.reset();
    setVerdicts(c.h264, c.h265);
    PlayStreamOptions o;
    o.cdn_url = "http://h/v.mp4";
    o.hw_decode = c.hw;
    o.hw_decode_detect = c.detect;
    ASSERT_TRUE(buildAndStart(o));
    EXPECT_EQ(el(kHw)->attached(), c.useHw);
    EXPECT_EQ(el(kSf)->attached(), !c.useHw);
    auto decoder = el(c.useHw ? kHw : kSf);
    // ASSERT, because the next line reads element 0 and must not run on an empty list.
    ASSERT_EQ(decoder->setups().size(), 1u);
    EXPECT_EQ(parse(decoder->setups()[0])["hw_decode"].toBool(), c.useHw);
  }
}

TEST_F(PlayerKind, BuildsSixLinksSixElementsAndOneSetup) {
  PlayStreamOptions o;
  o.cdn_url = "/media/lesson.mp4";
  o.start_pos = 2500;
  o.pause = true;
  o.hls_living_start_time = 0;
  ASSERT_TRUE(buildAndStart(o));
  // The six links: source to video decoder and to audio decoder, each decoder to the sync filter,
  // and the sync filter to the video and the audio sink. The order within each list is checked
  // too.
  EXPECT_EQ(el(kSrc)->connections(), (std::vector<std::string>{kSf, kAdec}));
  EXPECT_EQ(el(kAdec)->connections(), std::vector<std::string>{kSync});
  EXPECT_EQ(el(kSf)->connections(), std::vector<std::string>{kSync});
  EXPECT_EQ(el(kSync)->connections(), (std::vector<std::string>{kVideo, kAudio}));
  // Each element is linked before it joins the chain.
  auto linksThenAdd = [&](const char* name) {
    std::vector<std::string> seen;
    // calls() holds everything done to the element, so the lambda keeps only links and the add, in
    // the order they happened.
    for (const auto& c : el(name)->calls())
      if (c == "add" || c.rfind("connect:", 0) == 0) seen.push_back(c);
    return seen;
  };
  EXPECT_EQ(linksThenAdd(kSrc), (std::vector<std::string>{std::string("connect:") + kSf,
                                                          std::string("connect:") + kAdec, "add"}));
  EXPECT_EQ(linksThenAdd(kSync), (std::vector<std::string>{std::string("connect:") + kVideo,
                                                           std::string("connect:") + kAudio, "add"}));
  for (const char* n : {kSrc, kSf, kAdec, kSync, kAudio, kVideo}) {
    EXPECT_TRUE(el(n)->attached()) << n;
    EXPECT_EQ(el(n)->count("start"), 1) << n;
  }
  EXPECT_FALSE(el(kHw)->attached());
  // The set-up is compared as one whole string, so a new key, a changed default or another key
  // order fails here and has to be entered in the expected text.
  EXPECT_EQ(el(kSrc)->setups(),
            std::vector<std::string>{
                R"({"cacheEnable":false,"cacheTime":60,"deleteOldM3u8":false,"m3u8DirPath":"","m3u8_decode_key":"",)"
                R"("maxCacheFileCount":3,"multiCdn":false,"pause":true,"prepareCache":false,"startPos":2500,)"
                R"("streamName":"stream","url":"/media/lesson.mp4"})"});
  EXPECT_EQ(el(kSync)->setups(),
            std::vector<std::string>{R"({"hls_living_start_time":0,"maxCacheDuration":50000,"streamName":"stream"})"});
  EXPECT_EQ(el(kAdec)->setups(), std::vector<std::string>{"{}"});
  EXPECT_EQ(el(kSf)->setups(),
            std::vector<std::string>{R"({"hw_decode":false,"hw_decode_detect":false,"streamName":"stream"})"});
  EXPECT_TRUE(el(kAudio)->setups().empty());
  EXPECT_TRUE(el(kVideo)->setups().empty());

  // Stopping twice leaves it stopped; the chain lets every element go.
  kind->stop();
  kind->stop();
  for (const char* n : {kSrc, kSf, kAdec, kSync, kAudio, kVideo}) EXPECT_FALSE(el(n)->attached()) << n;
}

TEST_F(PlayerKind, RefusedStepsFailTheStart) {
  struct Case {
    const char* element;
    std::function<void(FakeMediaObj&)> fault;
    const char* log;
  };
  // Each fault stops the start at a different step, and the log line tells which. refuseAdd shows
  // up on the link into the element (source to audio decoder), failConnect on the link out of it
  // (audio decoder to sync filter).
  const Case cases[] = {
      // A refused element fails at its first link, which comes before any add.
      {kAdec, [](FakeMediaObj& o) { o.refuseAdd(true); }, "connectMediaObject _media_src _audio_decoder failed"},
      {kAdec, [](FakeMediaObj& o) { o.failConnect(true); }, "connectMediaObject _audio_decoder _sync_filter failed"},
      {kSync, [](FakeMediaObj& o) { o.failSetup(true); }, "_chain setup failed"},
      {kAudio, [](FakeMediaObj& o) { o.offerAudioProducer(false); }, "_audio_render getAudioProducer failed"},
      {kVideo, [](FakeMediaObj& o) { o.failStart(true); }, "_chain start failed!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    kind.reset();
    // The fault is set while no kind exists, so that the kind made inside buildAndStart meets it
    // from its first step.
    cat.script(c.element, c.fault);
    sctest::LogCapture log;
    PlayStreamOptions o;
    o.cdn_url = "http://h/v.mp4";
    EXPECT_FALSE(buildAndStart(o));
    EXPECT_TRUE(log.contains(c.log));
    kind.reset();
    // The fault is taken back before the next row. Without this the audio sink would still offer
    // no producer, and the last row would fail for that reason instead of at the chain's start.
    cat.script(c.element, defaultScript(c.element));
  }
}

// ---- controls -------------------------------------------------------------------------

TEST_F(PlayerKind, PauseResumeSeekAndSpeedReachTheirElements) {
  make();
  {
    sctest::LogCapture log;
    kind->seekTo(1000);
    kind->setSpeed(2.0f);
    kind->pause();
    EXPECT_TRUE(log.contains("YFFMpegPullStream::seekTo is not running"));
    EXPECT_TRUE(log.contains("YFFMpegPullStream::pause is not running"));
  }
  PlayStreamOptions o;
  o.cdn_url = "http://h/v.mp4";
  o.pause = true;
  ASSERT_TRUE(buildAndStart(o));
  auto src = el(kSrc), sync = el(kSync);
  // Starting sends the source no command; pause and start position travel in its set-up, so the
  // commands counted later come from the controls alone.
  EXPECT_EQ(src->count("command"), 0);
  src->emitStarted();
  ASSERT_TRUE(events.waitFor("Connected"));
  // Every notice the source has queued lands now, not in the middle of the
  // seeks below (a late start notice reports the position of the seek).
  ASSERT_TRUE(src->flush());
  EXPECT_TRUE(kind->isPlaying());
  kind->pause();
  EXPECT_FALSE(kind->isPlaying());
  EXPECT_EQ(sync->count("pause:1"), 1);
  kind->resume();
  EXPECT_TRUE(kind->isPlaying());
  EXPECT_EQ(sync->count("pause:0"), 1);
  EXPECT_EQ(src->count("pause:0"), 1) << "a start paused lets the source go on resume";
  kind->resume();
  // The second resume() finds the source already released and does not release it again.
  EXPECT_EQ(src->count("pause:0"), 1);

  kind->setSpeed(2.0f);
  ASSERT_EQ(sync->count("command:0:1"), 1);
  for (const auto& c : sync->calls()) {
    if (c.rfind("command:0:1:", 0) == 0) {
      // 12 is the length of "command:0:1:", so what remains is the JSON. It is compared as a
      // number, which leaves the way 2.0 is written out of the test.
      EXPECT_DOUBLE_EQ(parse(c.substr(12))["speed"].toDouble(), 2.0);
    }
  }

  // Two seeks before the filter completes: two commands, one completion.
  kind->seekTo(5000);
  kind->seekTo(6000);
  EXPECT_EQ(src->count("command:0:0:{\"time\":5000}"), 1);
  EXPECT_EQ(src->count("command:0:0:{\"time\":6000}"), 1);
  // While a seek is pending the position is its target, here the later of the two, before any
  // frame from there has arrived.
  EXPECT_EQ(kind->getCurrentPosition(), 6000);
  auto done = std::make_shared<yms_core::MediaSeekResult>();
  done->position = 6040;
  done->success = true;
  // Sent twice, as for two seeks. SeekComplete is raised once, but the position 6040 is reported
  // both times; the duration is 0 because no media information came in this test.
  sync->emitSeekComplete(done);
  sync->emitSeekComplete(done);
  sync->flush();
  EXPECT_EQ(events.count("SeekComplete"), 1);
  EXPECT_EQ(events.count("Pos:6040/0"), 2);

  // The filter asks for a seek of its own: it goes through seekTo on the work thread.
  sync->emitSeekTo(7000);
  // The order matters: the filter's notice has to be handled first, since that is what puts the
  // seek on the work thread.
  sync->flush();
  sctest::flushWorkThread();
  EXPECT_EQ(src->count("command:0:0:{\"time\":7000}"), 1);
}

// ---- reports ---------------------------------------------------------------------------

TEST_F(PlayerKind, AiPositionsFireOncePerPassAndAtTheEnd) {
  PlayStreamOptions o;
  o.cdn_url = "http://h/v.mp4";
  o.ai_position_vector = {5000, 9000};
  startQuiet(o);
  mediaInfo(R"({"duration":10000,"startTime":0,"hasVideo":true})");
  EXPECT_EQ(el(kSync)->count("command:0:3:{\"duration\":10000,\"startTime\":0,\"hasVideo\":true}"), 1)
      << "the filter gets the media information unchanged";

  // 5020 has passed 5000, so the position is reported, then the AI position, and the sync filter
  // is paused. The frame at 5050 has passed it as well but raises nothing, because 5000 has
  // already fired in this pass.
  syncFrame(5020);
  EXPECT_EQ(events.all(), (std::vector<std::string>{"Pos:5020/10000", "Ai:5000"}));
  EXPECT_EQ(el(kSync)->count("pause:1"), 1);
  syncFrame(5050);
  EXPECT_EQ(events.count("Ai:5000"), 1);
  kind->seekTo(0);
  syncFrame(5030);
  EXPECT_EQ(events.count("Ai:5000"), 1) << "a frame from before the seek leaves synchronisation after it";
  EXPECT_EQ(el(kSync)->count("pause:1"), 1);
  auto done = std::make_shared<yms_core::MediaSeekResult>();
  done->success = true;
  el(kSync)->emitSeekComplete(done);
  el(kSync)->flush();
  // Clears what completing the seek raised, so that the list below holds only the effect of the
  // next frame.
  events.clear();
  syncFrame(5030);
  EXPECT_EQ(events.all(), (std::vector<std::string>{"Pos:5030/10000", "Ai:5000"})) << "a seek re-arms every position";

  // Duration 9050: 9000 never fires on a frame, but does at the end of the media,
  // where a pending seek completes first.
  events.clear();
  // Newer media information replaces the old duration. The last 100 ms now begin at 8950, so 9000
  // lies inside them and the frame at 9010 cannot fire it.
  mediaInfo(R"({"duration":9050})");
  syncFrame(9010);
  EXPECT_TRUE(events.all().empty());
  kind->seekTo(8000);
  // The end of the media arrives by the same route as an error, but ends in Completed and not in
  // ConnFailed. The position is given as the full duration, and 9000 fires since it lies in the
  // last second; 5000 does not.
  el(kSrc)->emitRunningError(YFFMpegPullStream::kEndOfMedia);
  el(kSrc)->flush();
  EXPECT_EQ(events.all(), (std::vector<std::string>{"SeekComplete", "Pos:9050/9050", "Ai:9000", "Completed"}));
}

TEST_F(PlayerKind, AiPositionCasesNearStartAndEnd) {
  struct Case {
    const char* name;
    std::vector<int64_t> positions;
    const char* info;
    int64_t frame;  // -1: the end of the media instead
    std::vector<std::string> expected;
  };
  // With a start time of 3000, the frame at 2500 comes before it, so the position is reported as 0
  // and 2000 still fires. The frame at 3200 is only 200 past the start, short of 2000, so nothing
  // is raised; a frame from the sync filter that fires no AI position gives no position report
  // here either.
  const Case cases[] = {
      {"before the start time: position reported as 0", {2000}, R"({"duration":10000,"startTime":3000})", 2500,
       {"Pos:0/10000", "Ai:2000"}},
      {"past the start time it waits to be passed", {2000}, R"({"duration":10000,"startTime":3000})", 3200, {}},
      {"two positions in the last second both fire at the end", {9200, 9500}, R"({"duration":10000})", -1,
       {"Pos:10000/10000", "Ai:9200", "Ai:9500", "Completed"}},
      {"the last 100 ms never fire on a frame", {9950}, R"({"duration":10000})", 9960, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old kind goes before the list is cleared, so that none of its late events can land in
    // the next row's list.
    kind.reset();
    events.clear();
    PlayStreamOptions o;
    o.cdn_url = "http://h/v.mp4";
    o.ai_position_vector = c.positions;
    startQuiet(o);
    mediaInfo(c.info);
    if (c.frame >= 0) {
      syncFrame(c.frame);
    } else {
      el(kSrc)->emitRunningError(YFFMpegPullStream::kEndOfMedia);
      el(kSrc)->flush();
    }
    EXPECT_EQ(events.all(), c.expected);
  }
}

TEST_F(PlayerKind, RenderedPicturesReportFirstFrameAndSizes) {
  PlayStreamOptions o;
  o.cdn_url = "http://h/v.mp4";
  startQuiet(o);
  // Sent before the pictures, because the kind marks each rendered frame with the colour space it
  // knows by then.
  mediaInfo(R"({"duration":10000,"colorSpaceIs709":true})");
  auto render = el(kVideo);
  auto a = frameAt(0, 640, 360), b = frameAt(40, 640, 360), c = frameAt(80, 1280, 720);
  for (auto& f : {a, b, c}) render->emitFrame(f);
  render->flush();
  // The second picture has the size of the first and raises nothing; only a change of size is
  // reported, and the first frame only once.
  EXPECT_EQ(events.all(), (std::vector<std::string>{"FirstFrame:2", "Size:640x360", "Size:1280x720"}));
  EXPECT_TRUE(a->bt709 && c->bt709);
}

// Played sound sets the position; reports come once per interval on the
// engine's clock, none while a seek is pending, and the cache figures with them.
TEST_F(PlayerKind, PositionAndCacheReportsFollowTheInterval) {
  // Made before the start so that the stream reads fake time from the beginning. It is gone before
  // TearDown drops the kind, a case the process-wide fake clock allows for.
  EngineTestClock clock;
  PlayStreamOptions o;
  o.cdn_url = "http://h/v.m3u8";
  o.cacheEnable = true;
  o.m3u8_dir_path = dir.path();
  startQuiet(o);
  ytesting::FakeAudioConsumer consumer;
  kind->addAudioConsumer(&consumer);
  el(kSrc)->setCache(4096, 2000);
  mediaInfo(R"({"duration":60000})");
  auto audio = el(kAudio);
  auto play = [&](int64_t from, int frames) {
    for (int i = 0; i < frames; ++i) {
      audio->emitFrame(frameAt(from + 20 * i));
      // Each frame is handled before the clock moves. Otherwise frames could queue up and be
      // handled at a later time, and the interval would fall on other frames.
      audio->flush();
      clock.advanceMs(20);
    }
  };
  // Frames run from 0 to 1980 with the clock in step. The first is reported at once; at 1000
  // exactly 1000 ms have gone by and nothing comes, so the second report is at 1020.
  play(0, 100);  // two seconds of sound
  EXPECT_EQ(events.all(),
            (std::vector<std::string>{"Pos:0/60000", "Cache:4096/2000", "Pos:1020/60000", "Cache:4096/2000"}));
  EXPECT_EQ(kind->getCurrentPosition(), 1980);
  EXPECT_EQ(consumer.count(), 100u);

  events.clear();
  kind->seekTo(30000);
  // Frames from 2000 to 3180. The next report would be due at 2040, that is 1020 + 1020, which is
  // why this value is the one checked for absence; the cache figures still come.
  play(2000, 60);
  EXPECT_EQ(events.count("Pos:2040/60000"), 0) << "no position while the seek is pending";
  EXPECT_GE(events.count("Cache:4096/2000"), 1);
  // The consumer is a local of this test and the kind outlives it, so it has to be removed here.
  // The count stays at 100 + 60 = 160, without the frame at 3200.
  kind->removeAudioConsumer(&consumer);
  play(3200, 1);
  EXPECT_EQ(consumer.count(), 160u);
}

// ---- failures -----------------------------------------------------------------------------

TEST_F(PlayerKind, DefinitionSwitchIsUndoneWhenItsStartFails) {
  PlayStreamOptions o;
  o.cacheEnable = true;
  o.m3u8_dir_path = dir.path();
  o.definition = 1;
  o.url_json_string = R"([{"definition":"SD","url":["sd"]},{"definition":"HD","url":["hd"]}])";
  ASSERT_TRUE(buildAndStart(o));
  EXPECT_EQ(srcSetup()["url"].toString(), "hd");
  // Gives the kind a picture size for the old definition. A switch counts as confirmed once a
  // picture of another size is rendered.
  el(kVideo)->emitFrame(frameAt(0, 1280, 720));
  el(kVideo)->flush();

  kind->switchDefinition(0);
  EXPECT_EQ(srcSetup()["url"].toString(), "sd");
  // No picture has come since the switch, so this failure undoes it rather than being reported as
  // a lost connection.
  el(kSrc)->emitStartFailed(22);
  ASSERT_TRUE(events.waitFor("SwitchFailed:1"));
  // The event alone does not prove that the restart at the old definition is done; the flush waits
  // for it before the set-up is read.
  flushAll();
  EXPECT_EQ(srcSetup()["url"].toString(), "hd") << "restarted at the old definition";
  EXPECT_EQ(events.count("ConnFailed"), 0);

  // A switch confirmed by a new picture size is kept: a later failure is a plain one.
  kind->switchDefinition(0);
  el(kVideo)->emitFrame(frameAt(0, 640, 360));
  el(kVideo)->flush();
  el(kSrc)->emitStartFailed(22);
  ASSERT_TRUE(events.waitFor("ConnFailed"));
  EXPECT_EQ(events.count("SwitchFailed:0"), 0);
}

TEST_F(PlayerKind, VideoDecoderErrorTurnsHardwareDecodingOff) {
  setVerdicts("1", "1");
  PlayStreamOptions o;
  o.cdn_url = "http://h/v.mp4";
  o.hw_decode = true;
  o.cacheEnable = true;
  o.m3u8_dir_path = dir.path();
  ASSERT_TRUE(buildAndStart(o));
  ASSERT_TRUE(el(kHw)->attached());
  mediaInfo(R"({"duration":10000})");
  el(kHw)->emitRunningError(22);
  ASSERT_TRUE(events.waitFor("ConnFailed"));
  // The time is 0 because no frame was played before the error.
  EXPECT_EQ(el(kSrc)->count("command:0:5:{\"time\":0}"), 1) << "the cache keeps the position";
  // The switch restarts the same kind, which now takes the software decoder although both verdicts
  // still say "1" and hw_decode was asked for: the kind itself remembers the decoder error.
  kind->switchDefinition(1);
  EXPECT_TRUE(el(kSf)->attached());
  EXPECT_FALSE(el(kHw)->attached());
  EXPECT_FALSE(parse(el(kSf)->setups().back())["hw_decode"].toBool());
}

// ---- live HLS and its NTP start ------------------------------------------------------------

TEST_F(PlayerKind, LiveHlsStartsAtNtpNowMinusItsStartAndCompletesOnce) {
  ytesting::SntpDouble ntp;
  ntp.start();
  SspContext ssp;
  ssp.ntp_server = ntp.address();
  PlayStreamOptions o;
  o.cdn_url = "http://h/live.m3u8";
  // The live stream began 100000 ms ago, so the start position should be close to 100000. The
  // tolerance of 2000 covers the time the calibration and the start take.
  o.hls_living_start_time = yms_core::getTimestampMs() - 100000;
  ASSERT_TRUE(buildAndStart(o, ssp));
  // buildAndStart returns before the source runs, as the NTP calibration comes first. The set-up
  // must not be read before this wait is over.
  ASSERT_TRUE(waitUntil([&] { return el(kSrc)->count("start") == 1; }));
  EXPECT_NEAR(static_cast<double>(srcSetup()["startPos"].toInt64()), 100000.0, 2000.0);
  EXPECT_EQ(parse(el(kSync)->setups()[0])["hls_living_start_time"].toInt64(), o.hls_living_start_time);

  // The notice comes three times with a duration below the start position of about 100000, and
  // still Completed is raised once.
  mediaInfo(R"({"duration":60000})");
  mediaInfo(R"({"duration":60000})");
  mediaInfo(R"({"duration":60000})");
  EXPECT_EQ(events.count("Completed"), 1);
  ntp.stop();
}

TEST_F(PlayerKind, StoppedWhileNtpCalibratesGetsNoResult) {
  ytesting::SntpDouble ntp;
  // The server takes requests but never answers, which holds the kind in its calibration.
  ntp.setMode(ytesting::SntpDouble::Mode::Silent);
  ntp.start();
  SspContext ssp;
  ssp.ntp_server = ntp.address();
  PlayStreamOptions o;
  o.cdn_url = "http://h/live.m3u8";
  o.hls_living_start_time = yms_core::getTimestampMs() - 5000;
  ASSERT_TRUE(buildAndStart(o, ssp));
  // Waits until a request has gone out, so that the stop falls in the middle of the calibration
  // and not before it.
  ASSERT_TRUE(waitUntil([&] { return ntp.requestCount() >= 1; }));
  kind->stop();
  kind.reset();
  // The calibration gives up after a second; its result must go nowhere.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_TRUE(events.all().empty());
  // The source was never set up: the late result did not start the chain of a kind that is gone.
  EXPECT_TRUE(el(kSrc)->setups().empty());
  ntp.stop();
}

}  // namespace
}  // namespace yms
