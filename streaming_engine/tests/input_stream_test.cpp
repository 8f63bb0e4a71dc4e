// The engine-level pull stream on fake kinds, against the streaming service
// double, with time moved by the test clock.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_test_clock.h"
#include "http/yms_http.h"
#include "iyms_thread.h"
#include "report/action_item.h"
#include "report/action_report.h"
#include "rtc_base/time_utils.h"
#include "service_client_support.h"
#include "stream_doubles.h"
#include "yms/yms_engine_error.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_input_stream.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"

using namespace yms;
using sctest::LogCapture;
using sctest::waitUntil;
using ytesting::Fault;

namespace {

::testing::Environment* const kHub = ::testing::AddGlobalTestEnvironment(new sctest::HubEnvironment);

// Runs every work-thread task posted before the call (and what they post at once).
void settle() {
  // Three passes, because a task may post another one that lands behind the current flush; the
  // next pass picks that one up. Work that waits for the test clock or for an HTTP answer is not
  // covered, so tests pair this with advance() or answered().
  for (int i = 0; i < 3; ++i) sctest::flushWorkThread();
}

// ---- a fake kind ------------------------------------------------------------------

struct FakeKind : InputStreamSlots<IPullMediaStream> {
  explicit FakeKind(PullKind k) : kind(k) {}
  PullKind kind;
  // Atomic because the stream builds, starts and stops a kind in tasks on the work thread while
  // the test thread reads the counts.
  std::atomic<int> builds{0}, starts{0}, stops{0};
  // What start() reports back. False makes the stream treat the attempt as failed and post a
  // retry. FakeKinds::create() seeds it from the factory's flag, so a test that lets a kept object
  // succeed later has to flip it here too.
  std::atomic<bool> startResult{true};
  std::atomic<int64_t> timeStamp{0}, renderTimeStamp{0};
  std::atomic<int32_t> audioLevel{7};
  // Arguments of the latest build(); a rebuild overwrites them. They have no lock, so tests read
  // them after settle(), once the building task is done.
  PlayStreamBuildOptions built;
  SspContext builtSsp;
  std::mutex m;
  // Names of the operations that reached the kind, in order, guarded by m. Nothing clears it, so a
  // name once logged keeps called() true for the life of the object; the slot table depends on
  // naming each forwarded call in a single row.
  std::vector<std::string> calls;
  StreamReportInfo report;

  void call(const std::string& c) {
    std::lock_guard<std::mutex> lock(m);
    calls.push_back(c);
  }
  bool called(const std::string& c) {
    std::lock_guard<std::mutex> lock(m);
    return std::find(calls.begin(), calls.end(), c) != calls.end();
  }
  // Succeeds every time, so the one way a fake attempt fails after its kind was made is start().
  // The two name strings and the engine config are not recorded.
  bool build(const std::string&, const std::string&, const PlayStreamBuildOptions& o, const IYmsEngineConfig&,
             const SspContext& s) override {
    ++builds;
    built = o;
    builtSsp = s;
    return true;
  }
  yms_core::AudioProducer* getAudioProducer() override { return nullptr; }
  // Replaces the whole struct, not single fields: whatever the caller had filled in before is
  // overwritten by what the test put in report.
  void fillStreamReportInfo(StreamReportInfo& info) override { info = report; }
  int64_t getRenderTimeStamp() override { return renderTimeStamp; }
  std::atomic<bool> qosFails{false};
  // On the failing path the fields are written before false is returned, so a caller that let the
  // kind write straight into its cache would end up with rtt 99 and "half" there. The good path
  // gives 42 and "fake", which lets a test tell the two samples apart.
  bool onNeedInputStreamQosData(InputStreamQosStat& s) override {
    if (qosFails) {  // a producer that gives up half-way through its sample
      s.rtt = 99;
      s.protocol = "half";
      return false;
    }
    s.rtt = 42;
    s.protocol = "fake";
    return true;
  }
  bool start() override {
    ++starts;
    return startResult;
  }
  void stop() override { ++stops; }
  // The comma operator logs the call, then yields the answer. True is chosen against the false a
  // stream without a running kind gives, so a true seen by the caller must have come from here.
  bool isMutePullVideo() override { return call("isMutePullVideo"), true; }
  void mutePullVideo(bool) override { call("mutePullVideo"); }
  bool isMutePullAudio() override { return call("isMutePullAudio"), true; }
  void mutePullAudio(bool) override { call("mutePullAudio"); }
  void setPlayVolume(double) override { call("setPlayVolume"); }
  // Not logged through call(): the stream answers this from a cached figure, so the slot table
  // lists it as not forwarded and a log entry would have no reader.
  int32_t getAudioLevel() override { return audioLevel; }
  void pause() override { call("pause"); }
  void resume() override { call("resume"); }
  void seekTo(int64_t) override { call("seekTo"); }
  void setSpeed(float) override { call("setSpeed"); }
  std::string getAudioEncoderType() override { return call("getAudioEncoderType"), "opus"; }
  // Each record call is logged and changes the consumers the kind would feed.
  void addRecordAudioConsumer(yms_core::AudioConsumer* c) override { call("addRecordAudioConsumer"), recordAudio.add(c); }
  void addRecordVideoConsumer(yms_core::VideoConsumer* c) override { call("addRecordVideoConsumer"), recordVideo.add(c); }
  void removeRecordAudioConsumer(yms_core::AudioConsumer* c) override {
    call("removeRecordAudioConsumer"), recordAudio.remove(c);
  }
  void removeRecordVideoConsumer(yms_core::VideoConsumer* c) override {
    call("removeRecordVideoConsumer"), recordVideo.remove(c);
  }
  ConsumerSet<yms_core::AudioConsumer> recordAudio;
  ConsumerSet<yms_core::VideoConsumer> recordVideo;
  // Drops the callback; tests check that the registration arrived, not that the notice fires.
  void addRecordEvent(std::function<void()>) override { call("addRecordEvent"); }
  void setStreamMode(int32_t) override { call("setStreamMode"); }
  int64_t getCurrentTimeStamp() override { return call("getCurrentTimeStamp"), timeStamp.load(); }
  void switchDefinition(int32_t) override { call("switchDefinition"); }
  PlayerQosStat playerStat;
  // Hands out a copy and leaves playerStat as it is. A test that wants a failure reported a single
  // time has to reset playerStat itself between two report windows.
  void getPlayerQosStat(PlayerQosStat& s) override { call("getPlayerQosStat"), s = playerStat; }
};

// Factory installed for the length of a test. It remembers the kinds it made, so tests can inspect
// them even after the stream dropped them. The event sink and the stream passed to create() are
// ignored: fakes raise no events by themselves, and tests call the stream's event methods directly
// instead.
class FakeKinds : public InputStreamKindFactory {
 public:
  // Copies the start result at creation, so changing the factory flag affects kinds made
  // afterwards and not those already handed out. The lock is needed because the stream creates
  // kinds from its own tasks while the test reads the list.
  std::shared_ptr<IPullMediaStream> create(PullKind kind, YmsEngineInputStreamEvent*, YmsEngineInputStream*,
                                           int64_t) override {
    auto k = std::make_shared<FakeKind>(kind);
    k->startResult = startResult.load();
    std::lock_guard<std::mutex> lock(m);
    made.push_back(k);
    return k;
  }
  // Returns a copy, so the caller can loop without holding the lock, and the shared pointers keep
  // the kinds alive meanwhile.
  std::vector<std::shared_ptr<FakeKind>> kinds() {
    std::lock_guard<std::mutex> lock(m);
    return made;
  }
  // Null when no kind was made; tests assert on the pointer before using it.
  std::shared_ptr<FakeKind> last() {
    std::lock_guard<std::mutex> lock(m);
    return made.empty() ? nullptr : made.back();
  }
  std::atomic<bool> startResult{true};
  std::mutex m;
  std::vector<std::shared_ptr<FakeKind>> made;
};

// ---- the engine's side ------------------------------------------------------------

class Receiver : public YmsEngineInputStreamEvent {
 public:
  // Pushes to both lists under one lock, so entry i of streams belongs to the event at entry i of
  // list. ForwardedEventsNameTheInputStream relies on that pairing.
  void add(const std::string& s, IYmsEngineInputStream* stream) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back(s);
    streams.push_back(stream);
  }
  // Returns the events since the previous take() and empties both lists, so consecutive checks do
  // not see each other's events. An expected empty vector therefore means that nothing arrived in
  // that span.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(m);
    auto out = list;
    list.clear();
    streams.clear();
    return out;
  }
  // Counts without clearing, for checks that an event came exactly once over a whole test.
  size_t count(const std::string& s) {
    std::lock_guard<std::mutex> lock(m);
    return std::count(list.begin(), list.end(), s);
  }
  // Code and text go into one string, so a single comparison covers both, as in
  // "Failed:-9994:stream conn failed".
  void onInputStreamFailed(InputStreamEventInfo i, int c, const std::string& msg) override {
    add("Failed:" + std::to_string(c) + ":" + msg, i.stream);
  }
  void onInputStreamConnected(InputStreamEventInfo i) override { add("Connected", i.stream); }
  void onInputStreamDisconnect(InputStreamEventInfo i) override { add("Disconnect", i.stream); }
  void onInputStreamReconnected(InputStreamEventInfo i) override { add("Reconnected", i.stream); }
  void onInputStreamConnFailed(InputStreamEventInfo i) override { add("ConnFailed", i.stream); }
  void onInputStreamFirstFrame(InputStreamEventInfo i) override { add("FirstFrame", i.stream); }
  void onInputStreamFrameDetail(InputStreamEventInfo i, const std::string& d) override {
    add("Detail:" + d, i.stream);
  }
  void onInputStreamVideoSizeChanged(InputStreamEventInfo i, int w, int h) override {
    add("Size:" + std::to_string(w) + "x" + std::to_string(h), i.stream);
  }
  void onInputStreamStartSwitchDefinition(InputStreamEventInfo i) override { add("StartSwitch", i.stream); }
  void onInputStreamNeedSwitchDefinition(InputStreamEventInfo i) override { add("NeedSwitch", i.stream); }
  // std::to_string turns the flag into 0 or 1: a rate of 100 with show false reads "Bytes:100:0".
  void onInputStreamPackReceivePerBytes(InputStreamEventInfo i, int r, bool show) override {
    add("Bytes:" + std::to_string(r) + ":" + std::to_string(show), i.stream);
  }
  void onInputStreamSwitchDefinitionFailed(InputStreamEventInfo i) override {
    add("SwitchFailed:" + std::to_string(i.definition), i.stream);
  }
  void onInputStreamCompleted(InputStreamEventInfo i) override { add("Completed", i.stream); }
  void onCurrentPostionCallBack(IYmsEngineInputStream* s, int64_t p, int64_t d) override {
    add("Position:" + std::to_string(p) + ":" + std::to_string(d), s);
  }
  void onCacheBufferSizeCallBack(IYmsEngineInputStream* s, int64_t a, int64_t b) override {
    add("Cache:" + std::to_string(a) + ":" + std::to_string(b), s);
  }
  void onInputStreamBuffering(InputStreamEventInfo i, bool end) override {
    add("Buffering:" + std::to_string(end), i.stream);
  }
  void onInputStreamSeekComplete(InputStreamEventInfo i) override { add("SeekComplete", i.stream); }
  void onFoundAiPostionCallBack(IYmsEngineInputStream* s, int64_t p) override {
    add("Ai:" + std::to_string(p), s);
  }
  std::mutex m;
  std::vector<std::string> list;
  std::vector<IYmsEngineInputStream*> streams;
};

