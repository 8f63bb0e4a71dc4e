// The "player" protocol end to end through the engine API: a 10 s MP4 made by
// ffmpeg (its pictures carry their frame number as their brightness), played
// from a file, over HTTP, as an AES-128 HLS with the segment cache, and as a
// live HLS whose start comes from NTP time.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yms/iyms_engine.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_utils.h"
#include "ytesting/peers.h"
#include "ytesting/service_double.h"
#include "ytesting/sntp_double.h"
#include "ytesting/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// One recorded event. For "position", `a` is the position and `b` the duration; for "ai", `a` is
// the position; the other kinds leave both at 0. An empty `what` means that a wait ran out of
// time, which is why the tests compare `what` before they use the rest.
struct Timed {
  std::string what;
  int64_t a = 0, b = 0;
  Clock::time_point at;
};

// The caller's events, with when they came.
class Events : public yms::IYmsRunningEvent {
 public:
  void onYmsEngineSuccess(yms::IYmsEngine*) override { add("success"); }
  void onYmsEngineFailed(yms::IYmsEngine*, int, const std::string&) override { add("failed"); }
  void onReleaseEngineFinished(yms::IYmsEngine*) override { add("released"); }
  void onInputStreamConnected(yms::IYmsEngine*, yms::IYmsEngineInputStream*) override { add("connected"); }
  void onInputStreamConnFailed(yms::IYmsEngine*, yms::IYmsEngineInputStream*) override { add("connFailed"); }
  void onCompleted(yms::IYmsEngine*, yms::IYmsEngineInputStream*) override { add("completed"); }
  void onSeekCompleted(yms::IYmsEngine*, yms::IYmsEngineInputStream*) override { add("seekDone"); }
  void onCurrentPostionCallBack(yms::IYmsEngine*, yms::IYmsEngineInputStream*, int64_t p, int64_t d) override {
    add("position", p, d);
  }
  void onFoundAiPostionCallBack(yms::IYmsEngine*, yms::IYmsEngineInputStream*, int64_t p) override {
    add("ai", p);
  }

  // Returns a copy made under the lock, so callers can loop over it while the engine goes on
  // adding events.
  std::vector<Timed> all() const {
    std::lock_guard<std::mutex> lock(_m);
    return _list;
  }
  int count(const std::string& what) const {
    int n = 0;
    for (const auto& e : all()) n += e.what == what;
    return n;
  }
  // Waits for the n-th event of the kind; its record, or an empty one.
  Timed waitFor(const std::string& what, int n = 1, int ms = 15000) const {
    // The list is searched from its start on each wake, so events that came before the call count
    // too. waitFor("position", 2) gives the second position since the engine was created, not the
    // second from now.
    std::unique_lock<std::mutex> lock(_m);
    Timed found;
    _cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      // Starts again at zero on each run of the predicate, because every run counts the whole list
      // anew.
      int k = 0;
      for (const auto& e : _list)
        if (e.what == what && ++k == n) {
          found = e;
          return true;
        }
      return false;
    });
    return found;
  }
  // The first event of the kind after `t` that satisfies the test.
  template <typename F>
  Timed waitAfter(const std::string& what, Clock::time_point t, F ok, int ms = 15000) const {
    // Unlike waitFor, this ignores what was recorded before `t`. Take `t` before triggering the
    // action: an event that arrives between the action and this call is then still found. The
    // comparison includes `t` itself.
    std::unique_lock<std::mutex> lock(_m);
    Timed found;
    _cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const auto& e : _list)
        if (e.what == what && e.at >= t && ok(e)) {
          found = e;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  void add(const std::string& what, int64_t a = 0, int64_t b = 0) {
    // The time is taken under the lock, so the list stays in time order even when callbacks come
    // from several threads.
    std::lock_guard<std::mutex> lock(_m);
    _list.push_back({what, a, b, Clock::now()});
    _cv.notify_all();
  }
  // Mutable because the const readers and waiters have to lock it too.
  mutable std::mutex _m;
  mutable std::condition_variable _cv;
  std::vector<Timed> _list;
};

