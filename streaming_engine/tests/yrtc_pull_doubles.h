/*
 * Records what an RTC pull kind reports, so that a test can wait for it and compare it. Stream
 * events and host results become short strings kept under a lock, and pictures go on to a handler
 * the test sets. The speaker hands the kind a sink, from which the test itself pulls sound in
 * place of a device. Two ffmpeg processes supply the media, with a number burnt into each picture
 * that can be read back after decoding to tell which pictures arrived.
 */
#pragma once

// Doubles of what an RTC pull kind reports to: its events, its host (the
// engine-level stream) and the process speaker.

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "live/yrtc_pull_stream.h"
#include "ytesting/frame_counter.h"
#include "ytesting/process.h"

namespace yrtctest {

using namespace yms;

// Keeps events as text in order of arrival, most of them with the stream kind's number appended,
// as in "Connected:4". Callbacks with an empty body leave no trace, so a test cannot wait for
// them.
struct Events : YmsEngineInputStreamEvent {
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back(e);
  }
  // Returns a copy, so the caller can walk it while callbacks keep adding.
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(m);
    return list;
  }
  int count(const std::string& e) {
    int n = 0;
    // Compares whole strings, so "Connected:4" does not count "Connected:40". The lock is taken
    // inside all(); holding it here as well would deadlock.
    for (auto& x : all()) n += x == e;
    return n;
  }
  void onInputStreamFailed(InputStreamEventInfo i, int, const std::string&) override {
    add("Failed:" + std::to_string(i.kind));
  }
  void onInputStreamConnected(InputStreamEventInfo i) override { add("Connected:" + std::to_string(i.kind)); }
  void onInputStreamDisconnect(InputStreamEventInfo i) override { add("Disconnect:" + std::to_string(i.kind)); }
  void onInputStreamReconnected(InputStreamEventInfo) override {}
  void onInputStreamConnFailed(InputStreamEventInfo i) override { add("ConnFailed:" + std::to_string(i.kind)); }
  void onInputStreamFirstFrame(InputStreamEventInfo i) override { add("FirstFrame:" + std::to_string(i.kind)); }
  void onInputStreamFrameDetail(InputStreamEventInfo, const std::string&) override {}
  void onInputStreamVideoSizeChanged(InputStreamEventInfo, int w, int h) override {
    // Carries the size but no kind, as in "Size:640x360".
    add("Size:" + std::to_string(w) + "x" + std::to_string(h));
  }
  void onInputStreamStartSwitchDefinition(InputStreamEventInfo) override {}
  void onInputStreamNeedSwitchDefinition(InputStreamEventInfo) override { add("NeedSwitch"); }
  void onInputStreamPackReceivePerBytes(InputStreamEventInfo, int, bool) override { add("PackReceive"); }
  void onInputStreamSwitchDefinitionFailed(InputStreamEventInfo) override {}
  void onInputStreamCompleted(InputStreamEventInfo) override {}
  void onCurrentPostionCallBack(IYmsEngineInputStream*, int64_t, int64_t) override {}
  void onCacheBufferSizeCallBack(IYmsEngineInputStream*, int64_t, int64_t) override {}
  void onInputStreamBuffering(InputStreamEventInfo, bool) override {}
  void onInputStreamSeekComplete(InputStreamEventInfo) override {}
  void onFoundAiPostionCallBack(IYmsEngineInputStream*, int64_t) override {}
  std::mutex m;
  std::vector<std::string> list;
};

// Stands in for the engine-level stream with no real stream behind it: stream() is null, and
// frames are counted and passed on.
struct Host : PullKindHost {
  IYmsEngineInputStream* stream() override { return nullptr; }
  void dispatchVideoFrame(const std::shared_ptr<yms_core::MediaFrame>& f) override {
    ++dispatched;
    // Runs on the dispatching thread with no lock held, so the handler guards its own data and
    // must be set before the kind starts.
    if (onFrame) onFrame(f);
  }
  std::function<void(const std::shared_ptr<yms_core::MediaFrame>&)> onFrame;
  void reportHttpResult(int32_t code, const std::string& message, const std::string& tag) override {
    std::lock_guard<std::mutex> lock(m);
    // Joined as tag, code and message, so a result with tag "pull", code 200 and message "ok"
    // reads "pull:200:ok".
    reports.push_back(tag + ":" + std::to_string(code) + ":" + message);
  }
  void collectFrameDetail(std::shared_ptr<yms_core::MediaFrameDetail>) override {}
  bool hasEngine() override { return engine; }
  void setStreamModeSuccess(const InputStreamEventInfo&, int mode) override {
    std::lock_guard<std::mutex> lock(m);
    modes.push_back("ok:" + std::to_string(mode));
  }
  void setStreamModeFailed(const InputStreamEventInfo&, int mode, int code, const std::string&) override {
    std::lock_guard<std::mutex> lock(m);
    // A failure also keeps its code: mode 1 with code -5 gives "fail:1:-5", while a success gives
    // just "ok:1". The message is dropped.
    modes.push_back("fail:" + std::to_string(mode) + ":" + std::to_string(code));
  }
  std::vector<std::string> reportList() {
    std::lock_guard<std::mutex> lock(m);
    return reports;
  }
  std::vector<std::string> modeList() {
    std::lock_guard<std::mutex> lock(m);
    return modes;
  }
  std::atomic<int> dispatched{0};
  bool engine = true;
  std::mutex m;
  std::vector<std::string> reports, modes;
};

