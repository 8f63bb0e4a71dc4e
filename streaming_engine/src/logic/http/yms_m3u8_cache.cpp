/*
 * Runs the start and stop of a downloader as steps on the work thread, while the public calls only
 * store arguments and return. Each step copies or takes what it needs under _mutex and calls the
 * downloader after releasing it, so the lock is never held during a download call.
 */
#include "http/yms_m3u8_cache.h"

#include "iyms_thread.h"

namespace yms {

YmsM3u8Cache::YmsM3u8Cache() = default;

YmsM3u8Cache::~YmsM3u8Cache() {
  // No queued step runs once destruction has begun; a running one is waited for.
  detachFromHub();
  std::shared_ptr<yms_core::IDownloadStrategy> d;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    d.swap(_downloader);
  }
  // The lambda refers to the local d, so this has to be the blocking invoke.
  if (d) yms_core::WorkThreadInvoke([&d] { d->stop(); });
}

void YmsM3u8Cache::start(std::string url, int size, std::vector<std::string> entries, int64_t value,
                         yms_core::YmsDownloadCallback callback) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _url = std::move(url);
    _size = size;
    _entries = std::move(entries);
    _value = value;
    _callback = std::move(callback);
  }
  yms_core::WorkThreadAsyncInvoke([this] { startStep(); }, this);
}

void YmsM3u8Cache::stop() { yms_core::WorkThreadAsyncInvoke([this] { stopStep(); }, this); }

bool YmsM3u8Cache::hasDownloader() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _downloader != nullptr;
}

void YmsM3u8Cache::startStep() {
  std::shared_ptr<yms_core::IDownloadStrategy> d;
  std::vector<std::string> entries;
  int64_t value;
  yms_core::YmsDownloadCallback cb;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // A second start without a stop keeps the downloader made with the earlier url and size; only
    // entries, value and callback change.
    if (!_downloader) _downloader = yms_core::createYmsDownloader(_url, static_cast<int64_t>(_size));
    d = _downloader;
    entries = _entries;
    value = _value;
    cb = _callback;
  }
  if (d) d->start(entries, value, cb);
}

void YmsM3u8Cache::stopStep() {
  std::shared_ptr<yms_core::IDownloadStrategy> d;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    d.swap(_downloader);
  }
  if (d) d->stop();
}

}  // namespace yms
