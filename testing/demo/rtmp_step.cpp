// The RTMP leg of the demo: the synthetic camera and microphone are published
// through the media core's RTMP stack to a local nginx-rtmp, played back
// through its pull stream, and the server's recording is probed.

#include "rtmp_step.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "IYRtmp.h"
#include "IYaloVideoCapture.h"
#include "YaloAudioDevice.h"
#include "ytesting/peers.h"

namespace {

// Steady-clock nanoseconds stamp both pictures and sound, so the two share one time base that
// wall-clock changes cannot move. The value is not a time of day.
int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void say(const std::string& text) { std::cout << "demo: " << text << std::endl; }

// Feeds the push stream from the camera library's latest picture and the
// audio library's microphone.
class DeviceSources : public yrtmp::ExtVideoSource, public yrtmp::ExtAudioSource, public yalo::VideoSink {
 public:
  // Keeps plain pointers without owning them, so the camera and the microphone source must outlive
  // every callback into this object.
  DeviceSources(IYaloVideoCapture* camera, IYaloAudioRecordSource* mic) : camera_(camera), mic_(mic) {}

  // Called on the capture thread for every new picture; the picture itself is
  // taken later with getLatestFrame.
  void onFrame(yalo::VideoFrame*) override { ++captured_; }

  // Copies the latest picture as tightly packed I420 when one has arrived since the last copy. On
  // an early return no output is written, so *hasFrame stays as the caller set it.
  void getVideoFrame(int* width, int* height, uint8_t* y, int* strideY, uint8_t* u, int* strideU, uint8_t* v,
                     int* strideV, bool* hasFrame, int64_t* timestampNs, int) override {
    // The count is read before the picture is fetched. A picture arriving in between leaves taken_
    // behind captured_, so the next call copies again rather than missing it.
    const int captured = captured_.load();
    if (captured == taken_) return;
    std::shared_ptr<yalo::VideoFrame> frame = camera_->getLatestFrame();
    if (!frame) return;
    const int w = frame->width(), h = frame->height();
    if (int64_t(w) * h > 1920 * 1080) return;  // larger than the stack's planes
    // Set only once a picture is certain to be copied; after a null or oversized one the next call
    // tries again.
    taken_ = captured;
    // Row by row, because the source stride may be wider than the picture while the destination is
    // packed to w bytes.
    for (int r = 0; r < h; ++r) std::memcpy(y + r * w, frame->DataY() + r * frame->StrideY(), size_t(w));
    // Chroma halves round up so an odd last column or row is kept: 640x360 gives 320x180 planes, a
    // width of 5 gives 3.
    for (int r = 0; r < (h + 1) / 2; ++r) {
      std::memcpy(u + r * ((w + 1) / 2), frame->DataU() + r * frame->StrideU(), size_t((w + 1) / 2));
      std::memcpy(v + r * ((w + 1) / 2), frame->DataV() + r * frame->StrideV(), size_t((w + 1) / 2));
    }
    *width = w;
    *height = h;
    *strideY = w;
    *strideU = *strideV = (w + 1) / 2;
    *timestampNs = nowNs();
    *hasFrame = true;
    ++frames;
  }

  int getAudioData(int16_t* buffer, int capacityBytes, int64_t* timestampNs, int) override {
    // Capacity comes in bytes but read is asked for 16-bit samples: 640 bytes allow 320 samples,
    // and 1920 or more reach the cap of 480.
    int wanted = std::min(capacityBytes / 2, 480);
    int got = mic_->read(buffer, wanted);
    if (got > 0) *timestampNs = nowNs();
    return got;
  }

  std::atomic<int> frames{0};

 private:
  IYaloVideoCapture* camera_;
  IYaloAudioRecordSource* mic_;
  // Atomic because the capture thread raises it while getVideoFrame reads it; taken_ is touched by
  // getVideoFrame alone.
  std::atomic<int> captured_{0};
  int taken_ = 0;
};

struct Events : yrtmp::IRtmpTransportEvent {
  std::atomic<int> connected{0}, failed{0};
  void onRtmpConnected(int, std::string) override { ++connected; }
  void onRtmpConnectFail(int, std::string) override { ++failed; }
};

// Polls cond about every 20 ms, so cond runs repeatedly and may store what it finds, as the
// first-picture wait does.
template <typename F>
bool waitFor(F cond, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check catches a condition that came true during the final sleep, and makes a wait of
  // 0 ms still test once.
  return cond();
}

}  // namespace

