#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>

#include "http/yms_m3u8_cache.h"
#include "iyms_thread.h"
#include "report/stream_qos_stat.h"
#include "service_client_support.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "yms_core/yms_media_info.h"

using namespace yms;
using sctest::LogCapture;

namespace {

::testing::Environment* const kHub = ::testing::AddGlobalTestEnvironment(new sctest::HubEnvironment);

// Collects what the sampler hands to the report queue.
class RecordingReport : public ActionReportBase {
 public:
  bool init(const std::string&, const IYmsEngineConfig&) override { return true; }
  bool start() override { return true; }
  void stop() override {}
  void addItem(std::shared_ptr<IActionItem> item) override {
    std::lock_guard<std::mutex> l(m);
    items.push_back(item);
  }
  template <class T>
  std::vector<std::shared_ptr<T>> of() {
    std::lock_guard<std::mutex> l(m);
    std::vector<std::shared_ptr<T>> out;
    for (auto& i : items)
      if (auto t = std::dynamic_pointer_cast<T>(i)) out.push_back(t);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> l(m);
    items.clear();
  }
  std::mutex m;
  std::vector<std::shared_ptr<IActionItem>> items;
};

struct PullProducer : InputStreamQosDataProducer {
  bool fresh = true;
  InputStreamQosStat next;
  bool onNeedInputStreamQosData(InputStreamQosStat& s) override {
    if (!fresh) return false;
    s = next;
    return true;
  }
};

struct PushProducer : OutputStreamQosDataProducer {
  bool fresh = true;
  OutputStreamQosStat next;
  bool produceQosData(OutputStreamQosStat& s) override {
    if (!fresh) return false;
    s = next;
    return true;
  }
};

class QosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    report_ = std::make_shared<RecordingReport>();
    qos_ = std::make_shared<StreamQosStat>(report_, [this] { return clock_.load(); });
  }
  // One tick per simulated second.
  void ticks(int n) {
    for (int k = 0; k < n; ++k) {
      clock_ += 1000;
      qos_->tickForTesting();
    }
  }
  std::atomic<int64_t> clock_{1000000};
  std::shared_ptr<RecordingReport> report_;
  std::shared_ptr<StreamQosStat> qos_;
};

TEST_F(QosTest, WindowsAreReportedEveryMinute) {
  PullProducer pull;
  pull.next.protocol = "rtc";
  pull.next.audio_break = 1;
  pull.next.vren_big_interval = "120,,80";
  pull.next.vren_big_interval_num = 1;
  pull.next.vren_fps = 14;
  pull.next.maxPSize = 9;
  PushProducer push;
  push.next.aec = 2.7;
  push.next.al = 0x101;
  qos_->addPullStream("p", &pull);
  qos_->addPushStream("s", &push);
  LogCapture log;
  ticks(1);  // sets the report clock; the first samples are discarded
  ticks(59);
  clock_ += 999;
  qos_->tickForTesting();  // 59999 ms after the first report check: nothing yet
  EXPECT_TRUE(report_->of<AppDeviceInfoItem>().empty());
  clock_ += 1;
  qos_->tickForTesting();  // 60000 ms
  auto pulls = report_->of<QosPullReportItem>();
  auto pushes = report_->of<QosPushReportItem>();
  auto apps = report_->of<AppDeviceInfoItem>();
  ASSERT_EQ(pulls.size(), 1u);
  ASSERT_EQ(pushes.size(), 1u);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(pulls[0]->q0.size(), 61u);  // 62 samples, the first one discarded
  EXPECT_EQ(pulls[0]->aLagTimes, 1);
  EXPECT_EQ(pulls[0]->vLagTimes, 1);
  EXPECT_EQ(pulls[0]->maxPSize, 9);
  EXPECT_EQ(pulls[0]->q1[0].lists[2], (std::vector<int>{120, 80}));
  EXPECT_EQ(pulls[0]->streamName, "p");
  EXPECT_EQ(pushes[0]->aec[0].v, 2);
  EXPECT_TRUE(pushes[0]->q1[0].al);
  EXPECT_EQ(apps[0]->app.size(), 62u);
  EXPECT_EQ(apps[0]->app[0].c, -1);
  EXPECT_TRUE(log.contains(",vren_big_interval:200"));

  // The lag flags stay for later windows; a producer without news adds nothing.
  report_->clear();
  pull.fresh = false;
  push.fresh = false;
  ticks(60);
  pulls = report_->of<QosPullReportItem>();
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_TRUE(pulls[0]->q0.empty());
  EXPECT_EQ(pulls[0]->beginTime, 0u);
  EXPECT_EQ(pulls[0]->aLagTimes, 1);
}

TEST_F(QosTest, RemovedStreamsAreReportedOnceThenGone) {
  PullProducer withFinal, withoutFinal;
  PushProducer push;
  qos_->addPullStream("a", &withFinal);
  qos_->addPullStream("b", &withoutFinal);
  qos_->addPushStream("s", &push);
  ticks(31);
  qos_->removePushStream("s");  // its window is dropped unreported
  withoutFinal.fresh = false;
  qos_->removePullStream("a");
  qos_->removePullStream("b");
  ticks(30);
  EXPECT_TRUE(report_->of<QosPushReportItem>().empty());
  auto pulls = report_->of<QosPullReportItem>();
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0]->streamName, "a");
  EXPECT_EQ(pulls[0]->q0.size(), 31u);  // 30 ticks and the final sample (first sample discarded)
  report_->clear();
  ticks(60);
  EXPECT_TRUE(report_->of<QosPullReportItem>().empty());
  EXPECT_EQ(report_->of<AppDeviceInfoItem>().size(), 1u);
}

