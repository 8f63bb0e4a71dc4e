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
  // Bounds of what waits for delivery (messages ahead of the expected id and
  // frames not yet sorted): at most this many messages and bytes each
  // (defaults 1024 and 4 MiB). Beyond them the messages farthest ahead are
  // dropped (with one counted log line a pass); the store gives them again
  // once the ones before them are delivered.
  void setHeldBounds(size_t maxMessages, size_t maxBytes) {
    _maxHeldMessages = maxMessages ? maxMessages : 1;
    _maxHeldBytes = maxBytes;
  }
  // The most messages and bytes held at once so far, and how many were dropped.
  size_t peakHeldMessages() const { return _peakHeldMessages; }
  size_t peakHeldBytes() const { return _peakHeldBytes; }
  uint64_t droppedMessages() const { return _dropped; }
  int32_t lastRecvMsgId() const { return _lastRecvMsgId; }
  int32_t lastMaxMsgId() const { return _lastMaxMsgId; }

 private:
  void processLoop();
  void httpLoop();
  void deliver(const std::shared_ptr<yms_core::MediaFrame>& frame);
  void eraseMsg(int32_t id);
  void raiseMax(int32_t id);
  // Holds a data message ahead of delivery within the bounds; _mutex held.
  void holdLocked(int32_t id, const std::shared_ptr<yms_core::MediaFrame>& frame, uint64_t* dropped);
  void notePeaksLocked();
  static int64_t nowMs();

  IYmsEngineConfig _config;
  SspContext _sspContext;
  std::function<void(std::shared_ptr<yms_core::MediaFrame>)> _frameCallback;
  std::atomic<int32_t> _lastMaxMsgId{-1};
  std::atomic<int32_t> _lastRecvMsgId{-1};
  std::mutex _mutex;
  std::list<std::shared_ptr<yms_core::MediaFrame>> _recvList;
  std::map<int32_t, std::shared_ptr<yms_core::MediaFrame>> _msgMap;
  size_t _mapBytes = 0;
  size_t _listBytes = 0;
  std::atomic<size_t> _maxHeldMessages{1024};
  std::atomic<size_t> _maxHeldBytes{4u << 20};
  std::atomic<size_t> _peakHeldMessages{0};
  std::atomic<size_t> _peakHeldBytes{0};
  std::atomic<uint64_t> _dropped{0};
  std::atomic<uint64_t> _listDropped{0};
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
  // The store has handed out every message up to this id (the http thread
  // asks from the next one on). A message it handed out that is dropped
  // while held brings it back below that message, so it is asked again.
  std::atomic<int32_t> _storeGaveTo{-1};
};

}  // namespace yms
