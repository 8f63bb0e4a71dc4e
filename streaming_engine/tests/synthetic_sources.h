#pragma once

// The engine set-up the end-to-end tests share: the configuration of a host
// engine towards the service double, and the synthetic camera and tone
// microphone of the source manager.
#include <cstdint>
#include <memory>
#include <string>

#include "service_client_support.h"
#include "yms_engine_impl.h"

namespace yms {
namespace e2etest {

// An engine's configuration with both servers at `server`.
inline IYmsEngineConfig engineConfig(const std::string& logPath, const std::string& server, uint64_t uid = 9) {
  IYmsEngineConfig cfg;
  cfg.log_path = logPath;
  cfg.uid = uid;
  cfg.api_server = server;
  cfg.mcp_server = server;
  return cfg;
}

// The same for a host.
inline IYmsEngineConfig hostConfig(const std::string& logPath, const std::string& server, uint64_t uid = 9) {
  IYmsEngineConfig cfg = engineConfig(logPath, server, uid);
  cfg.role_tag = "host";
  return cfg;
}

// Starts the source manager's synthetic camera at `width`x`height`, 20 fps,
// and its tone microphone; false when either is missing.
inline bool startSyntheticSources(std::shared_ptr<IYmsVideoSource>& camera, std::shared_ptr<IYmsAudioSource>& mic,
                                  int width = 640, int height = 480) {
  IYmsAVSourceManager* manager = avSourceManagerInstance();
  sctest::Waiter inited;
  manager->init([&](int, std::string) { inited.hit(); }, [](int, std::string) {});
  inited.waitFor(1);
  camera = manager->getCameraSource("");
  mic = manager->getMicSource("synthetic-mic-tone", false);
  if (!camera || !mic) return false;
  camera->setup(R"({"ICamSource":{"width":)" + std::to_string(width) + R"(,"height":)" + std::to_string(height) +
                R"(,"fps":20}})");
  camera->start(nullptr);
  mic->start(nullptr);
  return true;
}

// Stops both sources and releases the source manager.
inline void stopSyntheticSources(std::shared_ptr<IYmsVideoSource>& camera, std::shared_ptr<IYmsAudioSource>& mic) {
  if (camera) camera->stop(nullptr);
  if (mic) mic->stop(nullptr);
  camera.reset();
  mic.reset();
  sctest::Waiter done;
  avSourceManagerInstance()->release([&](int, std::string) { done.hit(); });
  done.waitFor(1);
}

}  // namespace e2etest
}  // namespace yms