struct Speaker {
  std::atomic<int> status{1}, statusReads{0}, starts{0}, stops{0};
  bool haveSink = true;
  std::vector<std::string> calls;
  // The callbacks capture this object, so it must outlive whatever holds the access. They read
  // haveSink and status at each call, so a change by the test shows at the next one.
  SpeakerAccess access() {
    SpeakerAccess a;
    a.sink = [this]() -> std::shared_ptr<yms_core::SpkSink> { return haveSink ? sink : nullptr; };
    a.status = [this] {
      ++statusReads;
      return status.load();
    };
    a.start = [this] {
      ++starts;
      // Keeps the order of starts and stops, which the two counters lose. It has no lock, so read
      // it when neither callback can be running.
      calls.push_back("start");
    };
    a.stop = [this] {
      ++stops;
      calls.push_back("stop");
    };
    return a;
  }
  struct Sink : yms_core::SpkSink {
    bool setup(std::string) override { return true; }
    bool start() override { return true; }
    void stop() override {}
    void addAudioProducer(yms_core::SpkAudioProducer* p) override {
      std::lock_guard<std::mutex> lock(m);
      // The pointer is not owned; a producer has to be removed before it is destroyed.
      producers.push_back(p);
    }
    void removeAudioProducer(yms_core::SpkAudioProducer* p) override {
      std::lock_guard<std::mutex> lock(m);
      // Drops every entry for the producer, and does nothing for an unknown one. Since pull()
      // holds the same lock throughout, no pullAudio call on it from here is still running once
      // this returns.
      producers.erase(std::remove(producers.begin(), producers.end(), p), producers.end());
    }
    // Pulls one block from every producer, as the speaker does every 10 ms.
    std::vector<std::vector<int16_t>> pull(int frames, int channels, int rate) {
      // Held across the pullAudio calls, so a producer must not add or remove itself from within
      // one.
      std::lock_guard<std::mutex> lock(m);
      std::vector<std::vector<int16_t>> out;
      for (auto* p : producers) {
        std::vector<int16_t> block(static_cast<size_t>(frames * channels));
        int got = p->pullAudio(block.data(), frames, channels, rate);
        // The result counts frames, not samples: 300 of 480 stereo frames leave 600 of the 960
        // samples. A negative result leaves an empty block, which is still returned, so blocks
        // stay in step with the producers.
        block.resize(static_cast<size_t>(std::max(got, 0) * channels));
        out.push_back(std::move(block));
      }
      return out;
    }
    std::mutex m;
    std::vector<yms_core::SpkAudioProducer*> producers;
    void setEventCallback(std::function<void(int, std::string)>) override {}
    void addAecMic(std::shared_ptr<yms_core::IMicSource>) override {}
    void removeAecMic(std::shared_ptr<yms_core::IMicSource>) override {}
    int aecMicCount() override { return 0; }
    void setLoopbackFlag(bool) override {}
    bool isRunning() const override { return true; }
  };
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
};

// ffmpeg sends H.264 baseline 640x360 at 20 fps (with the frame counter
// burnt in) and a 440 Hz Opus tone as RTP to the node's source port.
inline void startRtpSenders(ytesting::ChildProcess& video, ytesting::ChildProcess& audio, int port, int videoPt,
                            int audioPt, const std::string& x264Params = "repeat-headers=1") {
  const std::string to = "rtp://127.0.0.1:" + std::to_string(port);
  // Reads the source in real time. A key picture comes at least every 40 pictures, or two seconds,
  // and by default repeats its parameter sets, so a receiver that joins late can start decoding
  // there.
  video.start("ffmpeg", {"-hide_banner", "-nostats", "-re", "-f", "lavfi", "-i",
                         "testsrc2=size=640x360:rate=20," + ytesting::frameCounterFilter(), "-c:v", "libx264",
                         "-profile:v", "baseline", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "40",
                         "-x264-params", x264Params, "-f", "rtp", "-payload_type", std::to_string(videoPt),
                         "-ssrc", "4660", to + "?pkt_size=1200"});
  // Goes to the same port as the video, so payload type and SSRC are what tell the two streams
  // apart.
  audio.start("ffmpeg", {"-hide_banner", "-nostats", "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                         "-ac", "1", "-c:a", "libopus", "-b:a", "48k", "-f", "rtp", "-payload_type",
                         std::to_string(audioPt), "-ssrc", "4661", to});
}

// The burnt-in counter of an I420 picture.
inline int pictureCounter(const yms_core::MediaFrame& f) {
  // Rows may be padded, so the stride is used where given and the width only when it is zero or
  // negative.
  const int stride = f.strides[0] > 0 ? f.strides[0] : f.width;
  const auto* y = static_cast<const uint8_t*>(f.data());
  // Treats a luma value above 128 as a lit pixel. With a stride of 640, x 5 in row 2 is byte 1285.
  return ytesting::readFrameCounter([&](int x, int row) { return y[static_cast<size_t>(row) * stride + x] > 128; });
}

}  // namespace yrtctest
