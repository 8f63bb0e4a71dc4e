/*
 * Collects the errors a chain reports while it runs and builds the JSON that configures the file
 * sink.
 */
#pragma once

// What the file sink tests share: the chain's running errors and the sink's
// set-up document.
#include <mutex>
#include <string>
#include <vector>

#include "yms_core/yms_media.h"

namespace filesinktest {

using namespace yms_core;

struct ErrorLog : IMediaChainObjectCallback {
  std::mutex mu;
  std::vector<int> errors;
  void onRunningError(IMediaObj*, int32_t error) override {
    std::lock_guard<std::mutex> lock(mu);
    errors.push_back(error);
  }
  // Returns a copy and leaves the log as it is, so later calls see the same errors again.
  std::vector<int> taken() {
    std::lock_guard<std::mutex> lock(mu);
    return errors;
  }
};

// The path and encoder name are inserted without escaping, so they must not contain quotes or
// backslashes.
inline std::string sinkSetup(const std::string& path, const std::string& audioEncoder, bool hasAudio = true,
                      bool hasVideo = true) {
  return std::string("{\"FFmpegMediaSink\":{\"recordFilePath\":\"") + path +
         "\",\"width\":320,\"height\":240,\"fps\":20,\"videoBitrate\":240,\"sampleRate\":48000,\"channels\":1,"
         "\"audioBitrate\":48,\"audioEncoder\":\"" +
         audioEncoder + "\",\"hasAudio\":" + (hasAudio ? "true" : "false") +
         ",\"hasVideo\":" + (hasVideo ? "true" : "false") + "}}";
}


}  // namespace filesinktest
