/*
 * Turns side-information messages that arrive out of order, from the stream and from an HTTP
 * message store, into one sequence delivered by rising id. recvMediaInfo splits and queues stream
 * frames; processLoop sorts them into _msgMap, delivers the next id and wakes httpLoop when ids
 * are missing; httpLoop fetches the missing range into the same map. _mutex guards the list, the
 * map and their byte counts, while _lastRecvMsgId, _lastMaxMsgId and _storeGaveTo tell the threads
 * what was delivered, what exists and how far the store has given messages. setConfig has to come
 * before start.
 */
#include "http/yms_media_info_receiver.h"

#include <chrono>
#include <cstdint>
#include <iterator>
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

using yms_core::kMediaInfoHeadSize;
using yms_core::kMediaInfoRecordSize;
using yms_core::MediaFrame;
using yms_core::YmsMediaInfoHeader;

namespace {

// Data records carry a message to deliver, and httpLoop builds its own as type 13. Types that are
// neither data nor ping pass through the list and are ignored by processLoop.
bool isData(int32_t type) { return type == 9 || type == 13; }
bool isPing(int32_t type) { return type == 0 || type == 4; }

// Makes no size check: the caller has to know that the frame holds at least kMediaInfoRecordSize
// bytes.
YmsMediaInfoHeader* recordOf(const std::shared_ptr<MediaFrame>& f) {
  return reinterpret_cast<YmsMediaInfoHeader*>(f->data());
}

}  // namespace

MediaInfoReceiver::MediaInfoReceiver() {
  _httpClient = yms_core::createHttpClient();
  _httpClient->start();
}

MediaInfoReceiver::~MediaInfoReceiver() {
  // Both threads must be joined first, because httpLoop uses _httpClient until it ends.
  stop();
  _httpClient->stop();
  yms_core::destroyHttpClient(_httpClient);
}

int64_t MediaInfoReceiver::nowMs() { return rtc::TimeMillis(); }

// Takes no lock, and both threads read these members without one, so call it before start().
void MediaInfoReceiver::setConfig(const MediaStreamBuildConfig& config) {
  _config = config.engineConfig;
  _sspContext = config.sspContext;
  _frameCallback = config.frameCallback;
}

bool MediaInfoReceiver::start() {
  if (_running.exchange(true)) return true;  // already running: one pair of threads only
  _processThread = std::thread([this] { processLoop(); });
  _httpThread = std::thread([this] { httpLoop(); });
  return true;
}

// Must not be called from the frame callback: that runs on the process thread, which would then
// join itself. The ids reached are not reset, so after a later start() messages up to
// _lastRecvMsgId still count as delivered.
void MediaInfoReceiver::stop() {
  _running = false;
  {
    // The loops wait with a time limit and no predicate, so a notification that comes just before
    // a wait delays the join by that limit at most.
    std::lock_guard<std::mutex> l(_recvSignalMutex);
  }
  _recvSignal.notify_all();
  {
    std::lock_guard<std::mutex> l(_wantSignalMutex);
  }
  _wantSignal.notify_all();
  if (_processThread.joinable()) _processThread.join();
  if (_httpThread.joinable()) _httpThread.join();
  std::lock_guard<std::mutex> lock(_mutex);
  _msgMap.clear();
  _mapBytes = 0;
  _recvList.clear();
  _listBytes = 0;
}

void MediaInfoReceiver::notePeaksLocked() {
  size_t count = _msgMap.size() + _recvList.size();
  size_t bytes = _mapBytes + _listBytes;
  if (count > _peakHeldMessages) _peakHeldMessages = count;
  if (bytes > _peakHeldBytes) _peakHeldBytes = bytes;
}

