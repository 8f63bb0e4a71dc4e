/*
 * Builds a complete push chain and drives it in real time from one feeder thread. Video and audio
 * enter at separate sources, meet in a shared sync filter, part for encoding and meet again in a
 * second sync filter before the sink; the metadata source goes straight to the sink. Tests watch
 * through the callback object given to the chain, or through a sink that stores frames. The
 * callback object has to outlive the chain, and the chain is set up here but started by the test.
 */
#pragma once

// A push chain of the core's elements fed with synthetic pictures and a
// 440 Hz tone, for the push tests and the encode benchmark; a sink that
// keeps what reaches it, for those and the pull tests.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_push_elements.h"
#include "yms_core/yms_utils.h"

namespace pushtest {

using namespace yms_core;

// Keeps what reaches it.
class Collect : public MediaObjBase {
 public:
  Collect() : MediaObjBase(MEDIA_OBJ_SINK, "Collect") {}
  bool setup(const std::string&) override { return true; }
  bool start() override { return true; }
  void stop() override {}
  void inputFrame(const std::shared_ptr<MediaFrame>& f) override {
    std::lock_guard<std::mutex> lock(m);
    // Stores the shared pointer, not a copy of the data, so each buffer stays in memory as long as
    // this list holds it.
    frames.push_back(f);
    arrived.notify_all();
  }
  std::vector<std::shared_ptr<MediaFrame>> got() {
    std::lock_guard<std::mutex> lock(m);
    return frames;
  }
  // Frames of one media type so far.
  size_t count(int mediaType) {
    std::lock_guard<std::mutex> lock(m);
    return countLocked(mediaType);
  }
  // Waits until n frames of the type have come, `limit` at most.
  void waitFor(int mediaType, size_t n, std::chrono::milliseconds limit) {
    // n is the total since the object was made, not the number still to come. A timeout is not
    // reported, so check count() afterwards.
    std::unique_lock<std::mutex> lock(m);
    arrived.wait_for(lock, limit, [&] { return countLocked(mediaType) >= n; });
  }
  std::mutex m;
  std::condition_variable arrived;
  std::vector<std::shared_ptr<MediaFrame>> frames;

 private:
  // The caller must hold m; taking it here would deadlock, as std::mutex is not recursive.
  size_t countLocked(int mediaType) const {
    size_t n = 0;
    for (const auto& f : frames) n += f->media_type == mediaType;
    return n;
  }
};

// Chain events, kept as text.
class Events : public IMediaChainObjectCallback {
 public:
  void onStarted(IMediaObj* o) override { note("started:" + o->className()); }
  void onStartFailed(IMediaObj* o, int32_t e) override { note("startFailed:" + o->className() + ":" + std::to_string(e)); }
  void onRunningError(IMediaObj* o, int32_t e) override { note("error:" + o->className() + ":" + std::to_string(e)); }
  // Only counts, without the lock or a wake-up, so waitFor() cannot be used to wait for frames.
  void onMediaFrame(IMediaObj* o, std::shared_ptr<MediaFrame> f) override {
    if (f && f->media_type == MEDIA_TYPE_VIDEO) ++encodedVideo;
    if (f && f->media_type == MEDIA_TYPE_AUDIO) ++encodedAudio;
    (void)o;
  }
  void note(const std::string& e) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back(e);
    cv.notify_all();
  }
  // Matches the whole text, such as "error:Name:-3". Events are never removed, so one noted
  // earlier satisfies the wait at once; use count() to tell repeats apart.
  bool waitFor(const std::string& e, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, timeout, [&] {
      for (auto& x : list)
        if (x == e) return true;
      return false;
    });
  }
  int count(const std::string& e) {
    std::lock_guard<std::mutex> lock(m);
    int n = 0;
    for (auto& x : list) n += x == e;
    return n;
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> list;
  std::atomic<int> encodedVideo{0}, encodedAudio{0};
};

// Core log lines to stderr (what a failing test shows).
struct StderrLog : ICoreLogSink {
  // Registered for exactly the object's lifetime, so the core is not left with a pointer to a
  // destroyed sink.
  StderrLog() { ymsCoreLogInit(this); }
  ~StderrLog() override { ymsCoreLogRemove(this); }
  void OnCoreLogLine(int severity, const std::string& line) override {
    if (severity >= kCoreLogWarning) std::cerr << line;
  }
};

// A moving I420 picture of w x h; frame n shifts a gradient.
inline std::shared_ptr<MediaFrame> picture(int w, int h, int n) {
  // Luma size; 640 x 480 gives 307200, and 460800 bytes for the whole frame. Width and height
  // should be even.
  const size_t y = static_cast<size_t>(w) * static_cast<size_t>(h);
  auto f = lendMediaFrame(y * 3 / 2);
  f->media_type = MEDIA_TYPE_VIDEO;
  f->sub_type = MEDIA_SUB_TYPE_I420;
  f->width = w;
  f->height = h;
  uint8_t* p = f->data();
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) p[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>((r + c + 3 * n) & 0xFF);
  // Fills both chroma planes, y / 4 bytes each, with one value that runs from 64 to 191 and starts
  // over every 128 frames.
  std::memset(p + y, static_cast<int>(64 + n % 128), y / 2);
  return f;
}