// Report sink that keeps the items in memory instead of sending them, so tests can check fields
// directly. init() and start() just succeed, and items are accepted without either having been
// called.
class Items : public ActionReportBase {
 public:
  bool init(const std::string&, const IYmsEngineConfig&) override { return true; }
  bool start() override { return true; }
  void stop() override {}
  void addItem(std::shared_ptr<IActionItem> item) override {
    std::lock_guard<std::mutex> lock(m);
    items.push_back(item);
  }
  // Picks the items of one type by dynamic cast, in the order they were added. The list is left
  // alone, so counts grow over the test: a second report of a type shows up as size 2, not as a
  // fresh 1.
  template <class T>
  std::vector<std::shared_ptr<T>> of() {
    std::lock_guard<std::mutex> lock(m);
    std::vector<std::shared_ptr<T>> out;
    for (auto& i : items)
      if (auto t = std::dynamic_pointer_cast<T>(i)) out.push_back(t);
    return out;
  }
  std::mutex m;
  std::vector<std::shared_ptr<IActionItem>> items;
};

// ---- fixture ------------------------------------------------------------------------

class InputStreamTest : public ::testing::Test {
 public:
  // The service comes up first because the streaming double is built on it and the config takes
  // its base URL. The factory and the clock are in place before a test calls make(), so the stream
  // under test uses both from its first task.
  void SetUp() override {
    service_.start();
    streaming_ = std::make_unique<ytesting::StreamingServiceDouble>(service_);
    config_.api_server = service_.baseUrl();
    config_.mcp_server = service_.baseUrl();
    config_.uid = 7;
    ssp_.app_id = "app";
    ssp_.token = "tok";
    setInputStreamKindFactory(kinds_);
    clock_ = std::make_unique<EngineTestClock>();
  }
  // The stream goes first and settle() runs what its end left on the work thread while clock,
  // factory and service still exist. The factory is set through a free function and would outlive
  // the fixture, so it is put back to null before the next test.
  void TearDown() override {
    // The captured log is printed for a failed test when the variable is set, which keeps ordinary
    // runs quiet.
    if (HasFailure() && getenv("INPUT_STREAM_TEST_LOG")) {
      for (const auto& l : log_.lines()) fprintf(stderr, "%s", l.c_str());
    }
    stream_.reset();
    settle();
    clock_.reset();
    setInputStreamKindFactory(nullptr);
    streaming_.reset();
    service_.stop();
  }

  // Sets what the schedule service answers. The provider decides the kind: "yrtc" gives YRtc, or
  // YRtcNetEQ when common holds {"netEQ":true}, "trtc" gives Plugin, and "zego" is refused. Call
  // it before start(), as the answer is fetched by the attempt.
  void scheduleRtc(const std::string& provider, const std::string& common = "{}") {
    streaming_->setScheduleReply(
        "edges", streaming_->rtcScheduleReply(provider, rtcInfoKey(), "[{\"cip\":\"127.0.0.1:1\"}]", false, common));
  }
  // Builds the new stream first, then the assignment destroys the one held before, so references
  // from an earlier make() are dead after this. An empty alias means the name itself; a different
  // one makes the companion stream of CompanionStreamPassesConnFailedOnWithoutRetry. Tests that
  // change config_ do so before calling this.
  YmsEngineInputStream& make(const PlayStreamOptions& o, const std::string& name = "s1",
                             const std::string& alias = "") {
    stream_ = std::make_unique<YmsEngineInputStream>(name, alias.empty() ? name : alias, o, config_, ssp_,
                                                     &receiver_, nullptr, items_, nullptr);
    return *stream_;
  }
  // Moves the test clock and lets what fell due run.
  void advance(int64_t ms) {
    // The order matters: moving the clock makes delayed tasks due, and settle() then runs them.
    // Calling advance(999) and then advance(1) checks both sides of a 1000 ms deadline.
    clock_->advanceMs(ms);
    settle();
  }
  // Counts requests that arrived at the service, not answers the stream handled. With a delayed
  // answer this is already 1 while answered(1) is still waiting.
  size_t edges() { return service_.requestCount("/s3/yrtc/v2/edges"); }
  // Waits until `n` schedule answers were handled.
  // Waits until `n` schedule answers were handled, and what they posted at once ran.
  bool answered(size_t n) {
    // An answer ends in one of these five log texts: failed request, build, superseded attempt,
    // unsupported provider or protocol, refused mic. The counts run from the beginning of the
    // test, so n is cumulative: the second attempt is answered(2), not another answered(1).
    bool ok = waitUntil([&] {
      return log_.count("requestEdges failed") + log_.count("_media_stream->build") +
                 log_.count("superseded attempt") + log_.count("not support]") + log_.count("micStartAsync failed") >=
             n;
    });
    settle();
    return ok;
  }
  // Counts the log lines that end in the error text. Trailing newlines and blanks are cut first,
  // so a line that merely contains the words further left is not counted, which a plain count of
  // the text would do.
  size_t startErrors() {
    size_t n = 0;
    for (auto line : log_.lines()) {
      while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
      const std::string tail = "innerStart error";
      // The length test comes first because line.size() - tail.size() is unsigned and would wrap
      // around for a shorter line.
      if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) ++n;
    }
    return n;
  }
  // A report queue that sends to the service double on short turns.
  std::shared_ptr<ActionReport> reportToDouble() {
    // The delays are cut to 10 ms so that queued items leave quickly. The queue is initialised but
    // not started; the tests call start() and stop() themselves.
    ActionReportSettings settings;
    settings.reportBase = service_.baseUrl();
    settings.idleDelayMs = 10;
    settings.retryDelayMs = 10;
    settings.pingPauseMs = 10;
    auto report = std::make_shared<ActionReport>(settings);
    report->init("app", config_);
    return report;
  }
  // A player stream "v1" that reports to `report`.
  std::unique_ptr<YmsEngineInputStream> playerOn(const std::shared_ptr<ActionReport>& report, const std::string& url) {
    // The stream is returned to the caller and not kept in stream_, so TearDown does not release
    // it; the test resets it before it stops the report queue.
    PlayStreamOptions p;
    p.protocol = "player";
    p.cdn_url = url;
    return std::make_unique<YmsEngineInputStream>("v1", "v1", p, config_, ssp_, &receiver_, nullptr, report, nullptr);
  }
  static PlayStreamOptions cdn(const std::string& protocol) {
    // The query part carries a marker value, so CdnUrlAndPauseReachTheNextBuild can search the
    // whole log and prove that the token was not written there.
    PlayStreamOptions o;
    o.protocol = protocol;
    o.cdn_url = "rtmp://127.0.0.1/live/s1?token=SECRET";
    return o;
  }

  // Members are destroyed in reverse order, so the log capture, declared first, outlasts the
  // others. receiver_ stands before stream_ because the stream holds its address.
  LogCapture log_;
  ytesting::ServiceDouble service_;
  std::unique_ptr<ytesting::StreamingServiceDouble> streaming_;
  IYmsEngineConfig config_;
  SspContext ssp_;
  std::shared_ptr<FakeKinds> kinds_ = std::make_shared<FakeKinds>();
  Receiver receiver_;
  std::shared_ptr<Items> items_ = std::make_shared<Items>();
  std::unique_ptr<EngineTestClock> clock_;
  std::unique_ptr<YmsEngineInputStream> stream_;
};

// ---- start, kind choice, retry ----------------------------------------------------------