// Stores a message under its id and then enforces both bounds; the caller holds _mutex. The frame
// just added may itself be dropped, so a caller that relies on it has to look it up again.
void MediaInfoReceiver::holdLocked(int32_t id, const std::shared_ptr<MediaFrame>& frame, uint64_t* dropped) {
  auto res = _msgMap.emplace(id, frame);
  if (!res.second) {
    // A second copy of an id replaces the first, so the old size leaves the byte count before the
    // new one is added.
    _mapBytes -= res.first->second->size;
    res.first->second = frame;
  }
  _mapBytes += frame->size;
  // The messages farthest ahead go first: the ones next in line stay, and
  // the store hands the dropped ones out again when their turn comes.
  while (!_msgMap.empty() && (_msgMap.size() > _maxHeldMessages || _mapBytes > _maxHeldBytes)) {
    auto last = std::prev(_msgMap.end());
    // Moves the store position back so that the dropped id is requested again: with _storeGaveTo
    // at 20 and id 15 dropped it becomes 14, and the next request can start at 15.
    if (last->first <= _storeGaveTo) _storeGaveTo = last->first - 1;
    _mapBytes -= last->second->size;
    _msgMap.erase(last);
    ++*dropped;
  }
  notePeaksLocked();
}

void MediaInfoReceiver::recvMediaInfo(std::shared_ptr<MediaFrame> frame) {
  if (!frame || frame->media_type != yms_core::MEDIA_TYPE_DATA || frame->sub_type != yms_core::MEDIA_SUB_TYPE_SIDE_INFO)
    return;
  // Has to come before recordOf, since the record head is read straight from the buffer.
  if (frame->size < kMediaInfoRecordSize || frame->buffer.size() < frame->size) {
    RTC_LOG(LS_WARNING) << "recvMediaInfo malformed frame dropped, size = " << frame->size;
    return;
  }
  YmsMediaInfoHeader* h = recordOf(frame);
  // Pings and other non-data records are queued whole; only data records can carry further
  // messages behind their own.
  if (!isData(h->type)) {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (_recvList.size() >= _maxHeldMessages || _listBytes + frame->size > _maxHeldBytes) {
        ++_listDropped;
        return;
      }
      _recvList.push_back(frame);
      _listBytes += frame->size;
      notePeaksLocked();
    }
    _recvSignal.notify_one();
    return;
  }
  size_t dataLen = h->msg.getLen();
  size_t avail = frame->size - kMediaInfoRecordSize;  // bytes really present after the record head
  if (dataLen > avail) {
    RTC_LOG(LS_WARNING) << "recvMediaInfo malformed message dropped, msgId = " << h->msgId;
    return;
  }
  std::list<std::shared_ptr<MediaFrame>> local{frame};
  RTC_LOG(LS_INFO) << "recvMediaInfo msg msgId = " << h->msgId << " msg Len = " << dataLen
                   << " header data len = " << h->length;
  // The record length counts two bytes for the message length plus the message and whatever
  // follows it. With dataLen 10, length 40 and avail 30, 28 more bytes are claimed but only 20 are
  // present, so r starts at 20.
  if (dataLen + 2 < h->length) {
    const uint8_t* p = yms_core::mediaInfoData(h) + dataLen;
    // The claimed length is bounded by what the frame really holds.
    size_t claimed = h->length - dataLen - 2;
    size_t r = std::min(claimed, avail - dataLen);
    while (r > 0) {
      auto sub = yms_core::lendMediaFrame(r + kMediaInfoHeadSize);
      sub->media_type = yms_core::MEDIA_TYPE_DATA;
      sub->sub_type = yms_core::MEDIA_SUB_TYPE_SIDE_INFO;
      sub->timestamp = frame->timestamp;
      if (sub->buffer.size() < r + kMediaInfoHeadSize) sub->buffer.resize(r + kMediaInfoHeadSize);
      YmsMediaInfoHeader* sh = recordOf(sub);
      if (!yms_core::YmsMediaInfo::parseMediaSideInfoHeader(p, r, sh)) break;
      size_t subLen = sh->msg.getLen();
      size_t subAvail = r - kMediaInfoRecordSize;
      // The lengths are checked before the subtractions below, which are unsigned and would wrap
      // to huge values. Sub-messages split off earlier are kept.
      if (!isData(sh->type) || subLen > subAvail || sh->length < subLen + 2) {
        RTC_LOG(LS_WARNING) << "recvMediaInfo malformed sub-message, splitting stopped";
        break;
      }
      size_t subSize = std::min<size_t>(static_cast<size_t>(sh->length) + kMediaInfoHeadSize, r);
      sub->size = subSize;
      p += kMediaInfoRecordSize + subLen;
      // The remainder shrinks to what is present and then to what this sub-message claims: with
      // subAvail 60, subLen 20 and length 32, 40 bytes are left but 10 are claimed, so r becomes
      // 10.
      r = subAvail - subLen;
      size_t subClaimed = sh->length - subLen - 2;
      if (subClaimed < r) r = subClaimed;
      RTC_LOG(LS_INFO) << "more recvMediaInfo msg msgId = " << sh->msgId << " msg Len = " << subLen
                       << " header data len = " << sh->length;
      local.push_back(sub);
    }
    RTC_LOG(LS_INFO) << "has more msg ";
  }
  {
    // Frames not yet sorted are bounded too: a burst past the bounds is
    // dropped here (the store gives the data messages again).
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& f : local) {
      if (_recvList.size() >= _maxHeldMessages || _listBytes + f->size > _maxHeldBytes) {
        ++_listDropped;
        // Goes on with the rest, as a smaller frame may still fit under the byte bound.
        continue;
      }
      _listBytes += f->size;
      _recvList.push_back(std::move(f));
    }
    notePeaksLocked();
  }
  _recvSignal.notify_one();
}