// Pictures reaching the caller: their time stamp and the frame number their
// brightness carries.
class Pictures : public yms_core::VideoConsumer {
 public:
  void onVideoFrame(const std::shared_ptr<yms_core::MediaFrame>& f) override {
    // The brightness plane needs width * height bytes; a frame without that many is dropped, as
    // averaging it would read past its data.
    if (!f || f->width <= 0 || f->height <= 0 || f->size < static_cast<size_t>(f->width * f->height)) return;
    int64_t sum = 0;
    // Rows may be padded, so they are stepped by the stride; the width stands in when no stride is
    // given.
    const int w = f->width, h = f->height, stride = f->strides[0] > 0 ? f->strides[0] : w;
    // Averages the middle half in each direction, away from the borders. At 320x240 that is rows
    // 60 to 179 and columns 80 to 239, 19200 pixels, which equals the divisor (h / 2) * (w / 2).
    for (int y = h / 4; y < 3 * h / 4; ++y)
      for (int x = w / 4; x < 3 * w / 4; ++x) sum += f->data()[static_cast<size_t>(y) * stride + x];
    const int mean = static_cast<int>(sum / ((h / 2) * (w / 2)));
    // Locked only after the averaging, so a test reading the list does not wait for the pixel
    // loop.
    std::lock_guard<std::mutex> lock(_m);
    _seen.emplace_back(f->timestamp, mean);
  }
  std::vector<std::pair<int64_t, int>> seen() const {
    std::lock_guard<std::mutex> lock(_m);
    return _seen;
  }

 private:
  mutable std::mutex _m;
  std::vector<std::pair<int64_t, int>> _seen;
};

std::string readFileBytes(const std::string& path) { return ytesting::readFile(path); }

// A file served with byte ranges, as a media server does.
ytesting::Reply rangeReply(const std::string& bytes, const ytesting::RecordedRequest& r) {
  std::string range;
  for (const auto& h : r.headers)
    if (h.first == "Range" || h.first == "range") range = h.second;
  ytesting::Reply rep;
  rep.contentType = "application/octet-stream";
  // `to` is the last byte included, not one past it, hence the + 1 when the body is cut. With no
  // Range header both keep these values and the whole file goes out.
  size_t from = 0, to = bytes.size() - 1;
  if (range.rfind("bytes=", 0) == 0) {
    from = std::stoull(range.substr(6));
    size_t dash = range.find('-');
    // "bytes=900-" has nothing after the dash and runs to the end of the file. "bytes=900-2000" on
    // a 1000-byte file is clamped to 999, giving 100 bytes and "Content-Range: bytes
    // 900-999/1000".
    if (dash != std::string::npos && dash + 1 < range.size()) to = std::min<size_t>(to, std::stoull(range.substr(dash + 1)));
    if (from >= bytes.size()) return ytesting::Reply::withStatus(416);
    rep.status = 206;
    rep.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                                  std::to_string(bytes.size()));
  }
  // Sent with full replies too, so that a client whose first request had no range learns that it
  // may ask for one.
  rep.headers.emplace_back("Accept-Ranges", "bytes");
  rep.body = bytes.substr(from, to - from + 1);
  return rep;
}

int64_t probeDurationMs(const std::string& path) {
  const std::string text = ytesting::ffprobe(path);
  // ffprobe also prints a duration in the stream sections, so the search starts at [FORMAT] to get
  // the container's. Without that section the search starts at npos, finds nothing and the result
  // is -1.
  size_t at = text.find("\nduration=", text.find("[FORMAT]"));
  // 10 is the length of "\nduration="; atof stops at the end of the line, so "duration=10.5"
  // becomes 10500.
  return at == std::string::npos ? -1 : static_cast<int64_t>(std::atof(text.c_str() + at + 10) * 1000);
}