int runRtmpStep(int seconds) {
  ytesting::NginxRtmp nginx;
  nginx.start();
  const std::string url = nginx.rtmpUrl("demo");
  say("nginx-rtmp on port " + std::to_string(nginx.rtmpPort()) + ", publishing to " + url);

  IYaloVideoCapture* camera = getYaloVideoCapture();
  char name[256] = {0}, id[256] = {0};
  if (camera->getCameraCount() < 1 || !camera->getCameraNameAndId(0, name, sizeof name, id, sizeof id)) {
    say("no camera");
    return 1;
  }
  if (!camera->startCapture(id, 640, 360)) {
    say(std::string("camera did not start: ") + name);
    return 1;
  }
  IYaloAudioDevice* audio = getYaloAudioDevice();
  audio->init("", "", 0, 0);
  audio->startRecording();
  IYaloAudioRecordSource* mic = audio->newRecordAudioSource(1, 48000);
  say(std::string("camera \"") + name + "\" and the " + audio->backendName() + " microphone started");

  std::shared_ptr<yalo::VideoFrame> first;
  if (!waitFor([&] { return (first = camera->getLatestFrame()) != nullptr; }, 3000)) say("no picture from the camera");
  // The real picture's size, not the requested one, goes into both the room and push settings, so
  // they agree with what getVideoFrame delivers.
  const int width = first ? first->width() : 640, height = first ? first->height() : 480;

  DeviceSources sources(camera, mic);
  camera->addSink(&sources);
  Events events;
  // Guards pictures, size and sideInfo, which the stack's callbacks fill and the closing report
  // reads.
  std::mutex mu;
  std::map<std::string, int> pictures;
  std::pair<int, int> size{0, 0};
  std::vector<std::string> sideInfo;

  yrtmp::IYRtmp* rtmp = yrtmp::getYRtmpImpl();
  auto config = std::make_shared<yrtmp::RoomConfig>();
  config->extVideoSource = &sources;
  config->extAudioSource = &sources;
  config->eventSink = &events;
  config->renderVideoFormat = yrtmp::PIXEL_FORMAT_I420;
  config->videoWidth = width;
  config->videoHeight = height;
  config->videoBitrate = 800;
  config->audioBitrate = 64;
  // Only counts pictures per stream and notes the last size. It captures locals by reference, so
  // the stack has to be released before this function returns.
  config->videoFrameCallback = [&](const unsigned char**, int*, std::string streamId, int w, int h, int*,
                                   yrtmp::VideoPixelFormat) {
    std::lock_guard<std::mutex> lock(mu);
    ++pictures[streamId];
    size = {w, h};
  };
  rtmp->init(config, nullptr, 1, 1);
  rtmp->setMediaSideInfoListener([&](std::string, const unsigned char* data, int len) {
    std::lock_guard<std::mutex> lock(mu);
    // Built with an explicit length, so zero bytes inside a block are kept.
    sideInfo.emplace_back(reinterpret_cast<const char*>(data), size_t(len));
  });

  yrtmp::PushStreamConfig push;
  push.width = width;
  push.height = height;
  push.frameRate = 30;
  std::strncpy(push.url, url.c_str(), sizeof(push.url) - 1);
  std::strncpy(push.streamName, "demo", sizeof(push.streamName) - 1);
  rtmp->publishMulti({push});
  int rc = 0;
  if (!waitFor([&] { return events.connected > 0; }, 10000)) {
    say("publish did not connect");
    rc = 1;
  } else {
    say("published " + std::to_string(width) + "x" + std::to_string(height) + "; subscribing back");
    // Starts at 1 so that a subscribe callback that never comes counts as a failure; only code 0
    // passes the check below.
    std::atomic<int> subscribed{1};
    rtmp->subscribeStream("demo", url, [&](int code, std::string msg, std::string) {
      subscribed = code;
      say("subscribe result " + std::to_string(code) + " " + msg);
    });
    // Sending one block a second also sets how long the stream runs: 5 seconds means blocks 0 to
    // 4.
    for (int i = 0; i < seconds; ++i) {
      std::string text = "side information " + std::to_string(i);
      rtmp->sendMediaSideInfo(reinterpret_cast<const unsigned char*>(text.data()), int(text.size()), true, true);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    rtmp->unSubscribeStream("demo");
    // Taken after unsubscribing, so a picture callback waiting for mu cannot hold that call up.
    std::lock_guard<std::mutex> lock(mu);
    say("sent " + std::to_string(sources.frames.load()) + " pictures; received " + std::to_string(pictures["demo"]) +
        " pictures of " + std::to_string(size.first) + "x" + std::to_string(size.second) + " and " +
        std::to_string(sideInfo.size()) + " side-information blocks" +
        (sideInfo.empty() ? std::string() : " (last \"" + sideInfo.back() + "\")"));
    if (subscribed != 0 || pictures["demo"] == 0) rc = 1;
  }
  // A failed publish comes through here too. The stack goes first because it pulls from sources,
  // which reads the microphone and camera released after it.
  rtmp->unPublishMulti();
  rtmp->setMediaSideInfoListener(nullptr);
  rtmp->release();
  audio->deleteRecordAudioSource(mic);
  audio->stopRecording(0);
  audio->release();
  camera->removeSink(&sources);
  camera->stopCapture();
  nginx.stop();

  std::string probe;
  try {
    // Probed after the server has stopped, when it no longer writes the file. If this throws,
    // probe stays empty, both codec checks fail and the result is 1.
    probe = ytesting::ffprobe(nginx.recordingOf("demo"));
  } catch (const std::exception& e) {
    say(std::string("cannot probe the recording: ") + e.what());
  }
  bool h264 = probe.find("codec_name=h264") != std::string::npos;
  bool aac = probe.find("codec_name=aac") != std::string::npos;
  say(std::string("server recording ") + nginx.recordingOf("demo") + ": " + (h264 ? "h264 " : "no video ") +
      (aac ? "aac" : "no audio"));
  if (!h264 || !aac) rc = 1;
  return rc;
}
