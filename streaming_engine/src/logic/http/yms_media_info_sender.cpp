/*
 * Messages pass through two lists, each drained by its own thread. send() numbers and stamps a
 * message and queues it as pending; storeLoop() posts pending messages in batches and moves them
 * to the stored list once the store accepts them; sendLoop() hands stored ones to the frame
 * callback, with pings in between. start() must first fetch the newest id and the time bases,
 * because send() builds on both. One mutex guards both lists, while the counters and clock bases
 * are atomics.
 */
#include "http/yms_media_info_sender.h"

#include <cstring>
#include <sstream>

#include "http/yms_http.h"
#include "rtc_base/base64.h"
#include "rtc_base/time_utils.h"
#include "rtc_logging.h"
#include "yms_core/yms_http.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_media_info.h"

namespace yms {

using yms_core::kMediaInfoRecordSize;
using yms_core::MediaFrame;
using yms_core::YmsMediaInfoHeader;

namespace {

// Upper bound of messages in one post. A longer backlog goes out in successive posts without a
// pause: 120 waiting messages leave as 51, 51 and 18.
constexpr size_t kBatch = 51;

// Views the frame's bytes in place as a record, so the frame must hold at least
// kMediaInfoRecordSize bytes and outlive the returned pointer.
YmsMediaInfoHeader* recordOf(const std::shared_ptr<MediaFrame>& f) {
  return reinterpret_cast<YmsMediaInfoHeader*>(f->data());
}

// A lent frame's buffer may be smaller than asked and is then grown. It may also be larger, so
// size is set explicitly to the bytes in use.
std::shared_ptr<MediaFrame> lendSideInfo(size_t size) {
  auto f = yms_core::lendMediaFrame(size);
  if (f->buffer.size() < size) f->buffer.resize(size);
  f->media_type = yms_core::MEDIA_TYPE_DATA;
  f->sub_type = yms_core::MEDIA_SUB_TYPE_SIDE_INFO;
  f->size = size;
  return f;
}

}  // namespace

MediaInfoSender::MediaInfoSender(const MediaStreamBuildConfig& config)
    : _config(config.engineConfig),
      _sspContext(config.sspContext),
      _frameCallback(config.frameCallback),
      _pingInterval(config.pingInterval) {
  _httpClient = yms_core::createHttpClient();
  _httpClient->start();
}

// stop() joins the store thread, which uses the client for its posts, so it has to come before the
// client is stopped and destroyed.
MediaInfoSender::~MediaInfoSender() {
  stop();
  _httpClient->stop();
  yms_core::destroyHttpClient(_httpClient);
}

// The text begins with "?", so callers append further parameters with "&", as the setstartts
// request does.
std::string MediaInfoSender::storeQuery() const {
  std::ostringstream u;
  u << "?uid=" << _config.uid << "&roomId=" << queryValue(_config.room_id) << "&appId="
    << queryValue(_sspContext.app_id) << "&token=" << queryValue(_sspContext.token);
  return u.str();
}

// Sets the id counter and the two clock bases that send() uses to stamp messages in room time.
// With Ts 50000, startTs 20000 and an 80 ms round trip, the room base is 30000 + 40 = 30040, and a
// message sent 500 ms later is stamped 30540.
bool MediaInfoSender::requestMaxMsgId() {
  std::string url = _config.msg_http_server + "/msgstore/maxmsgid" + storeQuery();
  int64_t t0 = rtc::TimeMillis();
  int status = 0;
  std::string resp;
  bool ok = false;
  if (_httpClient->syncGet(url, std::string(), &status, &resp, 10, false, false, false) == 0) {
    yms_core::YmsJsonValue json;
    yms_core::YmsJsonObject data;
    // An errNo that cannot be read defaults to -1 and so counts as a failure, as does a reply
    // lacking one of the three data fields.
    if (json.fromJson(resp) && json.toObject().has("errNo") && json.toObject()["errNo"].toInt(-1) == 0 &&
        (data = json.toObject()["data"].toObject()).has("maxId") && data.has("startTs") && data.has("Ts")) {
      int64_t local = rtc::TimeMillis();
      int32_t maxId = static_cast<int32_t>(data["maxId"].toInt64());
      int64_t startTs = data["startTs"].toInt64();
      int64_t ts = data["Ts"].toInt64();
      // Half the round trip estimates how long ago the server read the clock value it returned.
      uint32_t half = static_cast<uint32_t>(rtc::TimeMillis() - t0) >> 1;
      _localTimeBase = static_cast<int32_t>(local);
      // Numbering continues from the store's newest id: with maxId 41 the first message gets 42,
      // and pings name 41 until that message is handed over.
      _msgId = maxId;
      _handedId = maxId;
      if (startTs != 0) {
        _roomTimeBase = static_cast<int32_t>(static_cast<uint32_t>(ts - startTs + half));
        ok = true;
      } else {
        RTC_LOG(LS_INFO) << "maxmsgid code:" << status << ",resp: " << redactSecrets(resp);
        // A start time of 0 means none is set, so this sender sets it to its estimate of the
        // server's present time, and room time counts from 0 here.
        uint64_t newStart = static_cast<uint64_t>(ts + half);
        std::string set = _config.msg_http_server + "/msgstore/setstartts" + storeQuery() +
                          "&startTs=" + std::to_string(newStart);
        resp.clear();
        status = 0;
        _roomTimeBase = 0;
        ok = _httpClient->syncGet(set, std::string(), &status, &resp, 10, false, false, false) == 0 &&
             (status == 0 || status == 200);
      }
    }
  }
  RTC_LOG(LS_INFO) << "code:" << status << ",resp: " << redactSecrets(resp);
  return ok;
}

bool MediaInfoSender::start() {
  RTC_LOG(LS_INFO) << "MediaInfoSender::start...";
  if (_running) return true;  // no second pair of threads
  // Done before _running is set, so send() refuses messages until the ids and time bases are
  // known.
  if (!requestMaxMsgId()) {
    RTC_LOG(LS_ERROR) << "MediaInfoSender::start failed!";
    return false;
  }
  // Must be set before the threads are created, since both loops test it first and would return at
  // once.
  _running = true;
  _sendThread = std::thread([this] { sendLoop(); });
  _storeThread = std::thread([this] { storeLoop(); });
  return true;
}

int32_t MediaInfoSender::send(const uint8_t* data, int32_t length) {
  if (!_running || !data || length <= 0) return -1;
  // The record keeps the data length in 16 bits: 65535 still fits, while 65536 would be stored as
  // 0.
  if (length > 0xffff) {
    RTC_LOG(LS_WARNING) << "MediaInfoSender::send refused: " << length << " bytes exceed 65535";
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // Checked before an id is taken, so a refused message leaves no gap in the numbering.
    if (_pendingList.size() >= _maxPending) {
      uint64_t n = ++_dropped;
      RTC_LOG(LS_WARNING) << "MediaInfoSender::send refused: store unreachable, " << _pendingList.size()
                          << " messages waiting, refused so far = " << n;
      return -1;
    }
  }
  int32_t id = ++_msgId;
  auto f = lendSideInfo(static_cast<size_t>(length) + kMediaInfoRecordSize);
  // Unsigned arithmetic keeps the elapsed time right when the 32-bit clock wraps: from 0xFFFFFF00
  // to 0x00000100 gives 512 ms.
  f->timestamp = static_cast<int32_t>(static_cast<uint32_t>(rtc::TimeMillis()) - static_cast<uint32_t>(_localTimeBase) +
                                      static_cast<uint32_t>(_roomTimeBase));
  YmsMediaInfoHeader* h = recordOf(f);
  h->type = 13;
  h->msgId = id;
  // This length counts two bytes more than the data, so 100 bytes give 102 here and 100 in msg; an
  // empty ping carries 2.
  h->length = static_cast<uint32_t>(length) + 2;
  h->msg.setLen(static_cast<uint16_t>(length));
  std::memcpy(yms_core::mediaInfoData(h), data, static_cast<size_t>(length));
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _pendingList.push_back(f);
  }
  _queuedSignal.notify_one();
  return id;
}