void MediaInfoReceiver::deliver(const std::shared_ptr<MediaFrame>& frame) {
  if (_frameCallback) _frameCallback(frame);
}

void MediaInfoReceiver::eraseMsg(int32_t id) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto it = _msgMap.find(id);
  if (it == _msgMap.end()) return;
  _mapBytes -= it->second->size;
  _msgMap.erase(it);
}

// Only ever raises the value. Both threads call it, so a failed exchange reloads cur and the loop
// ends once the stored id is at least as high.
void MediaInfoReceiver::raiseMax(int32_t id) {
  int32_t cur = _lastMaxMsgId;
  while (cur < id && !_lastMaxMsgId.compare_exchange_weak(cur, id)) {
  }
}

// Each pass takes over the queued frames, sorts them by id, reports drops and then delivers as far
// as the sequence has no hole. Only this thread writes _lastRecvMsgId, and a negative value means
// that no start is fixed yet.
void MediaInfoReceiver::processLoop() {
  uint32_t lastPingLog = 0;
  int64_t gapSince = 0;
  int64_t lastDropLog = 0;
  uint64_t unloggedDrops = 0;
  auto logDrops = [&] {
    lastDropLog = nowMs();
    size_t held;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      held = _msgMap.size();
    }
    RTC_LOG(LS_WARNING) << "[recv] " << unloggedDrops << " side-information messages ahead dropped (bounds "
                        << _maxHeldMessages.load() << " messages, " << _maxHeldBytes.load() << " bytes; holding "
                        << held << ", " << _dropped.load() << " dropped in all)";
    unloggedDrops = 0;
  };
  while (_running) {
    std::list<std::shared_ptr<MediaFrame>> local;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      local.swap(_recvList);
      _listBytes = 0;
    }
    if (local.empty()) {
      // With a gap open the wait is a quarter of the gap timeout, kept between 10 and 1000 ms, so
      // that the timeout is noticed in time: 2000 gives 500, 20 gives 10. After the wait the pass
      // still runs on, because httpLoop puts messages straight into the map.
      int waitMs = gapSince ? std::max(10, std::min(1000, _gapTimeoutMs.load() / 4)) : 1000;
      std::unique_lock<std::mutex> l(_recvSignalMutex);
      _recvSignal.wait_for(l, std::chrono::milliseconds(waitMs));
    }
    uint64_t dropped = 0;
    for (auto& f : local) {
      YmsMediaInfoHeader* h = recordOf(f);
      int32_t id = h->msgId;
      if (isData(h->type)) {
        RTC_LOG(LS_INFO) << "recv msg , msgId = " << id;
        if (_lastRecvMsgId >= 0 && id <= _lastRecvMsgId) continue;  // delivered already
        std::lock_guard<std::mutex> lock(_mutex);
        holdLocked(id, f, &dropped);
      } else if (isPing(h->type)) {
        uint32_t now = static_cast<uint32_t>(nowMs());
        // Unsigned subtraction stays right when the 32-bit clock wraps: 5 after 4294967290 gives
        // 11.
        if (static_cast<uint32_t>(now - lastPingLog) > 1000) {
          RTC_LOG(LS_INFO) << "[recv ping]msgId =" << id << ",last msgId:" << _lastMaxMsgId.load();
          lastPingLog = now;
        }
        if (_lastRecvMsgId < 0) {
          // The first ping fixes the start: what it names was on the stream
          // before this pull. Messages that came ahead of it in this same
          // pass are on the stream after the pull began and stay.
          int32_t start = id;
          {
            std::lock_guard<std::mutex> lock(_mutex);
            // With a first ping of 100 and 98 already held, the start becomes 97, so 98 is
            // delivered and the store is asked for what is missing up to 100.
            if (!_msgMap.empty() && _msgMap.begin()->first <= id) start = _msgMap.begin()->first - 1;
          }
          raiseMax(id);
          _lastRecvMsgId = start;
          RTC_LOG(LS_INFO) << "set lastMaxMsgId : " << _lastMaxMsgId.load();
          RTC_LOG(LS_INFO) << "[recv] set _lastRecvMsgId is not init , set _lastRecvMsgId = " << start;
          if (start < id) _wantSignal.notify_one();
        } else if (_lastMaxMsgId < id) {
          RTC_LOG(LS_INFO) << "recv ping set _lastMaxMsgId (" << _lastMaxMsgId.load() << ") < msgId (" << id << ")";
          raiseMax(id);
          // A ping naming a higher id than any known shows that messages exist which have not
          // arrived, so the store is asked at once.
          _wantSignal.notify_one();
        }
      }
    }
    dropped += _listDropped.exchange(0);
    if (dropped) {
      _dropped += dropped;
      unloggedDrops += dropped;
    }
    // A flood drops on nearly every pass: one counted line a second at most,
    // and whatever is left unreported when the loop ends.
    if (unloggedDrops && (lastDropLog == 0 || nowMs() - lastDropLog >= 1000)) logDrops();
    for (;;) {
      int32_t key;
      std::shared_ptr<MediaFrame> frame;
      {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_msgMap.empty()) break;
        key = _msgMap.begin()->first;
        // The shared pointer keeps the frame alive if httpLoop replaces or drops the map entry,
        // and the callback runs without _mutex.
        frame = _msgMap.begin()->second;
      }
      if (_lastRecvMsgId < 0) {
        raiseMax(key);
        _lastRecvMsgId = key;
        RTC_LOG(LS_INFO) << "[recv] _lastRecvMsgId is not init , set _lastRecvMsgId = " << key;
        frame->id = key;
        deliver(frame);
        eraseMsg(key);
      } else if (key > _lastRecvMsgId) {
        if (key != _lastRecvMsgId + 1) {
          // The message exists, so the newest id is at least its id.
          raiseMax(key);
          int64_t now = nowMs();
          if (gapSince == 0) gapSince = now;
          // An answer counts only if it came after the gap opened and its range reached the last
          // missing id. With 5 delivered and 9 held, the store must have answered up to at least
          // 8.
          bool storeAnswered = _lastPullOkTime > gapSince && _lastPullTo >= key - 1;
          int timeout = _gapTimeoutMs;
          // Gives up after one timeout if the store has answered, otherwise after four: with 2000
          // ms that is 2 or 8 seconds. In the example above 6 to 8 are skipped, _lastRecvMsgId
          // becomes 8 and the next round delivers 9.
          if ((storeAnswered && now - gapSince >= timeout) || now - gapSince >= 4LL * timeout) {
            RTC_LOG(LS_WARNING) << "[recv] messages " << (_lastRecvMsgId + 1) << " to " << (key - 1)
                                << " never arrived, skipped";
            _lastRecvMsgId = key - 1;
            gapSince = 0;
            continue;
          }
          _wantSignal.notify_one();
          break;
        }
        gapSince = 0;
        // Set before the entry is erased, so that a copy from the store arriving after the erase
        // is refused by the id check in httpLoop.
        _lastRecvMsgId = key;
        RTC_LOG(LS_INFO) << "[recv] set _lastRecvMsgId = " << key;
        frame->id = key;
        deliver(frame);
        eraseMsg(key);
        raiseMax(key);
      } else {
        // Ids at or below the last delivered one are removed without delivery, which keeps ids
        // rising and lets the loop reach the next entry.
        eraseMsg(key);
      }
    }
  }
  if (unloggedDrops) logDrops();
}