TEST_F(InputStreamTest, KindChoiceAndReuseAcrossRetries) {
  // One row per schedule or protocol outcome. Each row runs two attempts, a failing one and a
  // retry, and compares the kinds made over both.
  struct Case {
    const char* what;
    std::function<PlayStreamOptions(InputStreamTest*)> setup;
    std::vector<PullKind> created;  // after the first attempt and one retry
    bool sameObject;                // the retry runs the object of the first attempt
    int32_t error;                  // logged kind-choice failure, 0 none
  };
  // The yrtc rows expect two entries because that kind is made anew for a retry, while rtmp,
  // plugin and player objects are kept and started again. "httpflv" shares the Rtmp kind. The last
  // two rows make no kind at all, so both of their attempts fail.
  const Case cases[] = {
      {"rtmp", [](InputStreamTest*) { return cdn("rtmp"); }, {PullKind::Rtmp}, true, 0},
      {"httpflv", [](InputStreamTest*) { return cdn("httpflv"); }, {PullKind::Rtmp}, true, 0},
      {"yrtc",
       [](InputStreamTest* t) {
         t->scheduleRtc("yrtc");
         PlayStreamOptions o;
         o.protocol = "rtc";
         return o;
       },
       {PullKind::YRtc, PullKind::YRtc}, false, 0},
      {"yrtc net_eq",
       [](InputStreamTest* t) {
         t->scheduleRtc("yrtc", "{\"netEQ\":true}");
         PlayStreamOptions o;
         o.protocol = "rtc";
         return o;
       },
       {PullKind::YRtcNetEQ, PullKind::YRtcNetEQ}, false, 0},
      {"trtc",
       [](InputStreamTest* t) {
         t->scheduleRtc("trtc");
         PlayStreamOptions o;
         o.protocol = "rtc";
         return o;
       },
       {PullKind::Plugin}, true, 0},
      {"player",
       [](InputStreamTest*) {
         PlayStreamOptions o;
         o.protocol = "player";
         o.cdn_url = "http://127.0.0.1/v.mp4";
         return o;
       },
       {PullKind::Player}, true, 0},
      {"zego",
       [](InputStreamTest* t) {
         t->scheduleRtc("zego");
         PlayStreamOptions o;
         o.protocol = "rtc";
         return o;
       },
       {}, false, YMS_ENGINE_PROVIDER_NOT_SUPPORT},
      {"unknown protocol", [](InputStreamTest*) { return cdn("default"); }, {}, false,
       YMS_ENGINE_PROTOCOL_NOT_SUPPORT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kinds_->made.clear();
    kinds_->startResult = false;  // the first start fails: the stream retries
    YmsEngineInputStream& s = make(c.setup(this));
    size_t before = edges();
    // The log is not cleared between rows, so the count at the start of the row is subtracted. An
    // attempt ends either in a start error or in "set _running true": a kept rtmp kind gives one
    // of each, so steps() goes from 1 to 2, while the zego row gets there with two errors.
    const size_t base = startErrors() + log_.count("set _running true");
    auto steps = [&] { return startErrors() + log_.count("set _running true") - base; };
    s.start();
    ASSERT_TRUE(waitUntil([&] { return steps() >= 1; }));
    settle();  // the retry is posted
    kinds_->startResult = true;
    // The factory flag reaches kinds made from now on; a kept object has its own copy and needs it
    // changed as well, or the retry would fail again.
    for (auto& k : kinds_->kinds()) k->startResult = true;
    advance(1000);
    ASSERT_TRUE(waitUntil([&] { return steps() >= 2; }));
    std::vector<PullKind> got;
    for (auto& k : kinds_->kinds()) got.push_back(k->kind);
    EXPECT_EQ(got, c.created);
    if (!c.created.empty()) {
      auto first = kinds_->kinds().front();
      // A kept object was started for the failing attempt and for the retry, so 2. Otherwise the
      // first object saw the failing start alone and a second object took the retry.
      EXPECT_EQ(first->starts.load(), c.sameObject ? 2 : 1);
    }
    if (c.error == YMS_ENGINE_PROVIDER_NOT_SUPPORT) {
      EXPECT_TRUE(log_.contains("[provider not support] stream_name[s1] provider[zego]"));
      EXPECT_EQ(edges() - before, 2u);  // retried
    }
    if (c.error == YMS_ENGINE_PROTOCOL_NOT_SUPPORT) {
      EXPECT_TRUE(log_.contains("[protocol not support] stream_name[s1] protocol[default]"));
    }
    // Ends the stream within its row, so no task of it can add to the log or to the kind list
    // after the next row has taken its base counts.
    stream_.reset();
    settle();
  }
}

// A recording may start before the kind is made (its registration can even
// overtake the start posted before it) or while a retry makes a new one: every
// kind made feeds the recordings registered then, and none after removal; the
// recording's notice reaches each kind made after it too.
TEST_F(InputStreamTest, RecordConsumersReachEveryKindMadeAfterThem) {
  // The consumers do nothing with frames; the test needs two distinct addresses to register and
  // remove.
  struct V : yms_core::VideoConsumer {
    void onVideoFrame(const std::shared_ptr<yms_core::MediaFrame>&) override {}
  } v;
  struct A : yms_core::AudioConsumer {
    void onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>&) override {}
  } a;
  scheduleRtc("yrtc");
  PlayStreamOptions o;
  o.protocol = "rtc";
  kinds_->startResult = false;  // the first start fails: a retry makes a new kind
  YmsEngineInputStream& s = make(o);
  // Registered before start(), when no kind exists yet, so the stream itself has to remember them
  // and hand them to the kinds it makes later.
  s.addRecordAudioConsumer(&a);
  s.addRecordVideoConsumer(&v);
  s.addRecordEvent([] {});
  const size_t base = startErrors() + log_.count("set _running true");
  auto steps = [&] { return startErrors() + log_.count("set _running true") - base; };
  s.start();
  ASSERT_TRUE(waitUntil([&] { return steps() >= 1; }));
  settle();
  kinds_->startResult = true;
  advance(1000);
  ASSERT_TRUE(waitUntil([&] { return steps() >= 2; }));
  auto made = kinds_->kinds();
  // Provider "yrtc" gives a new object per attempt, so the failed first start and the retry leave
  // two kinds, and both must carry the registrations.
  ASSERT_EQ(made.size(), 2u);
  for (auto& k : made) {
    EXPECT_EQ(k->recordAudio.size(), 1u);
    EXPECT_EQ(k->recordVideo.size(), 1u);
    EXPECT_TRUE(k->called("addRecordEvent")) << "the recording's notice reaches each kind made after it";
  }
  // Removed: from the kind running now, and none made later gets it.
  s.removeRecordAudioConsumer(&a);
  s.removeRecordVideoConsumer(&v);
  // back() is the kind of the successful retry, the one running when the removal is called. The
  // add and remove calls wait for their task, so no settle() is needed before looking.
  EXPECT_EQ(made.back()->recordAudio.size(), 0u);
  EXPECT_EQ(made.back()->recordVideo.size(), 0u);
  stream_.reset();
  settle();

  // Second part: an add and a remove before any kind exists must cancel out, so the first kind
  // made starts without a consumer.
  kinds_->made.clear();
  YmsEngineInputStream& again = make(cdn("rtmp"));
  again.addRecordAudioConsumer(&a);
  again.removeRecordAudioConsumer(&a);
  again.start();
  settle();
  ASSERT_TRUE(kinds_->last());
  EXPECT_EQ(kinds_->last()->recordAudio.size(), 0u);
}

// Attempts go out at 0, 1000, 2000 and 3000 ms. At 4000 ms the elapsed time has passed the 3500 ms
// limit, so the fifth attempt is replaced by a single failure event. The later start() shows that
// this state is not final.
TEST_F(InputStreamTest, FailingScheduleRetriesEverySecondThenFailsOnce) {
  // The HTTP status is 200 and the failure sits in the errNo of the body, so the stream has to
  // read the answer to notice it. Sticky means that later requests get the same reply, until the
  // end of the test.
  service_.setStickyFault("/s3/yrtc/v2/edges", Fault::withStatus(200, "{\"errNo\":1001}"));
  PlayStreamOptions o;
  o.protocol = "rtc";
  o.start_timeout = 3500;
  o.is_host = true;
  YmsEngineInputStream& s = make(o);
  s.start();
  ASSERT_TRUE(answered(1));
  // The check after 999 ms and the one after the last millisecond together pin the retry delay to
  // exactly 1000 ms; waiting for answered(n) makes sure the next retry has been posted before the
  // clock moves again.
  for (size_t n = 2; n <= 4; ++n) {
    advance(999);
    EXPECT_EQ(edges(), n - 1) << "no attempt before 1000 ms";
    advance(1);
    ASSERT_TRUE(answered(n));
    EXPECT_EQ(edges(), n);
  }
  advance(1000);  // 4000 ms > 3500 ms: the attempt gives up
  // Five more retry periods pass without a request, so giving up also ended the retry timer.
  advance(5000);
  EXPECT_EQ(edges(), 4u);
  EXPECT_EQ(receiver_.count("Failed:-9994:stream conn failed"), 1u);
  auto pulls = items_->of<StartPullItem>();
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0]->code, -9994);
  EXPECT_EQ(pulls[0]->result, -1);
  auto http = items_->of<PullDisconnectItem>();
  // One item per failed schedule request, four in all, next to the single StartPullItem that sums
  // up the whole start.
  ASSERT_EQ(http.size(), 4u);
  EXPECT_EQ(http[0]->tag, "edges");
  // A new start clears the failed state and tries again.
  s.start();
  ASSERT_TRUE(answered(5));
  EXPECT_EQ(edges(), 5u);
}

