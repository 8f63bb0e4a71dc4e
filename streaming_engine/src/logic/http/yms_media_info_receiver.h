#pragma once

// Delivers the side-information messages of a pull stream once each and in id
// order, fetching the ones missing from the stream from the message store.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/yms_media_stream_config.h"

namespace yms_core {
class IHttpClient;
}

namespace yms {

class MediaInfoReceiver {
 public:
  MediaInfoReceiver();
  virtual ~MediaInfoReceiver();
  MediaInfoReceiver(const MediaInfoReceiver&) = delete;
  MediaInfoReceiver& operator=(const MediaInfoReceiver&) = delete;

  void setConfig(const MediaStreamBuildConfig& config);
  bool start();
  void stop();
  void recvMediaInfo(std::shared_ptr<yms_core::MediaFrame> frame);

  // How long a missing message may hold back the later ones (default 10 s).
  void setGapTimeoutMs(int ms) { _gapTimeoutMs = ms; }
  int32_t lastRecvMsgId() const { return _lastRecvMsgId; }
  int32_t lastMaxMsgId() const { return _lastMaxMsgId; }

 private:
  void processLoop();
  void httpLoop();
  void deliver(const std::shared_ptr<yms_core::MediaFrame>& frame);
  void eraseMsg(int32_t id);
  void raiseMax(int32_t id);
  static int64_t nowMs();

  IYmsEngineConfig _config;
  SspContext _sspContext;
  std::function<void(std::shared_ptr<yms_core::MediaFrame>)> _frameCallback;
  std::atomic<int32_t> _lastMaxMsgId{-1};
  std::atomic<int32_t> _lastRecvMsgId{-1};
  std::mutex _mutex;
  std::list<std::shared_ptr<yms_core::MediaFrame>> _recvList;
  std::map<int32_t, std::shared_ptr<yms_core::MediaFrame>> _msgMap;
  yms_core::IHttpClient* _httpClient = nullptr;
  std::atomic<bool> _running{false};
  std::thread _processThread;
  std::thread _httpThread;
  std::mutex _recvSignalMutex;
  std::condition_variable _recvSignal;
  std::mutex _wantSignalMutex;
  std::condition_variable _wantSignal;
  // Gap handling: when the head gap was first met, and the last range the
  // store answered for.
  std::atomic<int> _gapTimeoutMs{10000};
  std::atomic<int64_t> _lastPullOkTime{0};
  std::atomic<int32_t> _lastPullTo{-1};
};

}  // namespace yms