// Ends and joins both threads and discards what is still pending. It must not be called from the
// frame callback, which runs on the send thread joined here. The joinable() tests let the
// destructor call it again after an explicit stop.
void MediaInfoSender::stop() {
  _running = false;
  {
    std::lock_guard<std::mutex> l(_queuedSignalMutex);
  }
  _queuedSignal.notify_all();
  if (_storeThread.joinable()) _storeThread.join();
  {
    std::lock_guard<std::mutex> l(_storedSignalMutex);
  }
  _storedSignal.notify_all();
  if (_sendThread.joinable()) _sendThread.join();
  std::lock_guard<std::mutex> lock(_mutex);
  _pendingList.clear();
}

// The batch is copied under the lock but posted outside it, so send() is not held up by a request.
// Messages stay pending until the store accepts them, so a failed post is repeated with the same
// ids.
void MediaInfoSender::storeLoop() {
  while (_running) {
    yms_core::YmsJsonArray batch;
    int32_t lastId = 0;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      for (const auto& f : _pendingList) {
        if (batch.size() >= kBatch) break;
        YmsMediaInfoHeader* h = recordOf(f);
        std::string b64;
        rtc::Base64::EncodeFromArray(yms_core::mediaInfoData(h), h->msg.getLen(), &b64);
        yms_core::YmsJsonObject m;
        m["id"] = yms_core::YmsJsonValue(h->msgId);
        m["data"] = yms_core::YmsJsonValue(b64);
        m["offset"] = yms_core::YmsJsonValue(static_cast<long long>(f->timestamp));
        batch.append(yms_core::YmsJsonValue(m));
        lastId = h->msgId;
      }
    }
    if (batch.size() == 0) {
      std::unique_lock<std::mutex> l(_queuedSignalMutex);
      // The time limit bounds the delay of a message queued between the empty check and this wait,
      // whose notification finds nobody waiting.
      _queuedSignal.wait_for(l, std::chrono::milliseconds(1000));
      continue;
    }
    std::string text = yms_core::YmsJsonValue(batch).toJson();
    std::string b64;
    rtc::Base64::EncodeFromArray(text.data(), text.size(), &b64);
    std::string url = _config.msg_http_server + "/msgstore/addmsg" + storeQuery();
    int status = 0;
    std::string resp;
    // Stays -1 for a failed request, an unreadable reply or one without errNo, and all of these
    // lead to the same retry.
    int code = -1;
    if (_httpClient->syncPost(url, std::string(), "msgList=" + b64, &status, &resp, 5, false, false) == 0) {
      yms_core::YmsJsonValue json;
      if (json.fromJson(resp) && json.toObject().has("errNo")) code = json.toObject()["errNo"].toInt(-1);
    }
    if (code == 0) {
      {
        std::lock_guard<std::mutex> lock(_mutex);
        // Moves just what was posted. If ids 7 to 9 were in the batch and 10 was queued meanwhile,
        // 10 stays for the next post.
        while (!_pendingList.empty() &&
               static_cast<uint32_t>(recordOf(_pendingList.front())->msgId) <= static_cast<uint32_t>(lastId)) {
          _storedList.push_back(_pendingList.front());
          _pendingList.pop_front();
        }
      }
      _storedSignal.notify_one();
      continue;
    }
    std::unique_lock<std::mutex> l(_queuedSignalMutex);
    _queuedSignal.wait_for(l, std::chrono::milliseconds(500));
  }
}