// The limit of 1500 ms is set but switched off by use_start_timeout, so attempts must continue
// well beyond it: the fifth goes out at 4000 ms.
TEST_F(InputStreamTest, WithoutStartTimeoutAFailingScheduleRetriesWithoutEnd) {
  service_.setStickyFault("/s3/yrtc/v2/edges", Fault::withStatus(200, "{\"errNo\":1}"));
  PlayStreamOptions o;
  o.protocol = "rtc";
  o.use_start_timeout = false;
  o.start_timeout = 1500;
  make(o).start();
  for (size_t n = 1; n <= 5; ++n) {
    ASSERT_TRUE(answered(n));
    advance(1000);
  }
  // At least, not exactly: the advance after the fifth answer makes a sixth attempt due, and its
  // request may or may not have reached the service yet.
  EXPECT_GE(edges(), 5u);
  EXPECT_EQ(receiver_.take(), std::vector<std::string>{});
}

// Stops while the schedule request is under way. The answer still arrives and must be discarded,
// without a kind and without a retry.
TEST_F(InputStreamTest, StopBeforeTheScheduleAnswerCreatesNothing) {
  scheduleRtc("yrtc");
  service_.queueFault("/s3/yrtc/v2/edges", Fault::delayed(std::chrono::milliseconds(200)));
  PlayStreamOptions o;
  o.protocol = "rtc";
  YmsEngineInputStream& s = make(o);
  s.start();
  // Makes sure the request has left before stop(); otherwise the stop could overtake the attempt
  // and the test would not cover a late answer.
  ASSERT_TRUE(service_.waitForRequests("/s3/yrtc/v2/edges", 1, std::chrono::seconds(5)));
  s.stop();
  // Waiting until the late answer was handled gives the empty kind list its meaning; checked
  // earlier, it would be empty anyway.
  ASSERT_TRUE(answered(1));
  settle();
  EXPECT_TRUE(kinds_->kinds().empty());
  EXPECT_FALSE(s.isPlaying());
  // Two retry periods pass and the request count stays at 1, so the stop also holds against later
  // retries.
  advance(2000);
  EXPECT_EQ(edges(), 1u);
}

// Two starts produce two schedule requests, and the first answer is held back 200 ms so that it
// arrives for an attempt already replaced. It must not build or start a kind of its own.
TEST_F(InputStreamTest, StartTwiceStartsOneKindOnce) {
  scheduleRtc("trtc");
  // The first answer comes after the second attempt was sent.
  service_.queueFault("/s3/yrtc/v2/edges", Fault::delayed(std::chrono::milliseconds(200)));
  PlayStreamOptions o;
  o.protocol = "rtc";
  YmsEngineInputStream& s = make(o);
  s.start();
  // The first attempt must have asked before the second start supersedes it.
  ASSERT_TRUE(waitUntil([&] { return edges() >= 1; }));
  s.start();
  // Both answers have to be handled before the counts are read, since the late one is what could
  // create or start a second time.
  ASSERT_TRUE(answered(2));
  settle();
  ASSERT_EQ(kinds_->kinds().size(), 1u);
  EXPECT_EQ(kinds_->last()->builds.load(), 1);
  EXPECT_EQ(kinds_->last()->starts.load(), 1);
}

// The signal is followed by a stop 5 ms later and a new schedule request 1000 ms after that stop.
// The checks at 4 and 5 ms, then at 999 and 1000 ms, fix both delays.
TEST_F(InputStreamTest, GiveUpSignalStopsDropsAndRetries) {
  scheduleRtc("yrtc");
  PlayStreamOptions o;
  o.protocol = "rtc";
  make(o).start();
  ASSERT_TRUE(answered(1));
  settle();
  // This shared pointer keeps the first kind alive after the stream lets go of it, so its stop
  // count can still be read and its address cannot be reused by the second kind.
  auto first = kinds_->last();
  ASSERT_TRUE(first);
  yms_core::YmsThreadConsumer raiser;
  raiseStartFailed(first->SignalStartFailed, first.get(), &raiser);
  settle();
  advance(4);
  EXPECT_EQ(first->stops.load(), 0);
  advance(1);
  EXPECT_EQ(first->stops.load(), 1);
  advance(999);
  EXPECT_EQ(edges(), 1u);
  advance(1);
  ASSERT_TRUE(answered(2));
  settle();
  ASSERT_EQ(kinds_->kinds().size(), 2u);
  EXPECT_NE(kinds_->last(), first);
  raiser.detachFromHub();
}

// The start time is taken just before the 32-bit clock wraps and compared after it. Elapsed time
// must come from a difference that survives the wrap, or the start would count as timed out and
// raise a failure event.
TEST_F(InputStreamTest, StartTimeJustBeforeTheClockWrapDoesNotFailAtOnce) {
  // Put the 32-bit millisecond clock 300 ms before its wrap.
  uint32_t now = rtc::Time32();
  // The arithmetic is unsigned and leaves the clock at 0xFFFFFFFF - 300. With now at 1000 it moves
  // by 4294965995 ms; the first 1000 ms step afterwards brings the clock to 699.
  clock_->advanceMs(static_cast<uint32_t>(0xFFFFFFFFu - 300u - now));
  kinds_->startResult = false;
  YmsEngineInputStream& s = make(cdn("rtmp"));
  s.start();
  settle();
  ASSERT_EQ(kinds_->kinds().size(), 1u);
  for (int i = 0; i < 3; ++i) advance(1000);  // across the wrap
  EXPECT_EQ(receiver_.take(), std::vector<std::string>{});
  // The first start plus three retries, all on one object because the rtmp kind is kept.
  EXPECT_EQ(kinds_->last()->starts.load(), 4);
  (void)s;
}

// For a host with report_mic the mic request stands between the schedule answer and the making of
// the kind. A refusal counts as a failed attempt and is retried after 1000 ms; stop() then gives
// the mic back under the same pair of stream names.
TEST_F(InputStreamTest, HostWithReportMicAsksForTheMicBeforeTheKindAndReleasesItAtStop) {
  scheduleRtc("trtc");
  config_.role_tag = "host";
  PlayStreamOptions o;
  o.protocol = "rtc";
  o.report_mic = true;
  o.main_stream_name = "main";
  // A queued fault is used up by one request, so the first mic request is refused and the retry
  // gets the normal answer.
  service_.queueFault("/mcp/micstart", Fault::withStatus(200, "{\"errNo\":1}"));
  YmsEngineInputStream& s = make(o, "sub");
  s.start();
  ASSERT_TRUE(service_.waitForRequests("/mcp/micstart", 1, std::chrono::seconds(5)));
  ASSERT_TRUE(waitUntil([&] { return log_.contains("micStartAsync failed"); }));
  settle();
  EXPECT_TRUE(kinds_->kinds().empty()) << "a refused mic creates no kind";
  advance(1000);
  ASSERT_TRUE(service_.waitForRequests("/mcp/micstart", 2, std::chrono::seconds(5)));
  ASSERT_TRUE(waitUntil([&] { return !kinds_->kinds().empty(); }));
  // The main name comes from the options, the sub name from the stream's own name given to make().
  EXPECT_NE(service_.lastRequest("/mcp/micstart").uri.find("MainStreamName=main&SubsStreamName=sub"),
            std::string::npos);
  settle();
  s.stop();
  ASSERT_TRUE(service_.waitForRequests("/mcp/micstop", 1, std::chrono::seconds(5)));
  EXPECT_NE(service_.lastRequest("/mcp/micstop").uri.find("MainStreamName=main&SubsStreamName=sub"),
            std::string::npos);
}

// ---- forwarded operations -------------------------------------------------------------