// The media files are costly to make, so they are built once for the suite and shared through
// statics. The SDK, engine, events and pictures are new for each test.
class PlayerEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new ytesting::TempDir("player-e2e");
    // The picture checks depend on the encoding below: 25 pictures a second for 10 s give the
    // numbers 0 to 249, which fit in one brightness byte, and -qp 0 keeps x264 from altering them.
    // -g 25 puts a key frame at least every second, where the HLS step can cut without encoding
    // again.
    mp4 = dir->file("lesson.mp4");
    // Brightness = frame number; a 440 Hz tone; the index in front for HTTP.
    ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i",
                                   "nullsrc=s=320x240:r=25:d=10,geq=lum='N':cb=128:cr=128", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset",
                                   "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-b:a",
                                   "64k", "-movflags", "+faststart", "-shortest", mp4}),
              0);
    // AES-128 HLS whose key the server never hands out.
    const std::string key = "00112233445566778899aabbccddeeff";
    std::string raw;
    // Each pair of hex digits becomes one byte, pair i starting at 2 * i, which gives the 16 raw
    // bytes AES-128 needs. The string keeps its length, so zero bytes survive.
    for (size_t i = 0; i < 16; ++i) raw += static_cast<char>(std::stoi(key.substr(2 * i, 2), nullptr, 16));
    dir->write("key.bin", raw);
    // ffmpeg reads the first line as the key URI to write into the playlist and the second as the
    // file to encrypt with. The URI is relative, so a player looks for the key beside whichever
    // playlist URL it was given.
    dir->write("keyinfo", "key.bin\n" + dir->file("key.bin") + "\n");
    dir->subdir("hls");
    ASSERT_EQ(ytesting::runFfmpeg({"-i", mp4, "-c", "copy", "-hls_time", "2", "-hls_playlist_type", "vod",
                                   "-hls_key_info_file", dir->file("keyinfo"), "-hls_segment_filename",
                                   dir->file("hls/seg%d.ts"), dir->file("hls/index.m3u8")}),
              0);
    hexKey = new std::string(key);
  }
  static void TearDownTestSuite() {
    delete dir;
    delete hexKey;
  }

  void SetUp() override {
    ASSERT_EQ(yms::initSdk(), 0);
    engine = yms::createYmsEngine(&events);
    yms::IYmsEngineConfig cfg;
    cfg.log_path = dir->subdir("log");
    cfg.uid = 9;
    cfg.room_id = "room";
    // The tests start no service at this address; playing a given URL has to work without one.
    cfg.api_server = "http://127.0.0.1:9/";
    cfg.msg_http_server = cfg.api_server;
    cfg.mcp_server = cfg.api_server;
    engine->initEngine("app", "tok", cfg);
    // Initialisation reports its result through the callback, so no test may pull a stream before
    // this event.
    ASSERT_EQ(events.waitFor("success").what, "success");
  }
  void TearDown() override {
    // Tests that drive the source directly never pull a stream, so there may be none to release.
    if (stream) {
      // Taken off first, so that no picture is delivered to the fixture's consumer while the
      // stream is being released.
      stream->removeVideoConsumer(&pictures);
      std::promise<void> done;
      engine->releasePullStream(stream, [&done](int) { done.set_value(); });
      done.get_future().wait_for(std::chrono::seconds(10));
    }
    engine->releaseEngine();
    // The engine still reports through `events` while it shuts down; it is destroyed after that
    // report, and the SDK is released last, the reverse of SetUp.
    events.waitFor("released", 1, 10000);
    yms::destroyYmsEngine(engine);
    EXPECT_EQ(yms::releaseSdk(), 0);
  }

  void pull(const yms::PlayStreamOptions& o) {
    stream = engine->pullStream("lesson", o);
    ASSERT_NE(stream, nullptr);
    // Attached before start(), otherwise the first pictures could be missed.
    stream->addVideoConsumer(&pictures);
    stream->start();
  }

  static yms::PlayStreamOptions player() {
    yms::PlayStreamOptions o;
    o.protocol = "player";
    // In milliseconds: one position report a second, which the counts and tolerances in the tests
    // rely on.
    o.current_pos_interval = 1000;
    return o;
  }

  static ytesting::TempDir* dir;
  static std::string mp4;
  static std::string* hexKey;
  // The engine holds a pointer to this object, so it has to outlive the engine; TearDown destroys
  // the engine before the fixture's members go.
  Events events;
  Pictures pictures;
  yms::IYmsEngine* engine = nullptr;
  yms::IYmsEngineInputStream* stream = nullptr;
};
ytesting::TempDir* PlayerEndToEnd::dir = nullptr;
std::string PlayerEndToEnd::mp4;
std::string* PlayerEndToEnd::hexKey = nullptr;