TEST_F(QosTest, StartStopAndTickPacing) {
  LogCapture log;
  EXPECT_TRUE(qos_->start());
  EXPECT_FALSE(qos_->start());
  EXPECT_TRUE(log.contains("[StreamQosStat already start]"));
  qos_->stop();
  qos_->stop();
  EXPECT_TRUE(log.contains("[StreamQosStat already stop, ignore]"));
  EXPECT_EQ(StreamQosStat::nextTickDelay(1200), 1);
  EXPECT_EQ(StreamQosStat::nextTickDelay(300), 700);
  EXPECT_EQ(StreamQosStat::nextTickDelay(1000), 0);
}

// ---- playlist cache --------------------------------------------------------------------------

struct FakeDownloader : yms_core::IDownloadStrategy {
  std::string url;
  int64_t size;
  std::vector<std::vector<std::string>> starts;
  std::atomic<int> stops{0};
  FakeDownloader(std::string u, int64_t s) : url(std::move(u)), size(s) {}
  bool start(const std::vector<std::string>& e, int64_t, yms_core::YmsDownloadCallback) override {
    starts.push_back(e);
    return true;
  }
  void stop() override { ++stops; }
};

TEST(M3u8CacheTest, CreatesTheDownloaderOncePerRun) {
  std::mutex m;
  std::vector<std::shared_ptr<FakeDownloader>> made;
  yms_core::setYmsDownloaderFactory([&](const std::string& url, int64_t size) {
    auto d = std::make_shared<FakeDownloader>(url, size);
    std::lock_guard<std::mutex> l(m);
    made.push_back(d);
    return d;
  });
  auto sync = [] { sctest::flushWorkThread(); };
  {
    YmsM3u8Cache cache;
    cache.stop();
    sync();
    EXPECT_FALSE(cache.hasDownloader());
    cache.start("http://127.0.0.1/a.m3u8", -1, {"x"}, 0, nullptr);
    sync();
    cache.start("http://127.0.0.1/b.m3u8", 5, {"y"}, 1, nullptr);
    sync();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->url, "http://127.0.0.1/a.m3u8");
    EXPECT_EQ(made[0]->size, -1);
    EXPECT_EQ(made[0]->starts.size(), 2u);
    EXPECT_EQ(made[0]->starts[1], std::vector<std::string>{"y"});
    cache.stop();
    cache.start("http://127.0.0.1/c.m3u8", -1, {}, 0, nullptr);
    sync();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1]->size, -1);
    EXPECT_EQ(made[0]->stops.load(), 1);
  }
  EXPECT_EQ(made[1]->stops.load(), 1);  // destruction stops the running downloader
  yms_core::setYmsDownloaderFactory(nullptr);
}

// Driven through the engine interface: each entry is reported and stored in
// the cache folder under its own name, never outside it nor through a link.
TEST(M3u8CacheTest, BuiltInDownloaderFetchesAndStoresEntries) {
  ytesting::ServiceDouble d;
  d.on("/hls/seg1.ts", ytesting::Reply::text("12345"));
  d.on("/evil/seg2.ts", ytesting::Reply::text("678"));
  d.start();
  const std::string folder = yms_core::defaultDownloadCacheDir();
  ytesting::TempDir outside("m3u8-outside");
  const std::string victim = outside.write("victim", "keep");
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  for (const char* left : {"/seg1.ts", "/seg2.ts"}) unlink((folder + left).c_str());  // an earlier run's
  ASSERT_EQ(symlink(victim.c_str(), (folder + "/seg1.ts").c_str()), 0);
  YmsM3u8Cache owned;
  IYmsM3u8Cache& cache = owned;
  sctest::Waiter w;
  std::vector<std::pair<int, int64_t>> got;
  cache.start(d.url("/hls/index.m3u8"), 0, {"seg1.ts", "missing.ts", "../evil/seg2.ts?x=1"}, 0,
              [&](int code, const std::string&, int64_t bytes) {
                got.emplace_back(code, bytes);
                w.hit();
              });
  ASSERT_TRUE(w.waitFor(3));
  EXPECT_EQ(got[0], std::make_pair(0, int64_t{5}));
  EXPECT_EQ(got[1].first, 404);
  EXPECT_EQ(got[2], std::make_pair(0, int64_t{3}));
  struct stat st {};
  ASSERT_EQ(lstat((folder + "/seg1.ts").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is replaced, not written through";
  EXPECT_EQ(ytesting::readFile(folder + "/seg1.ts"), "12345");
  EXPECT_EQ(ytesting::readFile(victim), "keep");
  EXPECT_EQ(ytesting::readFile(folder + "/seg2.ts"), "678");
  EXPECT_NE(lstat((folder + "/../evil").c_str(), &st), 0);
  cache.stop();
  sctest::flushWorkThread();
  d.stop();
}

}  // namespace