TEST_F(InputStreamTest, OperationSlotsRunWaitedPostedOrDirect) {
  // Waited: the caller is blocked until its task ran on the work thread. Posted: the caller
  // returns at once and the task runs later. Direct: the call does its work on the caller's thread
  // and returns although the work thread is busy.
  enum Exec { Waited, Posted, Direct };
  struct Slot {
    int slot;
    const char* forwarded;  // the kind's call, or "" when not forwarded
    Exec exec;
    std::function<void(YmsEngineInputStream&)> call;
  };
  // Null is enough here, because the table checks that a call reaches the kind by its name and not
  // what is registered.
  yms_core::AudioConsumer* ac = nullptr;
  yms_core::VideoConsumer* vc = nullptr;
  // An empty name means that no call on the kind is checked, just the way the operation returns.
  // Each forwarded name stands in one row, since the kind's log is not cleared between rows and an
  // earlier entry would satisfy or break a later check.
  const Slot slots[] = {
      {1, "", Direct, [](YmsEngineInputStream& s) { EXPECT_EQ(s.getStreamName(), "s1"); }},
      {2, "", Direct, [](YmsEngineInputStream& s) { EXPECT_EQ(s.getStreamKey(), "s1"); }},
      {5, "isMutePullVideo", Waited, [](YmsEngineInputStream& s) { EXPECT_TRUE(s.isMutePullVideo()); }},
      {6, "mutePullVideo", Posted, [](YmsEngineInputStream& s) { s.mutePullVideo(false); }},
      {7, "isMutePullAudio", Waited, [](YmsEngineInputStream& s) { EXPECT_TRUE(s.isMutePullAudio()); }},
      {8, "mutePullAudio", Posted, [](YmsEngineInputStream& s) { s.mutePullAudio(false); }},
      {9, "setPlayVolume", Posted, [](YmsEngineInputStream& s) { s.setPlayVolume(0.5); }},
      {10, "", Direct, [&](YmsEngineInputStream& s) { s.addVideoConsumer(vc); }},
      {11, "", Direct, [&](YmsEngineInputStream& s) { s.removeVideoConsumer(vc); }},
      {12, "", Direct, [&](YmsEngineInputStream& s) { s.addAudioConsumer(ac); }},
      {13, "", Direct, [&](YmsEngineInputStream& s) { s.removeAudioConsumer(ac); }},
      {14, "", Direct, [](YmsEngineInputStream& s) { InputStreamQosStat q; s.getInputStreamQosStat(q); }},
      {15, "", Direct, [](YmsEngineInputStream& s) { PlayerQosStat q; s.getPlayerQosStat(q); }},
      {16, "", Direct, [](YmsEngineInputStream& s) { s.getAudioLevel(); }},
      {17, "pause", Posted, [](YmsEngineInputStream& s) { s.pause(); }},
      {18, "resume", Posted, [](YmsEngineInputStream& s) { s.resume(); }},
      {19, "seekTo", Posted, [](YmsEngineInputStream& s) { s.seekTo(10); }},
      {20, "setSpeed", Posted, [](YmsEngineInputStream& s) { s.setSpeed(1.5f); }},
      {21, "", Direct, [](YmsEngineInputStream& s) { s.isPlaying(); }},
      {22, "", Direct, [](YmsEngineInputStream& s) { s.getCurrentPosition(); }},
      {23, "", Direct, [](YmsEngineInputStream& s) { s.getDuration(); }},
      {24, "getAudioEncoderType", Waited, [](YmsEngineInputStream& s) { EXPECT_EQ(s.getAudioEncoderType(), "opus"); }},
      {25, "addRecordAudioConsumer", Waited, [&](YmsEngineInputStream& s) { s.addRecordAudioConsumer(ac); }},
      {26, "addRecordVideoConsumer", Waited, [&](YmsEngineInputStream& s) { s.addRecordVideoConsumer(vc); }},
      {27, "removeRecordAudioConsumer", Waited, [&](YmsEngineInputStream& s) { s.removeRecordAudioConsumer(ac); }},
      {28, "removeRecordVideoConsumer", Waited, [&](YmsEngineInputStream& s) { s.removeRecordVideoConsumer(vc); }},
      {29, "addRecordEvent", Posted, [](YmsEngineInputStream& s) { s.addRecordEvent([] {}); }},
      {30, "setStreamMode", Posted, [](YmsEngineInputStream& s) { s.setStreamMode(4); }},
      {31, "getCurrentTimeStamp", Waited, [](YmsEngineInputStream& s) { s.getCurrentTimeStamp(); }},
      {32, "", Posted, [](YmsEngineInputStream& s) { s.getCurrentTimeStampAsync(nullptr); }},
      {33, "", Direct, [](YmsEngineInputStream& s) { s.onFrameDetail(nullptr); }},
      {34, "", Posted, [](YmsEngineInputStream& s) { s.setMonitoringSwitch(false, 1); }},
      {35, "", Waited, [](YmsEngineInputStream& s) { s.setStreamDefinition(1); }},
      {36, "", Waited, [](YmsEngineInputStream& s) { s.setCDNUrl("rtmp://127.0.0.1/live/s1"); }},
      {37, "", Direct, [](YmsEngineInputStream& s) { s.setMediaResource(nullptr); }},
      {38, "", Direct, [](YmsEngineInputStream& s) { EXPECT_EQ(s.reservedObject(), nullptr); }},
      {39, "", Direct, [](YmsEngineInputStream& s) { EXPECT_FALSE(s.reservedFlag1()); }},
      {40, "", Direct, [](YmsEngineInputStream& s) { EXPECT_FALSE(s.reservedFlag2()); }},
      {41, "", Waited, [](YmsEngineInputStream& s) { s.updateOptions(cdn("rtmp")); }},
      {42, "switchDefinition", Posted, [](YmsEngineInputStream& s) { s.switchDefinition(2); }},
  };
  // An rtmp stream keeps one kind object, so the pointer taken below stays the right one even
  // after the rows that change options.
  YmsEngineInputStream& s = make(cdn("rtmp"));
  s.start();
  settle();
  auto kind = kinds_->last();
  ASSERT_TRUE(kind);
  for (const auto& slot : slots) {
    SCOPED_TRACE(slot.slot);
    // Hold the work thread while the operation is called.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    sctest::Owner holder;
    std::promise<void> entered;
    yms_core::WorkThreadAsyncInvoke(
        [open, &entered] {
          entered.set_value();
          open.wait();
        },
        &holder);
    entered.get_future().wait();  // a waited call could overtake a gate still queued
    std::atomic<bool> returned{false};
    // Runs on its own thread because a waited operation blocks until the gate opens, and this
    // thread is the one that opens it.
    std::thread caller([&] {
      slot.call(s);
      returned = true;
    });
    // A waited call gets 60 ms in which it could return too early. The others need no pause, as
    // the waitUntil below polls for their return.
    std::this_thread::sleep_for(std::chrono::milliseconds(slot.exec == Waited ? 60 : 0));
    if (slot.exec == Waited) {
      EXPECT_FALSE(returned.load()) << "a waited operation returns after its task ran";
    } else {
      // The gate is still closed here, so returning within 2 s proves that the operation does not
      // depend on the work thread.
      EXPECT_TRUE(waitUntil([&] { return returned.load(); }, 2000));
      if (*slot.forwarded) {
        EXPECT_FALSE(kind->called(slot.forwarded)) << "ran before the work thread was free";
      }
    }
    // Opened before the join: a waited operation can finish only after the work thread is free, so
    // joining first would hang.
    gate.set_value();
    caller.join();
    settle();
    if (*slot.forwarded) {
      EXPECT_TRUE(kind->called(slot.forwarded));
    }
  }
}

// The stream is built but not started, so there is no kind to ask. The expected values are the
// defaults callers have to cope with: duration and audio level give -1, position and time stamp
// give 0.
TEST_F(InputStreamTest, NotRunningAnswers) {
  YmsEngineInputStream& s = make(cdn("rtmp"));
  EXPECT_FALSE(s.isMutePullVideo());
  EXPECT_FALSE(s.isMutePullAudio());
  EXPECT_FALSE(s.isPlaying());
  EXPECT_EQ(s.getCurrentPosition(), 0);
  EXPECT_EQ(s.getDuration(), -1);
  EXPECT_EQ(s.getAudioLevel(), -1);
  EXPECT_EQ(s.getAudioEncoderType(), "");
  EXPECT_EQ(s.getCurrentTimeStamp(), 0);
  std::promise<int64_t> ts;
  // The callback must still be called without a kind, with 0; get() blocks until it was.
  s.getCurrentTimeStampAsync([&](int64_t v) { ts.set_value(v); });
  EXPECT_EQ(ts.get_future().get(), 0);
  InputStreamQosStat q;
  // A preset value shows that the struct is left untouched, not filled with zeros.
  q.rtt = 5;
  s.getInputStreamQosStat(q);
  EXPECT_EQ(q.rtt, 5);
  s.setStreamMode(1);
  s.switchAudioRid("a");
  EXPECT_TRUE(log_.contains("YmsEngineInputStream::setStreamMode not running"));
  EXPECT_TRUE(log_.contains("YmsEngineInputStream::switchAudioRid not running"));
}

// Mute, definition and audio rid are kept in the stream's options, so a kind built later starts
// with them. Video is muted before the first kind, audio between the first and second, and both
// must still hold for the third.
TEST_F(InputStreamTest, OptionsSurviveARebuild) {
  scheduleRtc("yrtc");
  PlayStreamOptions o;
  o.protocol = "rtc";
  YmsEngineInputStream& s = make(o);
  s.mutePullVideo(true);  // before any kind exists
  s.start();
  ASSERT_TRUE(answered(1));
  settle();
  auto first = kinds_->last();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->built.has_video);
  // These changes are made while the first kind runs. They lead to a second schedule request and a
  // new kind, so the checks below look at what that kind was built with.
  s.mutePullAudio(true);
  s.setStreamDefinition(2);
  s.switchAudioRid("a1");
  settle();
  ASSERT_TRUE(answered(2));
  settle();
  auto second = kinds_->last();
  ASSERT_NE(second, first);
  EXPECT_EQ(first->stops.load(), 1);
  EXPECT_EQ(second->kind, PullKind::YRtcNetEQ) << "another rid takes the NetEQ variant";
  EXPECT_FALSE(second->built.has_video);
  EXPECT_FALSE(second->built.has_audio);
  EXPECT_EQ(second->built.definition, 2);
  EXPECT_EQ(second->built.audio_rid, "a1");
  // An empty rid is turned down with a log line and keeps "a1"; the next schedule answer waited
  // for belongs to the switch to "t".
  s.switchAudioRid("");
  EXPECT_TRUE(log_.contains("YmsEngineInputStream::switchAudioRid rid is empty"));
  s.switchAudioRid("t");
  settle();
  ASSERT_TRUE(answered(3));
  settle();
  auto third = kinds_->last();
  // Back on "t" the plain variant is chosen again, so the choice between the two follows the
  // current rid and is not kept from the kind before.
  EXPECT_EQ(third->kind, PullKind::YRtc);
  EXPECT_EQ(third->built.audio_rid, "t");
  EXPECT_FALSE(third->built.has_audio);
}

