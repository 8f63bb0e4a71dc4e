#pragma once

// Stores each side-information message of a push stream in the message store
// before handing it to the stream, and announces with pings the newest id it
// has handed to the stream: a ping never names a message still on its way to
// the store, so a pull that starts from the first ping it sees has every
// later message come after that ping (or from the store).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "http/yms_media_stream_config.h"

namespace yms_core {
class IHttpClient;
}

namespace yms {

class MediaInfoSender {
 public:
  explicit MediaInfoSender(const MediaStreamBuildConfig& config);
  virtual ~MediaInfoSender();
  MediaInfoSender(const MediaInfoSender&) = delete;
  MediaInfoSender& operator=(const MediaInfoSender&) = delete;

  bool start();
  // The id given to the message; -1 when not running, for empty input, for
  // data longer than 65535 bytes, or while the pending list is full.
  int32_t send(const uint8_t* data, int32_t length);
  void stop();

  // Messages waiting for the store at most (default 10000).
  void setMaxPending(size_t n) { _maxPending = n; }
  uint64_t droppedMessages() const { return _dropped; }

 private:
  bool requestMaxMsgId();
  void storeLoop();
  void sendLoop();
  std::string storeQuery() const;

  std::list<std::shared_ptr<yms_core::MediaFrame>> _pendingList;
  std::list<std::shared_ptr<yms_core::MediaFrame>> _storedList;
  std::mutex _mutex;
  yms_core::IHttpClient* _httpClient = nullptr;
  IYmsEngineConfig _config;
  SspContext _sspContext;
  std::function<void(std::shared_ptr<yms_core::MediaFrame>)> _frameCallback;
  std::atomic<bool> _running{false};
  std::thread _sendThread;
  std::thread _storeThread;
  std::atomic<int32_t> _msgId{0};
  // The newest id handed to the stream, or the store's newest at start.
  std::atomic<int32_t> _handedId{0};
  std::atomic<int32_t> _localTimeBase{0};
  std::atomic<int32_t> _roomTimeBase{0};
  std::mutex _storedSignalMutex;
  std::condition_variable _storedSignal;
  std::mutex _queuedSignalMutex;
  std::condition_variable _queuedSignal;
  std::atomic<int32_t> _pingInterval{100};
  std::atomic<int32_t> _lastPingTime{0};
  std::atomic<size_t> _maxPending{10000};
  std::atomic<uint64_t> _dropped{0};
};

}  // namespace yms
