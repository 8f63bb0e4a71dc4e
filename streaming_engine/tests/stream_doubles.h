/*
 * Gives tests stream handles and capture sources that do no media work: starts report success,
 * setters drop their argument and getters answer fixed values. The two slot templates derive from
 * whichever interface is passed as Base, so the same bodies serve a plain media stream or an
 * engine-level handle, and the stubs add the stream key on top. The two source structs keep the
 * raw consumer pointers they are given, so a test can look at who is registered.
 */
#pragma once

// Stream handles for tests: every operation without a default body, doing
// nothing; a test overrides what it watches. The slot templates also sit on
// the stream bases (IPullMediaStream, IPushMediaStream).

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "yms/iyms_engine.h"

namespace yms {

// Each override must match a virtual of Base, so a changed signature in the interface breaks the
// build here instead of leaving a slot that is never called.
template <class Base>
struct InputStreamSlots : Base {
  explicit InputStreamSlots(std::string k = "in") : key(std::move(k)) {}
  std::string getStreamName() override { return key; }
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

template <class Base>
struct OutputStreamSlots : Base {
  explicit OutputStreamSlots(std::string k = "out") : key(std::move(k)) {}
  // Source changes are refused although start, connect and publish succeed; a test that needs a
  // swap accepted must override these two.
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
  void setStreamMode(int32_t) override {}
  void mixAudio(std::shared_ptr<IYmsAudioSource>) override {}
  void demixAudio() override {}
  int64_t getCurrentTimeStamp() override { return 0; }
  std::string key;
};

// Engine-level handles answer the key they were registered under.
struct StubInputStream : InputStreamSlots<IYmsEngineInputStream> {
  using InputStreamSlots::InputStreamSlots;
  // Name and key are the same text here, so a test that must tell them apart has to override one
  // of them.
  std::string getStreamKey() override { return key; }
};

struct StubOutputStream : OutputStreamSlots<IYmsEngineOutputStream> {
  using OutputStreamSlots::OutputStreamSlots;
  std::string getStreamKey() override { return key; }
};

// Capture sources that remember the consumers a push registers.
struct ConsumerVideoSource : IYmsVideoSource {
  // The callback is dropped and never called, so a test must not wait for it; the same goes for
  // the one passed to stop().
  bool start(std::function<void(int, std::string)>) override { return true; }
  bool setup(std::string) override { return true; }
  void stop(std::function<void()>) override {}
  void addVideoConsumer(yms_core::VideoConsumer* c) override { consumers.insert(c); }
  void removeVideoConsumer(yms_core::VideoConsumer* c) override { consumers.erase(c); }
  std::set<yms_core::VideoConsumer*> consumers;
};

struct ConsumerAudioSource : IYmsAudioSource {
  bool start(std::function<void(int, std::string)>) override { return true; }
  bool setup(std::string) override { return true; }
  void stop(std::function<void()>) override {}
  bool EnableAGC(bool) override { return true; }
  bool EnableAEC(bool) override { return true; }
  bool EnableNS(bool) override { return true; }
  // Duplicates are kept: adding one consumer twice makes count() 2, and a single removal then
  // brings it to 0, because every matching entry is erased.
  void addAudioConsumer(yms_core::AudioConsumer* c) override {
    std::lock_guard<std::mutex> lock(m);
    consumers.push_back(c);
  }
  // The spelling is that of the interface's virtual; with override, another name would not
  // compile.
  void rmoveAudioConsumer(yms_core::AudioConsumer* c) override {
    std::lock_guard<std::mutex> lock(m);
    consumers.erase(std::remove(consumers.begin(), consumers.end(), c), consumers.end());
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(m);
    return consumers.size();
  }
  std::mutex m;
  std::vector<yms_core::AudioConsumer*> consumers;
};

}  // namespace yms