TEST_F(InputStreamTest, CdnUrlAndPauseReachTheNextBuild) {
  PlayStreamOptions o = cdn("rtmp");
  YmsEngineInputStream& s = make(o);
  s.start();
  settle();
  s.setCDNUrl("rtmp://127.0.0.1/live/other");
  auto kind = kinds_->last();
  // The new URL does not rebuild by itself; a reported connection failure forces the next attempt,
  // which must pick it up.
  s.onInputStreamConnFailed(InputStreamEventInfo());
  settle();
  advance(1000);
  EXPECT_EQ(kind->builds.load(), 2);
  ASSERT_EQ(kind->builtSsp.rtmp_node_info.size(), 1u);
  EXPECT_EQ(kind->builtSsp.rtmp_node_info[0].urls, std::vector<std::string>{"rtmp://127.0.0.1/live/other"});
  // The first URL carried the marker token, so this covers the lines logged for it since the test
  // began.
  for (const auto& line : log_.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;

  // A player asked to stay paused is not playing after its restart.
  PlayStreamOptions p;
  p.protocol = "player";
  p.cdn_url = "http://127.0.0.1/v.mp4";
  // make() replaces the rtmp stream here; s must not be used from this point on.
  YmsEngineInputStream& player = make(p);
  player.start();
  settle();
  EXPECT_TRUE(player.isPlaying());
  p.pause = true;
  player.updateOptions(p);
  player.start();
  settle();
  EXPECT_FALSE(player.isPlaying());
}

// Follows a player through its controls and through two play report windows, each checked against
// what the fake kind returned.
TEST_F(InputStreamTest, PlayerControlsAndTheirReports) {
  PlayStreamOptions p;
  p.protocol = "player";
  p.cdn_url = "http://127.0.0.1/v.mp4";
  YmsEngineInputStream& s = make(p);
  s.start();
  settle();
  auto kind = kinds_->last();
  s.pause();
  // The playing state changes on the caller's side at once, although the pause itself is still a
  // queued task.
  EXPECT_FALSE(s.isPlaying()) << "answered before the task ran";
  s.resume();
  EXPECT_TRUE(s.isPlaying());
  s.seekTo(5000);
  s.setSpeed(2.0f);
  settle();
  EXPECT_EQ(s.getCurrentPosition(), 5000);
  ASSERT_EQ(items_->of<PausePlayItem>().size(), 1u);
  ASSERT_EQ(items_->of<ResumePlayItem>().size(), 1u);
  ASSERT_EQ(items_->of<SeekItem>().size(), 1u);
  EXPECT_EQ(items_->of<SeekItem>()[0]->seekTime, 5000);
  ASSERT_EQ(items_->of<SpeedChangeItem>().size(), 1u);
  // The tasks run in call order, so the speed change already sees the position set by the seek
  // before it.
  EXPECT_EQ(items_->of<SpeedChangeItem>()[0]->currentPosition, 5000);

  // With a live start time set, seeking is refused: position and number of seek items stay as they
  // were, and the log names both values.
  p.hls_living_start_time = 1;
  s.updateOptions(p);
  s.seekTo(9000);
  settle();
  EXPECT_EQ(s.getCurrentPosition(), 5000);
  EXPECT_EQ(items_->of<SeekItem>().size(), 1u);
  EXPECT_TRUE(log_.contains("seekTo rejected! hls_living_start_time:1,ms:9000"));

  // The play report carries the played segments once a minute, and the
  // player's failures since the last report as position:count entries.
  kind->playerStat.played_fail_count = 3;
  kind->playerStat.played_fail_positions = {{"5000", 2}, {"-1", 1}};
  kind->playerStat.played_total_time = 61000;
  kind->playerStat.download_fail_count = 1;
  kind->playerStat.download_fail_positions = {{"12000", 1}};
  kind->playerStat.download_total_time = 800;
  kind->playerStat.progress_diff = {40, -15};
  // One-second steps let the timers due within the minute run in turn; the 61st second makes sure
  // the 60 s window has closed.
  for (int i = 0; i < 61; ++i) advance(1000);
  auto plays = items_->of<QosPlayReportItem>();
  ASSERT_EQ(plays.size(), 1u);
  ASSERT_EQ(plays[0]->playedTimes.size(), 1u);
  EXPECT_EQ(plays[0]->playedTimes[0].toString(), "0:5000:5000");
  EXPECT_TRUE(kind->called("getPlayerQosStat"));
  yms_core::YmsJsonObject body = plays[0]->toJson();
  EXPECT_EQ(body["playedFailCount"].toInt(), 3);
  EXPECT_EQ(body["playedTotalTime"].toInt(), 61000);
  EXPECT_EQ(body["downloadFailCount"].toInt(), 1);
  EXPECT_EQ(body["downloadTotalTime"].toInt(), 800);
  // Entries come out in key order, not in the order given above: "-1" sorts before "5000". Each
  // one is the key and its count joined by a colon.
  EXPECT_EQ(body["playedFailArray"].toJson(), R"(["-1:1","5000:2"])");
  EXPECT_EQ(body["downloadFailArray"].toJson(), R"(["12000:1"])");
  EXPECT_EQ(body["progressDiff"].toJson(), "[40,-15]");

  // The next window starts empty: the kind hands out each failure once.
  kind->playerStat = PlayerQosStat();
  for (int i = 0; i < 61; ++i) advance(1000);
  plays = items_->of<QosPlayReportItem>();
  ASSERT_EQ(plays.size(), 2u);
  yms_core::YmsJsonObject next = plays[1]->toJson();
  EXPECT_EQ(next["playedFailCount"].toInt(), 0);
  EXPECT_EQ(next["playedFailArray"].toJson(), "[]");
}

// ---- monitoring, time stamps, cached figures -----------------------------------------------

TEST_F(InputStreamTest, MonitorIntervalsAndFrameDetailText) {
  // An interval of 0 falls back to 10 s, a negative one to 1 s, and a positive one is taken as
  // seconds.
  struct Case {
    int seconds;
    int64_t intervalMs;
  } cases[] = {{0, 10000}, {-5, 1000}, {2, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    YmsEngineInputStream& s = make(cdn("rtmp"));
    s.start();
    s.setMonitoringSwitch(true, c.seconds);
    settle();
    // Throws away what arrived during the start, so the next two checks see the monitor's event
    // alone.
    receiver_.take();
    advance(c.intervalMs - 1);
    EXPECT_EQ(receiver_.take(), std::vector<std::string>{});
    advance(1);
    // A report is sent even without samples, with startTime 0.
    EXPECT_EQ(receiver_.take(), std::vector<std::string>{"Detail:{\"sampleData\":[],\"startTime\":0}"});
    stream_.reset();
  }

  YmsEngineInputStream& s = make(cdn("rtmp"));
  s.start();
  s.setMonitoringSwitch(true, 1);
  // Switching to the state already set is ignored with one log line; the later check for a single
  // event shows that no second timer was started.
  s.setMonitoringSwitch(true, 1);
  settle();
  EXPECT_EQ(log_.count("setMonitoringSwitch _monitor_switch == b!"), 1u);
  auto full = std::make_shared<yms_core::MediaFrameDetail>();
  // Gives the seven stages the values 10 to 16 in table order, so a swapped or missing stage shows
  // up in the expected text.
  for (int i = 0; i < 7; ++i) full->times[kFrameDetailStages[i]] = 10 + i;
  auto failed = std::make_shared<yms_core::MediaFrameDetail>();
  failed->times["startDecodeTime"] = 5;
  s.onFrameDetail(full);
  s.onFrameDetail(failed);
  s.onFrameDetail(std::make_shared<yms_core::MediaFrameDetail>());
  // Read before the clock moves on, because the report must carry the time at which the samples
  // began and not the time it was sent.
  int64_t start = yms_core::getTimestampMs();
  advance(1000);
  auto got = receiver_.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0],
            "Detail:{\"sampleData\":[{\"structureFrameTime\":10,\"startDecodeTime\":11,\"decodeDropFrameTime\":12,"
            "\"endDecodeTime\":13,\"putRenderQueueTime\":14,\"submitGpuStartTime\":15,\"submitGpuEndTime\":16},"
            "{\"startDecodeTime\":5,\"submitGpuFail\":true},{\"submitGpuFail\":true}],\"startTime\":" +
                std::to_string(start) + "}");
  // Once off, a further detail is neither reported nor kept for later: three old intervals pass
  // without an event.
  s.setMonitoringSwitch(false, 1);
  s.onFrameDetail(full);
  advance(3000);
  EXPECT_EQ(receiver_.take(), std::vector<std::string>{});
}

// A kind whose time stamp stands still for more than 2000 ms is taken as frozen, and the answer
// becomes local UTC time minus the render time stamp, here 100. A stamp of 0 is exempt, and a
// changed stamp ends the fallback.
TEST_F(InputStreamTest, TimeStampFallsBackToLocalTimeWhenFrozen) {
  YmsEngineInputStream& s = make(cdn("rtmp"));
  s.start();
  settle();
  auto kind = kinds_->last();
  kind->timeStamp = 0;
  EXPECT_EQ(s.getCurrentTimeStamp(), 0);
  advance(5000);
  EXPECT_EQ(s.getCurrentTimeStamp(), 0) << "0 never falls back";
  kind->timeStamp = 500;
  kind->renderTimeStamp = 100;
  EXPECT_EQ(s.getCurrentTimeStamp(), 500);
  advance(2000);
  // At exactly 2000 ms the frozen value is still returned; the one millisecond added next crosses
  // the limit.
  EXPECT_EQ(s.getCurrentTimeStamp(), 500);
  advance(1);
  int64_t local = s.getCurrentTimeStamp();
  // The local time is read a second time for the comparison, so a tolerance of 1000 ms absorbs the
  // gap between the two readings.
  EXPECT_NEAR(static_cast<double>(local), static_cast<double>(rtc::TimeUTCMillis() - 100), 1000.0);
  kind->timeStamp = 700;
  EXPECT_EQ(s.getCurrentTimeStamp(), 700);
}