TEST_F(PlayerEndToEnd, LocalFilePositionsAiSeekSpeedAndEnd) {
  const int64_t probed = probeDurationMs(mp4);
  auto o = player();
  o.cdn_url = mp4;
  o.ai_position_vector = {3000};
  pull(o);

  // The AI position pauses the lesson: the caller resumes it.
  Timed ai = events.waitFor("ai");
  ASSERT_EQ(ai.what, "ai");
  EXPECT_EQ(ai.a, 3000);
  // The pause is at 3 s with reports about a second apart, so two positions are normally recorded
  // by now. Only the duration in `b` is used here.
  Timed first = events.waitFor("position", 2);
  EXPECT_NEAR(static_cast<double>(first.b), static_cast<double>(probed), 100.0) << "duration against ffprobe";
  stream->resume();

  // Taken before the call so that a fast seek cannot finish ahead of it; it also closes the period
  // in which the early positions are counted below.
  const auto seekAt = Clock::now();
  stream->seekTo(5000);
  Timed seek = events.waitAfter("seekDone", seekAt, [](const Timed&) { return true; });
  ASSERT_EQ(seek.what, "seekDone");
  // Counted from the end of the seek, since a report from before it would still show about 3000.
  Timed after = events.waitAfter("position", seek.at, [](const Timed&) { return true; });
  EXPECT_GE(after.a, 5000);

  stream->setSpeed(2.0f);
  const auto speedAt = Clock::now();
  // The last reported position (up to a second behind): what is left to play.
  const double restSeconds = static_cast<double>(probed - stream->getCurrentPosition()) / 1000.0;
  Timed end = events.waitAfter("completed", speedAt, [](const Timed&) { return true; });
  ASSERT_EQ(end.what, "completed");
  const double seconds = std::chrono::duration<double>(end.at - speedAt).count();
  EXPECT_LT(seconds, restSeconds * 0.8) << "the rest (" << restSeconds << " s) at twice the speed";
  EXPECT_GT(seconds, restSeconds * 0.3);
  // Leaves time for a wrongly repeated "completed" to arrive before the counts are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events.count("completed"), 1);
  EXPECT_EQ(events.count("ai"), 1);

  // Positions came about once a second before the speed-up.
  int early = 0;
  for (const auto& e : events.all())
    if (e.what == "position" && e.at < seekAt) ++early;
  EXPECT_GE(early, 2);

  // Pictures carry increasing frame numbers that match their times.
  auto seen = pictures.seen();
  ASSERT_GT(seen.size(), 50u);
  int64_t lastTs = -1;
  size_t checked = 0;
  for (const auto& p : seen) {
    // A picture whose time goes back only sets the new starting point and is not compared itself;
    // a jump forward needs no special case.
    if (p.first < lastTs) {  // the seek back or forward resets the order
      lastTs = p.first;
      continue;
    }
    lastTs = p.first;
    // One picture lasts 40 ms, so the one at 4000 ms should have brightness 100. The tolerance of
    // 3 allows for three pictures, or 120 ms.
    const int expected = static_cast<int>(std::min<int64_t>(255, p.first * 25 / 1000));
    EXPECT_NEAR(p.second, expected, 3) << "picture at " << p.first << " ms";
    ++checked;
  }
  // Guards against the loop passing because nearly every picture was skipped.
  EXPECT_GT(checked, 50u);
}