// Pings and messages leave from this one thread, so they reach the callback in a fixed order. The
// ping frame is reused, so a callback that keeps it will see it rewritten by the next ping.
void MediaInfoSender::sendLoop() {
  auto ping = yms_core::lendMediaFrame(kMediaInfoRecordSize);
  while (_running) {
    uint32_t now = static_cast<uint32_t>(rtc::TimeMillis());
    // The unsigned difference survives a wrap of the 32-bit clock. It must exceed the interval, so
    // with 100 a ping is due from 101 ms on.
    if (static_cast<uint32_t>(now - static_cast<uint32_t>(_lastPingTime.load())) >
        static_cast<uint32_t>(_pingInterval.load())) {
      _lastPingTime = static_cast<int32_t>(now);
      if (ping->buffer.size() < kMediaInfoRecordSize) {
        yms_core::giveBackMediaFrame(ping);
        ping = yms_core::lendMediaFrame(kMediaInfoRecordSize);
        if (ping->buffer.size() < kMediaInfoRecordSize) ping->buffer.resize(kMediaInfoRecordSize);
      }
      ping->media_type = yms_core::MEDIA_TYPE_DATA;
      ping->sub_type = yms_core::MEDIA_SUB_TYPE_SIDE_INFO;
      ping->timestamp = 0;
      ping->size = kMediaInfoRecordSize;
      YmsMediaInfoHeader* h = recordOf(ping);
      h->type = 4;
      h->msgId = _handedId;
      h->length = 2;
      h->msg.setLen(0);
      if (_frameCallback) _frameCallback(ping);
    }
    std::shared_ptr<MediaFrame> next;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (!_storedList.empty()) {
        next = _storedList.front();
        _storedList.pop_front();
      }
    }
    if (next) {
      if (_frameCallback) _frameCallback(next);
      // Updated after the callback returns, so a ping cannot name a message the stream has not
      // been given.
      _handedId = recordOf(next)->msgId;
    } else {
      std::unique_lock<std::mutex> l(_storedSignalMutex);
      // This limit also paces the pings: a pass 60 ms after the last ping that finds no message
      // may sleep until 160 ms.
      _storedSignal.wait_for(l, std::chrono::milliseconds(100));
    }
  }
  yms_core::giveBackMediaFrame(ping);
}

}  // namespace yms