// Both figures come from a cache: a call returns what the previous refresh stored and posts the
// next refresh. The caller is thus not held up by the work thread, at the price of one empty first
// answer, -1 or false.
TEST_F(InputStreamTest, AudioLevelAndQosAnswerOneCallLate) {
  YmsEngineInputStream& s = make(cdn("rtmp"));
  s.start();
  settle();
  EXPECT_EQ(s.getAudioLevel(), -1);
  settle();
  EXPECT_EQ(s.getAudioLevel(), 7);
  InputStreamQosStat q;
  EXPECT_FALSE(s.onNeedInputStreamQosData(q));
  settle();
  EXPECT_TRUE(s.onNeedInputStreamQosData(q));
  EXPECT_EQ(q.rtt, 42);
  InputStreamQosStat copy;
  s.getInputStreamQosStat(copy);
  EXPECT_EQ(copy.protocol, "fake");
}

// The refresh must fill a separate sample and store it only on success. The kind writes rtt 99
// before failing, yet readers have to keep seeing 42.
TEST_F(InputStreamTest, QosSampleThatFailsHalfWayLeavesTheCacheIntact) {
  YmsEngineInputStream& s = make(cdn("rtmp"));
  s.start();
  settle();
  InputStreamQosStat q;
  s.onNeedInputStreamQosData(q);
  settle();
  kinds_->last()->qosFails = true;
  // Still true, as this answer rests on the good refresh before; the failing one is posted by this
  // very call.
  EXPECT_TRUE(s.onNeedInputStreamQosData(q));
  settle();  // the failing refresh ran
  InputStreamQosStat copy;
  s.getInputStreamQosStat(copy);
  EXPECT_EQ(copy.rtt, 42);
  EXPECT_EQ(copy.protocol, "fake");
  EXPECT_FALSE(s.onNeedInputStreamQosData(q)) << "a failed refresh is not fresh";
}

// ---- events ----------------------------------------------------------------------------

TEST_F(InputStreamTest, ForwardedEventsNameTheInputStream) {
  YmsEngineInputStream& s = make(cdn("rtmp"));
  s.start();
  settle();
  // The stream field is not set here, so a pointer to s seen by the receiver must have been put in
  // by the stream under test.
  InputStreamEventInfo in;
  in.kind = 4;
  in.definition = 2;
  struct Row {
    std::function<void()> raise;
    const char* expect;
  };
  // The first row expects nothing: a failure raised by a kind is not passed on as such. The
  // position row reports 30 with a duration of 20 and must arrive as 20:20. Repeating the letters
  // and numbers of the input in the other rows shows that arguments are handed through.
  const Row rows[] = {
      {[&] { s.onInputStreamFailed(in, -1, "x"); }, ""},
      {[&] { s.onInputStreamConnected(in); }, "Connected"},
      {[&] { s.onInputStreamReconnected(in); }, "Reconnected"},
      {[&] { s.onInputStreamDisconnect(in); }, "Disconnect"},
      {[&] { s.onInputStreamFirstFrame(in); }, "FirstFrame"},
      {[&] { s.onInputStreamFrameDetail(in, "d"); }, "Detail:d"},
      {[&] { s.onInputStreamVideoSizeChanged(in, 640, 360); }, "Size:640x360"},
      {[&] { s.onInputStreamStartSwitchDefinition(in); }, "StartSwitch"},
      {[&] { s.onInputStreamNeedSwitchDefinition(in); }, "NeedSwitch"},
      {[&] { s.onInputStreamPackReceivePerBytes(in, 12, true); }, "Bytes:12:1"},
      {[&] { s.onInputStreamSwitchDefinitionFailed(in); }, "SwitchFailed:2"},
      {[&] { s.onInputStreamCompleted(in); }, "Completed"},
      {[&] { s.onCurrentPostionCallBack(nullptr, 30, 20); }, "Position:20:20"},
      {[&] { s.onCacheBufferSizeCallBack(nullptr, 1, 2); }, "Cache:1:2"},
      {[&] { s.onInputStreamBuffering(in, true); }, "Buffering:1"},
      {[&] { s.onInputStreamSeekComplete(in); }, "SeekComplete"},
      {[&] { s.onFoundAiPostionCallBack(nullptr, 99); }, "Ai:99"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expect);
    row.raise();
    settle();
    // Held while both lists are read and cleared, so the pair is compared as one state.
    std::lock_guard<std::mutex> lock(receiver_.m);
    if (!*row.expect) {
      EXPECT_TRUE(receiver_.list.empty());
      continue;
    }
    ASSERT_EQ(receiver_.list.size(), 1u);
    EXPECT_EQ(receiver_.list[0], row.expect);
    // The frame detail goes on with the record it came with.
    EXPECT_EQ(receiver_.streams[0], row.expect == std::string("Detail:d") ? nullptr
                                                                           : static_cast<IYmsEngineInputStream*>(&s));
    receiver_.list.clear();
    receiver_.streams.clear();
  }
  EXPECT_EQ(s.getCurrentPosition(), 20) << "position limited to the duration";
  // Five of the events also leave a report item, one each, beside the forwarded call.
  EXPECT_EQ(items_->of<PullVideoSizeChangedItem>().size(), 1u);
  EXPECT_EQ(items_->of<PlayCompleteItem>().size(), 1u);
  EXPECT_EQ(items_->of<PlayBuffingItem>().size(), 1u);
  EXPECT_EQ(items_->of<SeekCompleteItem>().size(), 1u);
  EXPECT_EQ(items_->of<PlayFirstFrameItem>().size(), 1u);
}

// Walks through fail, retry, connect and fail again. Before the first connect a failure is not
// reported as a disconnect; afterwards it is. The schedule request tells the service the number of
// the retry.
TEST_F(InputStreamTest, ConnectionFailureRetriesWithARaisedRetryNumber) {
  scheduleRtc("yrtc");
  PlayStreamOptions o;
  o.protocol = "rtc";
  YmsEngineInputStream& s = make(o);
  s.start();
  ASSERT_TRUE(answered(1));
  settle();
  auto first = kinds_->last();
  // Disconnect before any connect is not forwarded.
  s.onInputStreamDisconnect(InputStreamEventInfo());
  settle();
  EXPECT_EQ(receiver_.take(), std::vector<std::string>{});

  InputStreamEventInfo fail;
  fail.code = -9980;
  s.onInputStreamConnFailed(fail);
  settle();
  EXPECT_EQ(receiver_.take(), std::vector<std::string>{"Bytes:100:0"}) << "kept: rate 100 on a failure";
  EXPECT_EQ(first->stops.load(), 1);
  advance(999);
  EXPECT_EQ(edges(), 1u);
  advance(1);
  ASSERT_TRUE(answered(2));
  // The first retry after the start, so the counter stands at 1.
  EXPECT_NE(service_.lastRequest("/s3/yrtc/v2/edges").uri.find("retryNum=1"), std::string::npos);
  settle();
  auto second = kinds_->last();
  ASSERT_NE(second, first);
  // Connected: the start report carries the failure code; then the counter is back to 0.
  s.onInputStreamConnected(InputStreamEventInfo());
  settle();
  EXPECT_EQ(receiver_.take(), std::vector<std::string>{"Connected"});
  auto pulls = items_->of<StartPullItem>();
  ASSERT_EQ(pulls.size(), 1u);
  // The item is sent at the connect, yet still carries the code of the failure that came before
  // it.
  EXPECT_EQ(pulls[0]->code, -9980);
  EXPECT_EQ(pulls[0]->streamName, "s1");
  // After a connect a failure is forwarded as a disconnect.
  s.onInputStreamConnFailed(fail);
  settle();
  EXPECT_EQ(receiver_.take(), (std::vector<std::string>{"Disconnect", "Bytes:100:0"}));
  advance(1000);
  ASSERT_TRUE(answered(3));
  // 1 again and not 2: the connect in between has set the counter back.
  EXPECT_NE(service_.lastRequest("/s3/yrtc/v2/edges").uri.find("retryNum=1"), std::string::npos);
}

// The last reported position becomes the start position of the rebuilt player, so a viewer does
// not start over after a lost connection.
TEST_F(InputStreamTest, PlayerRestartsWhereItStoppedAndReportsFirstFrameOnce) {
  PlayStreamOptions p;
  p.protocol = "player";
  p.cdn_url = "http://127.0.0.1/v.mp4";
  YmsEngineInputStream& s = make(p);
  s.start();
  settle();
  auto kind = kinds_->last();
  s.onInputStreamConnected(InputStreamEventInfo());
  s.onCurrentPostionCallBack(nullptr, 4321, 10000);
  s.onInputStreamConnFailed(InputStreamEventInfo());
  settle();
  advance(1000);
  EXPECT_EQ(kinds_->kinds().size(), 1u) << "the player kind is kept";
  EXPECT_EQ(kind->starts.load(), 2);
  EXPECT_EQ(kind->built.start_pos, 4321);
  advance(500);
  s.onInputStreamFirstFrame(InputStreamEventInfo());
  s.onInputStreamFirstFrame(InputStreamEventInfo());
  settle();
  auto firsts = items_->of<PlayFirstFrameItem>();
  ASSERT_EQ(firsts.size(), 1u);
  // 1000 ms of retry delay plus the 500 ms above; measured from the second attempt it would be
  // about 500.
  EXPECT_GE(firsts[0]->sUseTime, 1500) << "measured from the first attempt";
  // A player reports its start as StartPlayItem, where the other protocols use StartPullItem.
  EXPECT_EQ(items_->of<StartPlayItem>().size(), 1u);
}

// After stop() the switch request, the byte rate and the failed switch are dropped, while a
// reconnect is still passed on. The stop itself is reported once.
TEST_F(InputStreamTest, ThreeEventsAreDroppedAfterStop) {
  YmsEngineInputStream& s = make(cdn("rtmp"));
  s.start();
  settle();
  s.stop();
  InputStreamEventInfo in;
  s.onInputStreamNeedSwitchDefinition(in);
  s.onInputStreamPackReceivePerBytes(in, 5, true);
  s.onInputStreamSwitchDefinitionFailed(in);
  s.onInputStreamReconnected(in);
  settle();
  EXPECT_EQ(receiver_.take(), std::vector<std::string>{"Reconnected"});
  auto stops = items_->of<StopPullItem>();
  ASSERT_EQ(stops.size(), 1u);
}