TEST_F(PlayerEndToEnd, HttpFileFailsOverFromA404AndPlaysToTheEnd) {
  ytesting::ServiceDouble::Options so;
  so.https = false;
  ytesting::ServiceDouble http(so);
  const std::string bytes = readFileBytes(mp4);
  // The handler keeps its own copy of the file, as it runs whenever the player sends a request.
  http.on("/vod/lesson.mp4", [bytes](const ytesting::RecordedRequest& r) { return rangeReply(bytes, r); });
  http.start();
  auto o = player();
  // The order matters: the first path has no route, so playback can only come from the second. The
  // request count at the end shows that the first was really tried.
  o.cdn_url_list = {http.url("/missing/lesson.mp4?token=abc"), http.url("/vod/lesson.mp4")};
  pull(o);
  // The first URL answers 404; the stream retries on the second by itself.
  ASSERT_EQ(events.waitFor("connected").what, "connected");
  const auto t0 = Clock::now();
  stream->setSpeed(2.0f);
  Timed end = events.waitFor("completed", 1, 15000);
  ASSERT_EQ(end.what, "completed");
  // Twice the speed needs about 5 s; 8.5 leaves room for a slow machine and is still below the 10
  // s of normal speed.
  EXPECT_LT(std::chrono::duration<double>(end.at - t0).count(), 8.5) << "10 s at twice the speed";
  auto seen = pictures.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_GE(seen.back().first, 9000) << "the whole file played";
  EXPECT_GE(http.requestCount("/missing/lesson.mp4"), 1u);
  http.stop();
}

TEST_F(PlayerEndToEnd, EncryptedHlsPlaysWithTheKeyInMemoryAndCachesSegments) {
  ytesting::ServiceDouble::Options so;
  so.https = false;
  ytesting::ServiceDouble http(so);
  for (const char* name : {"index.m3u8", "seg0.ts", "seg1.ts", "seg2.ts", "seg3.ts", "seg4.ts", "seg5.ts"}) {
    const std::string path = dir->file(std::string("hls/") + name);
    struct stat st {};
    // The number of segments depends on where ffmpeg cut, about five for 10 s in steps of 2. Names
    // it did not produce are passed over.
    if (stat(path.c_str(), &st) != 0) continue;
    const std::string body = readFileBytes(path);
    http.on(std::string("/hls/") + name, [body](const ytesting::RecordedRequest& r) { return rangeReply(body, r); });
  }
  http.start();  // no route for key.bin: the key only comes from the caller
  ytesting::TempDir cache("player-cache");
  auto o = player();
  o.cacheEnable = true;
  o.m3u8_dir_path = cache.path();
  o.definition = 1;
  o.url_json_string = R"([{"definition":"HD","url":[")" + http.url("/hls/index.m3u8") + R"("],"encryptKey":")" +
                      *hexKey + R"(","encrypt":true}])";
  pull(o);
  ASSERT_EQ(events.waitFor("connected").what, "connected");
  stream->setSpeed(2.0f);
  ASSERT_EQ(events.waitFor("completed", 1, 15000).what, "completed");
  auto seen = pictures.seen();
  ASSERT_GT(seen.size(), 20u);
  // Picture 225 belongs to second 9 of 10, so nearly the whole lesson was decrypted and shown.
  EXPECT_GE(seen.back().second, 225) << "the last frames were shown";
  // MPEG-TS time stamps start later: measure from the first picture.
  const int64_t offset = seen[0].first - static_cast<int64_t>(seen[0].second) * 40;
  for (size_t i = 0; i < seen.size(); i += 25)
    EXPECT_NEAR(seen[i].second, std::min<int64_t>(255, (seen[i].first - offset) * 25 / 1000), 3) << "decrypted pictures";

  const std::vector<std::string> files = ytesting::listFilesBelow(cache.path());
  size_t segments = 0;
  for (const auto& f : files) {
    // Everything written has to lie below videoCacheDir, whatever kind of file it is; only the .ts
    // files count as segments.
    EXPECT_EQ(f.rfind(cache.path() + "/videoCacheDir/", 0), 0u) << f;
    // The length test comes first, because `f.size() - 3` would wrap round for a shorter name.
    segments += f.size() > 3 && f.compare(f.size() - 3, 3, ".ts") == 0;
  }
  EXPECT_GE(segments, 1u) << "segments cached";
  // The default download folder must stay empty, as the caller named a folder of its own.
  EXPECT_TRUE(ytesting::listFilesBelow(yms_core::defaultDownloadCacheDir()).empty());
  http.stop();
}

