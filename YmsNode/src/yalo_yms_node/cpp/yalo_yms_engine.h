#pragma once

// The engine classes. YmsEngine creates its streaming engine with itself as
// the engine's event sink; engine events reach the JavaScript object through
// the object's own event loop.

#include <napi.h>

#include <string>

#include "node/event_loop.h"
#include "yms/iyms_engine.h"

namespace node_yms {

class YmsEngine : public node_webrtc::AsyncObjectWrapWithLoop<YmsEngine>, public yms::IYmsRunningEvent {
 public:
  static void Init(Napi::Env env, Napi::Object exports);
  explicit YmsEngine(const Napi::CallbackInfo& info);
  ~YmsEngine() override;

  // The wrapper of a JavaScript object when it is a live YmsEngine, else null.
  static YmsEngine* fromObject(napi_env env, napi_value object);
  // Destroys the native engine (if any) and logs "resetIYmsEngine!".
  void destroyEngine();
  yms::IYmsEngine* engine() const { return engine_; }
  // Decimal text of the engine handle, "0" without one.
  std::string engineId() const;

  // Engine events (streaming core callback thread).
  void onYmsEngineSuccess(yms::IYmsEngine* engine) override;
  void onYmsEngineFailed(yms::IYmsEngine* engine, int code, const std::string& message) override;
  void onReleaseEngineFinished(yms::IYmsEngine* engine) override;
  void onPreviewSuccess(yms::IYmsEngine* engine, yms::IYmsEnginePreview* preview) override;
  void onPreviewFailed(yms::IYmsEngine* engine, yms::IYmsEnginePreview* preview, int code,
                       const std::string& message) override;
  void onPreviewFirstFrame(yms::IYmsEngine* engine, yms::IYmsEnginePreview* preview) override;

 private:
  Napi::Value GetYmsEngine(const Napi::CallbackInfo& info);
  void SetYmsEngine(const Napi::CallbackInfo& info, const Napi::Value& value);

  // Queues a call of the JavaScript method `name` with the engine id, then
  // `extra` numbers and texts made on the JavaScript thread.
  struct Arg {
    bool isText;
    double number;
    std::string text;
  };
  void forward(const char* name, yms::IYmsEngine* engine, std::vector<Arg> args);

  yms::IYmsEngine* engine_ = nullptr;
};

// Classes whose methods come with the engine-class work; registered now so the
// class order on the exports is fixed.
void registerEngineHandleClasses(Napi::Env env, Napi::Object exports);

// Decimal text of a native address (never cut to 32 bits).
std::string addressText(const void* address);

}  // namespace node_yms