// An alias different from the name marks the companion. It leaves retrying to its receiver: a
// failure before the connect arrives as ConnFailed, one after it as Disconnect.
TEST_F(InputStreamTest, CompanionStreamPassesConnFailedOnWithoutRetry) {
  YmsEngineInputStream& s = make(cdn("rtmp"), "s1", "s1_rtc");
  s.start();
  settle();
  auto kind = kinds_->last();
  s.onInputStreamConnFailed(InputStreamEventInfo());
  settle();
  EXPECT_EQ(receiver_.take(), std::vector<std::string>{"ConnFailed"});
  s.onInputStreamConnected(InputStreamEventInfo());
  s.onInputStreamConnFailed(InputStreamEventInfo());
  settle();
  EXPECT_EQ(receiver_.take(), (std::vector<std::string>{"Connected", "Disconnect"}));
  // Twice the retry delay, so a retry posted by either failure would have shown up as a second
  // start.
  advance(2000);
  EXPECT_EQ(kind->starts.load(), 1) << "no retry";
}

TEST_F(InputStreamTest, ReportItemsOfOnePull) {
  config_.role_tag = "host";
  YmsEngineInputStream& s = make(cdn("rtmp"));
  s.start();
  settle();
  auto kind = kinds_->last();
  kind->report.protocol = "rtmp";
  kind->report.provider = "plugin-provider";
  kind->report.tmode = "t1";
  s.onInputStreamConnected(InputStreamEventInfo());
  settle();
  // Changed between the two items: the kind is asked again for the stop item, so the start item
  // keeps the provider and the stop item gets this value.
  kind->report.ssp = "yrtc";
  s.stop();
  settle();
  auto start = items_->of<StartPullItem>();
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]->ssp, "plugin-provider") << "provider when the kind sets no ssp";
  EXPECT_EQ(start[0]->tmode, "t1");
  auto stop = items_->of<StopPullItem>();
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0]->ssp, "yrtc") << "the kind's ssp when set";
  EXPECT_EQ(stop[0]->streamName, "s1");
  EXPECT_EQ(start[0]->toJson()["ssp"].toString(), "plugin-provider");
}

// start() must leave the current report item alone until its own task runs, because an event of
// the earlier attempt may still be queued before it.
TEST_F(InputStreamTest, RestartReplacesReportItemsOnlyWhenItsTaskRuns) {
  YmsEngineInputStream& s = make(cdn("rtmp"));
  s.start();
  settle();
  advance(500);
  // Hold the work thread: the connect of the first attempt and the second
  // start both wait behind it, in that order.
  sctest::Owner owner;
  sctest::Waiter held;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  yms_core::WorkThreadAsyncInvoke(
      [&held, gate] {
        held.hit();
        gate.wait();
      },
      &owner);
  // The work thread is known to be held from here on, so neither of the next two calls can run
  // early.
  ASSERT_TRUE(held.waitFor(1));
  s.onInputStreamConnected(InputStreamEventInfo());
  s.start();  // the caller is back before any of its work ran
  release.set_value();
  settle();
  auto pulls = items_->of<StartPullItem>();
  ASSERT_EQ(pulls.size(), 1u);
  // Had start() replaced the item on the caller's thread, the connect would have been measured
  // from the second start and the span would be 0.
  EXPECT_EQ(pulls[0]->endTime - pulls[0]->beginTime, 500u) << "the first attempt's item, measured from its start";
}

// The stream is not started: frames are handed to it directly. Adding the same consumer twice must
// deliver a frame once, a null consumer is skipped, and a removed one gets nothing more.
TEST_F(InputStreamTest, ConsumersGetEveryFrameAcrossRebuilds) {
  struct V : yms_core::VideoConsumer {
    int n = 0;
    void onVideoFrame(const std::shared_ptr<yms_core::MediaFrame>&) override { ++n; }
  } v;
  struct A : yms_core::AudioConsumer {
    int n = 0;
    void onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>&) override { ++n; }
  } a;
  YmsEngineInputStream& s = make(cdn("rtmp"));
  s.addVideoConsumer(&v);
  s.addVideoConsumer(&v);
  s.addAudioConsumer(&a);
  s.addAudioConsumer(nullptr);
  auto frame = std::make_shared<yms_core::MediaFrame>();
  s._dispatchVideoFrame(frame);
  s.onAudioFrame(frame);
  s.removeVideoConsumer(&v);
  s._dispatchVideoFrame(frame);
  EXPECT_EQ(v.n, 1);
  EXPECT_EQ(a.n, 1);
  EXPECT_EQ(s.channels(), 1);
  EXPECT_EQ(s.sampleRate(), 48000);
}

// Runs an rtc and a player stream against the real report queue and checks what reaches the
// service. The queued schedule failure is there to provoke the disconnect item as well.
TEST_F(InputStreamTest, PullItemsReachTheReportService) {
  clock_.reset();  // the report queue paces itself in real time
  auto report = reportToDouble();
  ASSERT_TRUE(report->start());
  service_.queueFault("/s3/yrtc/v2/edges", Fault::withStatus(200, "{\"errNo\":1}"));
  scheduleRtc("trtc");
  PlayStreamOptions o;
  o.protocol = "rtc";
  o.is_host = true;
  auto rtc = std::make_unique<YmsEngineInputStream>("s1", "s1", o, config_, ssp_, &receiver_, nullptr, report, nullptr);
  rtc->start();
  ASSERT_TRUE(waitUntil([&] { return !kinds_->kinds().empty(); }, 5000));  // after one retry, in real time
  settle();
  rtc->onInputStreamConnected(InputStreamEventInfo());
  settle();
  rtc->stop();
  auto player = playerOn(report, "http://127.0.0.1/v.mp4?sig=PLAYSECRET");
  player->start();
  settle();
  player->onInputStreamConnected(InputStreamEventInfo());
  settle();
  player->stop();
  settle();
  // Reads the action number from a default item, so the test does not repeat the numbers.
  auto action = [](IActionItem&& i) { return i.toJson()["action"].toInt(); };
  const std::vector<int> want = {action(PullDisconnectItem()), action(StartPullItem()), action(StopPullItem()),
                                 action(StartPlayItem()), action(StopPlayItem())};
  std::map<int, yms_core::YmsJsonObject> got;
  ASSERT_TRUE(waitUntil(
      [&] {
        // The requests are read from the beginning on every poll, so the map is rebuilt each time.
        got.clear();
        for (const auto& r : service_.requests("/report/add")) {
          yms_core::YmsJsonValue v;
          // The JSON begins after the first five characters of the body. The size check comes
          // first because substr() throws when the offset lies past the end. emplace() keeps the
          // first item of an action and ignores later ones.
          if (r.body.size() > 5 && v.fromJson(r.body.substr(5))) got.emplace(v.toObject()["action"].toInt(), v.toObject());  // the first of each
        }
        for (int a : want)
          if (!got.count(a)) return false;
        return true;
      },
      10000));
  EXPECT_EQ(got[action(PullDisconnectItem())]["tag"].toString(), "edges");
  EXPECT_EQ(got[action(StartPullItem())]["streamName"].toString(), "s1");
  EXPECT_EQ(got[action(StopPullItem())]["streamName"].toString(), "s1");
  EXPECT_EQ(got[action(StartPlayItem())]["streamName"].toString(), "v1");
  // Streams end before the queue stops, so their last items are not added to a stopped queue.
  rtc.reset();
  player.reset();
  report->stop();
}

// Covers the way of the play report from the one-minute timer to the service. Unlike the test
// before, it stays on the test clock, so both the timer and the queue move only when the clock is
// advanced.
TEST_F(InputStreamTest, QosPlayReportReachesTheReportService) {
  auto report = reportToDouble();
  ASSERT_TRUE(report->start());
  auto player = playerOn(report, "http://127.0.0.1/v.mp4");
  player->start();
  settle();
  player->onCurrentPostionCallBack(nullptr, 3000, 10000);
  settle();
  for (int i = 0; i < 61; ++i) advance(1000);
  const int qos = QosPlayReportItem().toJson()["action"].toInt();
  yms_core::YmsJsonObject got;
  // The queue sends on its own paced turns: move the clock on until the item went out.
  ASSERT_TRUE(waitUntil(
      [&] {
        // Each poll moves the clock a little; without it the queue's pauses would not pass and the
        // wait would run into its limit.
        advance(10);
        for (const auto& r : service_.requests("/report/add")) {
          yms_core::YmsJsonValue v;
          if (r.body.size() > 5 && v.fromJson(r.body.substr(5)) && v.toObject()["action"].toInt() == qos) {
            got = v.toObject();
            return true;
          }
        }
        return false;
      },
      10000));
  EXPECT_EQ(got["streamName"].toString(), "v1");
  ASSERT_EQ(got["playedTimes"].toArray().size(), 1u);
  EXPECT_EQ(got["playedTimes"].toArray()[0].toString(), "0:3000") << "played from 0 to the last position";
  EXPECT_GE(got["endTime"].toInt64() - got["beginTime"].toInt64(), 60000);
  // These keys must be present even when their value is empty or 0, as nothing failed in this run.
  for (const char* key : {"startTime", "duration", "downloadFailArray", "downloadFailCount", "downloadTotalTime",
                          "playedFailArray", "playedFailCount", "playedTotalTime", "progressDiff"})
    EXPECT_TRUE(got.has(key)) << key;
  player.reset();
  report->stop();
}

}  // namespace
