#pragma once

// Stream handles for tests: every operation a handle must have, doing
// nothing; a test overrides what it watches.

#include <memory>
#include <string>

#include "yms/iyms_engine.h"

namespace yms {

struct StubInputStream : IYmsEngineInputStream {
  explicit StubInputStream(std::string key = "in") : key(std::move(key)) {}
  std::string getStreamName() override { return key; }
  std::string getStreamKey() override { return key; }
  bool start() override { return true; }
  void stop() override {}
  bool isMutePullVideo() override { return false; }
  void mutePullVideo(bool) override {}
  bool isMutePullAudio() override { return false; }
  void mutePullAudio(bool) override {}
  void setPlayVolume(double) override {}
  void addVideoConsumer(yms_core::VideoConsumer*) override {}
  void removeVideoConsumer(yms_core::VideoConsumer*) override {}
  void addAudioConsumer(yms_core::AudioConsumer*) override {}
  void removeAudioConsumer(yms_core::AudioConsumer*) override {}
  void setStreamMode(int32_t) override {}
  std::string key;
};

struct StubOutputStream : IYmsEngineOutputStream {
  explicit StubOutputStream(std::string key = "out") : key(std::move(key)) {}
  bool changeVideoSource(std::shared_ptr<IYmsVideoSource>) override { return false; }
  bool changeAudioSource(std::shared_ptr<IYmsAudioSource>) override { return false; }
  bool start() override { return true; }
  bool connect() override { return true; }
  bool publish() override { return true; }
  bool stop() override { return true; }
  int32_t sendMediaSideInfo(const uint8_t*, int32_t) override { return -1; }
  bool isMutePushVideo() override { return false; }
  void mutePushVideo(bool) override {}
  bool isMutePushAudio() override { return false; }
  void mutePushAudio(bool) override {}
  std::string getStreamName() override { return key; }
  std::string getStreamKey() override { return key; }
  void setStreamMode(int32_t) override {}
  void mixAudio(std::shared_ptr<IYmsAudioSource>) override {}
  void demixAudio() override {}
  int64_t getCurrentTimeStamp() override { return 0; }
  std::string key;
};

}  // namespace yms
