#pragma once

// Hands the download behind an m3u8 cache to the streaming core's downloader.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "yms/iyms_engine.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_thread.h"

namespace yms {

class YmsM3u8Cache : public yms_core::YmsThreadConsumer, public IYmsM3u8Cache {
 public:
  YmsM3u8Cache();
  ~YmsM3u8Cache() override;

  void start(std::string url, int size, std::vector<std::string> entries, int64_t value,
             yms_core::YmsDownloadCallback callback) override;
  void stop() override;

  bool hasDownloader() const;

 private:
  void startStep();
  void stopStep();

  mutable std::mutex _mutex;  // the members written by start and read by the steps
  std::shared_ptr<yms_core::IDownloadStrategy> _downloader;
  std::string _url;
  int _size = 0;
  std::vector<std::string> _entries;
  int64_t _value = 0;
  yms_core::YmsDownloadCallback _callback;
};

}  // namespace yms