TEST_F(PlayerEndToEnd, LiveHlsStartsAtNtpNowMinusItsStartTime) {
  ytesting::SntpDouble ntp;
  ntp.start();
  // Has to come before getNTPTime() below, so that the test and the player take their time from
  // the same server.
  yms_core::set_ntp_server_ip_yalo(ntp.address());
  ytesting::ServiceDouble::Options so;
  so.https = false;
  ytesting::ServiceDouble http(so);
  // The same segments as a live playlist: no end mark yet.
  std::string playlist = readFileBytes(dir->file("hls/index.m3u8"));
  size_t endMark = playlist.find("#EXT-X-ENDLIST");
  if (endMark != std::string::npos) playlist.erase(endMark);
  size_t type = playlist.find("#EXT-X-PLAYLIST-TYPE:VOD\n");
  // 25 is the length of the line being replaced, line break included. EVENT tells the player that
  // segments may still be added, where VOD would promise a finished list.
  if (type != std::string::npos) playlist.replace(type, 25, "#EXT-X-PLAYLIST-TYPE:EVENT\n");
  http.on("/live/index.m3u8", ytesting::Reply::text(playlist));
  for (int i = 0; i < 6; ++i) {
    const std::string path = dir->file("hls/seg" + std::to_string(i) + ".ts");
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    const std::string body = readFileBytes(path);
    http.on("/live/seg" + std::to_string(i) + ".ts",
            [body](const ytesting::RecordedRequest& r) { return rangeReply(body, r); });
  }
  // The options in this test carry no key, so the player has to fetch it; the playlist's relative
  // URI leads to this path.
  http.on("/live/key.bin", ytesting::Reply::text(readFileBytes(dir->file("key.bin"))));
  http.start();
  auto o = player();
  o.cdn_url = http.url("/live/index.m3u8");
  // A lesson that began 4 s ago should open near position 4000 rather than at 0.
  o.hls_living_start_time = yms_core::NtpSync::getNTPTime() - 4000;
  const auto requested = Clock::now();
  pull(o);
  Timed first = events.waitFor("position");
  ASSERT_EQ(first.what, "position");
  // NTP now (at the calibration's answer, a little after the request) minus the live start.
  EXPECT_GE(first.a, 3900);
  // The position cannot be further on than the time that has passed: if the first report comes
  // 1500 ms after the request, it may be at most 5500.
  EXPECT_LE(first.a, 4000 + std::chrono::duration_cast<std::chrono::milliseconds>(first.at - requested).count());
  yms_core::set_ntp_server_ip_yalo("");
  http.stop();
  ntp.stop();
}

// The player source on its own: a playlist served over HTTP may not name a
// local file, nor may a caller's http URL lead anywhere but http.
class SourceEvents : public yms_core::IMediaChainObjectCallback {
 public:
  // A refusal may show up when starting or while running, so both callbacks set the same flag. The
  // flags are atomic because the test polls them while the chain works.
  void onStarted(yms_core::IMediaObj*) override { started = true; }
  void onStartFailed(yms_core::IMediaObj*, int32_t) override { failed = true; }
  void onRunningError(yms_core::IMediaObj*, int32_t) override { failed = true; }
  std::atomic<bool> started{false}, failed{false};
};

TEST(PlayerSource, PlaylistNamingALocalFileIsRefused) {
  ytesting::TempDir dir("player-scheme");
  // 'G' is 0x47, the MPEG-TS sync byte, and 188 the packet size, so the file has a sync byte
  // wherever a TS reader expects one and is not turned down for lacking them.
  const std::string secret = dir.write("secret.ts", std::string(188 * 20, 'G'));
  ytesting::ServiceDouble::Options so;
  so.https = false;
  ytesting::ServiceDouble http(so);
  http.on("/evil.m3u8", ytesting::Reply::text("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nfile://" + secret +
                                              "\n#EXTINF:2,\nfile://" + secret + "\n#EXT-X-ENDLIST\n"));
  http.start();
  SourceEvents events;
  auto chain = yms_core::createMediaChain(&events);
  auto src = yms_core::createMediaSrc(yms_core::kFFMpegPlayerSrc);
  // The sink is there to count what gets through: its report must show zero frames as well as the
  // source failing.
  auto sink = yms_core::createMediaSink(yms_core::kRecordingSink);
  ASSERT_TRUE(chain->addMediaObject(src));
  ASSERT_TRUE(chain->addMediaObject(sink));
  ASSERT_TRUE(chain->connectMediaObject(src, sink));
  ASSERT_TRUE(chain->setup(R"({"FFMpegPlayerSrc":{"url":")" + http.url("/evil.m3u8") + R"("}})"));
  // Starting succeeds even for this playlist; the failure comes later through the callbacks, hence
  // the polling with a 10 s limit.
  ASSERT_TRUE(chain->start());
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!events.failed && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(events.failed.load()) << "the local segments are never read";
  EXPECT_NE(sink->command("", 1, "").find("\"frames\":0"), std::string::npos) << sink->command("", 1, "");
  chain->stop();
  chain->release();
  http.stop();
}