// Asks the store for the ids after _storeGaveTo up to _lastMaxMsgId, and waits whenever that range
// is empty or an exchange fails.
void MediaInfoReceiver::httpLoop() {
  RTC_LOG(LS_INFO) << "MediaInfoReceiver http thread";
  _storeGaveTo = -1;
  while (_running) {
    int32_t max = _lastMaxMsgId;
    int32_t recv = _lastRecvMsgId;
    int32_t requireMsgId = _storeGaveTo;
    // What was delivered or skipped need not be fetched: with _storeGaveTo at 5 and 8 delivered,
    // the next request starts at 9.
    if (requireMsgId < recv) {
      RTC_LOG(LS_INFO) << "MediaInfoReceiver http thread , set requireMsgId " << requireMsgId << " = " << recv
                       << " , maxId = " << max;
      requireMsgId = recv;
      _storeGaveTo = recv;
    }
    if (max == requireMsgId || !(recv < max && requireMsgId < max)) {
      std::unique_lock<std::mutex> l(_wantSignalMutex);
      _wantSignal.wait_for(l, std::chrono::milliseconds(max == requireMsgId ? 1000 : 50));
      continue;
    }
    std::ostringstream u;
    u << _config.msg_http_server << "/msgstore/pullmsg?uid=" << _config.uid << "&roomId=" << queryValue(_config.room_id)
      << "&appId=" << queryValue(_sspContext.app_id) << "&token=" << queryValue(_sspContext.token)
      << "&fromMsgId=" << (requireMsgId + 1) << "&toMsgId=" << max;
    std::string url = u.str();
    RTC_LOG(LS_INFO) << "request url = " << redactSecrets(url);
    int status = 0;
    std::string resp;
    if (_httpClient->syncGet(url, std::string(), &status, &resp, 10, false, false, false) != 0) {
      RTC_LOG(LS_INFO) << "resp failed " << redactSecrets(resp);
      std::unique_lock<std::mutex> l(_wantSignalMutex);
      _wantSignal.wait_for(l, std::chrono::milliseconds(100));
      continue;
    }
    RTC_LOG(LS_INFO) << "resp = " << redactSecrets(resp);
    yms_core::YmsJsonValue json;
    const char* error = nullptr;
    yms_core::YmsJsonObject root, data;
    yms_core::YmsJsonArray list;
    if (!json.fromJson(resp)) {
      error = "request media info failed, parse json failed ";
    } else if (!(root = json.toObject()).has("errNo")) {
      error = "request media info failed, parse json failed ,not error number";
    } else if (root["errNo"].toInt(-1) != 0) {
      error = "request media info failed, parse json failed ,not error number is null";
    } else if (!root.has("data")) {
      error = "request media info failed, parse json failed ,not has data";
    } else if (!(data = root["data"].toObject()).has("msgList")) {
      error = "request media info failed, parse json failed ,not has msgList";
    } else if ((list = data["msgList"].toArray()).size() == 0) {
      error = "request media info failed, parse json failed ,msgList size is null";
    }
    // An empty msgList sets error, yet it is still an answer: recording it lets processLoop give
    // up on a gap after one timeout instead of four.
    if (data.has("msgList") && (!error || list.size() == 0)) {
      // The store answered for the range (possibly without some ids).
      _lastPullTo = max;
      _lastPullOkTime = nowMs();
    }
    if (error) {
      RTC_LOG(LS_INFO) << error;
      std::unique_lock<std::mutex> l(_wantSignalMutex);
      _wantSignal.wait_for(l, std::chrono::milliseconds(100));
      continue;
    }
    if (data.has("maxId")) {
      int64_t wide = data["maxId"].toInt64(-1);
      int32_t maxId = wide >= 0 && wide <= INT32_MAX ? static_cast<int32_t>(wide) : -1;  // out of range: ignored
      if (_lastMaxMsgId < maxId) {
        RTC_LOG(LS_INFO) << "recv maxId , _lastMaxMsgId = " << _lastMaxMsgId.load() << " , maxId = " << maxId;
        raiseMax(maxId);
      }
    }
    for (size_t i = 0; i < list.size(); ++i) {
      yms_core::YmsJsonObject m = list[i].toObject();
      std::string text = m["data"].toString();
      int64_t wideId = m["id"].toInt64(-1);
      // Checked in 64 bits, since narrowing first could turn an out-of-range value into a
      // valid-looking id.
      if (wideId < 0 || wideId > INT32_MAX) continue;  // not a message id
      int32_t id = static_cast<int32_t>(wideId);
      std::vector<uint8_t> bytes;
      size_t used = 0;
      // The upper limit is the largest length the 16-bit setLen can take; an entry that fails here
      // is passed over and the others are still used.
      if (!rtc::Base64::DecodeFromArray(text.data(), text.size(), rtc::Base64::DO_LAX, &bytes, &used) ||
          used == 0 || bytes.empty() || bytes.size() > 0xffff)
        continue;
      auto f = yms_core::lendMediaFrame(bytes.size() + kMediaInfoRecordSize);
      if (f->buffer.size() < bytes.size() + kMediaInfoRecordSize) f->buffer.resize(bytes.size() + kMediaInfoRecordSize);
      f->media_type = yms_core::MEDIA_TYPE_DATA;
      f->sub_type = yms_core::MEDIA_SUB_TYPE_SIDE_INFO;
      f->timestamp = 0;
      f->size = bytes.size() + kMediaInfoRecordSize;
      YmsMediaInfoHeader* h = recordOf(f);
      h->type = 13;
      h->msgId = id;
      // Two bytes more than the message, the same counting recvMediaInfo relies on.
      h->length = static_cast<uint32_t>(bytes.size() + 2);
      h->msg.setLen(static_cast<uint16_t>(bytes.size()));
      std::memcpy(yms_core::mediaInfoData(h), bytes.data(), bytes.size());
      RTC_LOG(LS_INFO) << "http pull msgid = " << id;
      // Held straight away, not through the bounded list of frames not yet
      // sorted: a burst on the stream must not drop what the store hands out.
      {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_lastRecvMsgId < 0 || id > _lastRecvMsgId) {
          uint64_t dropped = 0;
          holdLocked(id, f, &dropped);
          // Passed on through _listDropped so that processLoop counts and logs these drops with
          // its own.
          _listDropped += dropped;
          // Advances only over consecutive ids that are really held. From 5, a reply with 6, 7 and
          // 9 moves it to 7; 9 is held, but the next request starts at 8 unless delivery has gone
          // further. The lookup is needed because holdLocked may have dropped this very frame.
          if (_storeGaveTo + 1 == id && _msgMap.count(id)) _storeGaveTo = id;
        } else if (_storeGaveTo + 1 == id) {
          _storeGaveTo = id;  // delivered already
        }
        requireMsgId = _storeGaveTo;
      }
      _recvSignal.notify_one();
    }
    // Ids the store does not hold stay missing: ask again only when something changes.
    if (requireMsgId < max) {
      std::unique_lock<std::mutex> l(_wantSignalMutex);
      // Without this pause a range the store cannot fill would be requested again in a tight loop.
      _wantSignal.wait_for(l, std::chrono::milliseconds(100));
    }
  }
}

}  // namespace yms