// 20 ms of a 440 Hz tone, 16-bit, `channels` channels at `rate`.
inline std::shared_ptr<MediaFrame> tone(int rate, int channels, int64_t* phase) {
  const int samples = rate / 50;
  auto f = lendMediaFrame(static_cast<size_t>(samples * channels * 2));
  f->media_type = MEDIA_TYPE_AUDIO;
  f->sub_type = MEDIA_SUB_TYPE_PCM;
  f->sample_rate = rate;
  f->channels = channels;
  auto* s = reinterpret_cast<int16_t*>(f->data());
  for (int i = 0; i < samples; ++i, ++*phase) {
    int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(*phase) / rate));
    for (int c = 0; c < channels; ++c) s[i * channels + c] = v;
  }
  return f;
}

// The push chain of the RTMP kind, wired the same way.
struct PushChain {
  std::shared_ptr<IMediaChain> chain;
  std::shared_ptr<IMediaObj> video, audio, sync, enc, pcm, aac, encSync, sink, meta;
  PushChain(Events& ev, const std::string& setup, const char* encoder = kX264EncoderFilter) {
    chain = createMediaChain(&ev);
    video = createMediaSrc(kWebrtcVideoSrc);
    audio = createMediaSrc(kWebrtcAudioSrc);
    sync = createMediaFilter(kAVSyncMediaFilter);
    enc = createMediaFilter(encoder);
    pcm = createMediaFilter(kPCMStandardMediaFilter);
    aac = createMediaFilter(kAACEncoderFilter);
    encSync = createMediaFilter(kAVEncSyncMediaFilter);
    sink = createMediaSink(kRtmpMediaSink);
    meta = createMediaSrc(kMetaDataInteractiveSrc);
    // The call stands before "&& ok" so that it is made even after an earlier failure; ok ends up
    // true only if every step succeeded.
    for (auto& o : {sink, aac, encSync, pcm, audio, sync, enc, video, meta}) ok = chain->addMediaObject(o) && ok;
    const std::pair<std::shared_ptr<IMediaObj>, std::shared_ptr<IMediaObj>> links[] = {
        {video, sync}, {sync, enc}, {enc, encSync}, {audio, sync},  {sync, pcm},
        {pcm, aac},    {aac, encSync}, {encSync, sink}, {meta, sink}};
    for (auto& l : links) ok = chain->connectMediaObject(l.first, l.second) && ok;
    ok = chain->setup(setup) && ok;
  }
  ~PushChain() {
    // The feeder pushes into the chain's sources, so it must have ended before the chain is
    // released.
    stopFeed();
    chain->release();
  }
  // Pictures of w x h at fps and 20 ms tone blocks, in real time, from a thread.
  void feed(int w, int h, int fps, int rate, int channels) {
    feeding = true;
    // The thread uses this object through the captured this pointer, so the object must stay in
    // place while feeding. Call stopFeed() before a second feed(): assigning to a running
    // std::thread terminates the process.
    feeder = std::thread([=] {
      int64_t phase = 0;
      int n = 0;
      auto t0 = std::chrono::steady_clock::now();
      int64_t audioMs = 0, videoMs = 0;
      while (feeding) {
        auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        // Sends every block due by now, which makes up for late wake-ups: if the first pass came
        // at 41 ms, it would send the blocks for 0, 20 and 40.
        while (audioMs <= now) {
          audio->getAudioConsumer()->onAudioFrame(tone(rate, channels, &phase));
          audioMs += 20;
        }
        while (videoMs <= now) {
          video->getVideoConsumer()->onVideoFrame(picture(w, h, n++));
          // Whole milliseconds, so 30 fps steps by 33. fps must be 1 to 1000; above that the step
          // is 0 and the loop never ends.
          videoMs += 1000 / fps;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  // Can be called again after the thread has been joined, as the destructor does.
  void stopFeed() {
    feeding = false;
    if (feeder.joinable()) feeder.join();
  }
  bool ok = true;
  std::atomic<bool> feeding{false};
  std::thread feeder;
};

// extraSink and encoder are pasted in after the last key of their objects, so a non-empty one must
// begin with a comma, as in ,"key":1. The matching input is feed(640, 480, 20, 48000, 2).
inline std::string pushSetup(const std::string& url, const std::string& extraSink = "",
                             const std::string& encoder = "") {
  return R"({"WebrtcVideoSrc":{"width":640,"height":480,"fps":20},)"
         R"("X264EncoderFilter":{"rateControl":"ABR","preset":"veryfast","tune":"zerolatency","bitrate":500,)"
         R"("bufferSize":2000,"crf":25,"width":640,"height":480,"gop":40,"fps":20,"useBufsize":true,"profile":"baseline")" +
         encoder + R"(},"maxQueueFrameTime":1,)"
         R"("RtmpMediaSink":{"url":")" + url + R"(","width":640,"height":480,"fps":20,"videoBitrate":500,)"
         R"("sampleRate":48000,"channels":2,"audioBitrate":48,"maxTryCount":2,"statisticsTickMs":1000)" + extraSink +
         R"(},"AACEncoderFilter":{"bitrate":48},"WebrtcAudioSrc":{"sampleRate":48000,"channel":2,"streamName":"s"}})";
}

}  // namespace pushtest