// The segment cache: files appear in the cache folder only, and purging old
// playlists removes the files this source wrote and nothing else, never
// following a link left in the place of one of them.
TEST_F(PlayerEndToEnd, CachePurgeRemovesOnlyWhatTheSourceWrote) {
  ytesting::ServiceDouble::Options so;
  so.https = false;
  ytesting::ServiceDouble http(so);
  // Three segments are enough, since the cache is limited to two files below.
  for (const char* name : {"index.m3u8", "seg0.ts", "seg1.ts", "seg2.ts"}) {
    const std::string body = readFileBytes(dir->file(std::string("hls/") + name));
    http.on(std::string("/hls/") + name, [body](const ytesting::RecordedRequest& r) { return rangeReply(body, r); });
  }
  http.start();
  ytesting::TempDir cache("player-purge");
  const std::string folder = cache.subdir("videoCacheDir");
  SourceEvents srcEvents;
  auto chain = yms_core::createMediaChain(&srcEvents);
  auto src = yms_core::createMediaSrc(yms_core::kFFMpegPlayerSrc);
  ASSERT_TRUE(chain->addMediaObject(src));
  yms_core::YmsJsonObject o;
  o["url"] = http.url("/hls/index.m3u8");
  o["m3u8_decode_key"] = *hexKey;
  o["cacheEnable"] = true;
  o["m3u8DirPath"] = cache.path();
  o["maxCacheFileCount"] = 2;
  yms_core::YmsJsonObject doc;
  doc["FFMpegPlayerSrc"] = o;
  ASSERT_TRUE(chain->setup(doc.toJson()));
  ASSERT_TRUE(chain->start());
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (ytesting::listFilesBelow(folder).size() < 2 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Stopped before the listing, so that the source adds no file after the list is taken.
  chain->stop();
  const std::vector<std::string> written = ytesting::listFilesBelow(folder);
  ASSERT_GE(written.size(), 2u) << "segments cached ahead";
  // Created after `written` was listed, in the same folder and with the same extension, so a purge
  // that went by folder or file name would delete it and be noticed.
  const std::string foreign = cache.write("videoCacheDir/other.ts", "not ours");
  ytesting::TempDir outside("player-victim");
  const std::string victim = outside.write("victim", "keep");
  // The first cached file is swapped for a link under the same path, which the source still knows
  // as one it wrote. A purge that followed the link would damage the file outside the cache.
  ASSERT_EQ(unlink(written[0].c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), written[0].c_str()), 0);

  // The purge takes place in setup() on the same source object, which remembers what it wrote;
  // nothing is started again, and caching is off so that no new files appear.
  o["deleteOldM3u8"] = true;
  o["cacheEnable"] = false;
  doc["FFMpegPlayerSrc"] = o;
  ASSERT_TRUE(src->setup(doc.toJson()));
  struct stat st {};
  // Begins at 1 because entry 0 is now the link. lstat looks at the path itself, where stat would
  // follow the link and report on its target.
  for (size_t i = 1; i < written.size(); ++i) EXPECT_NE(lstat(written[i].c_str(), &st), 0) << "its own files are gone: " << written[i];
  EXPECT_EQ(lstat(written[0].c_str(), &st), 0) << "a link in its place is left alone";
  EXPECT_EQ(ytesting::readFile(victim), "keep");
  EXPECT_EQ(ytesting::readFile(foreign), "not ours");
  chain->release();
  http.stop();
}

}  // namespace
