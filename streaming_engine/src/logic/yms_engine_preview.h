#pragma once

// Local preview: a two-element core chain ("WebrtcVideoSrc" fed by the
// source's video consumer, and one render sink) drawing into a window or
// into the caller's frame callback.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "yms/iyms_engine.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_thread.h"
#include "yms_engine_parts.h"

namespace yms {

class StreamVideoRender;

class YmsEnginePreview : public yms_core::YmsThreadConsumer,
                         public yms_core::IMediaChainObjectCallback,
                         public IYmsEnginePreview {
 public:
  YmsEnginePreview(std::shared_ptr<IStreamAVSource> avSource, std::shared_ptr<IStreamVideoRender> avRender,
                   YmsEnginePreviewEvent* event, std::shared_ptr<ActionReportBase> actionReport, bool flag,
                   int renderType);
  ~YmsEnginePreview() override;

  bool startPreview() override;
  bool stopPreview() override;
  bool stopRender() override;
  bool renderDestory(bool flag) override;
  bool setRenderFrequency(int value) override;
  bool changeVideoRender(std::shared_ptr<IStreamVideoRender> render) override;
  bool capturePicture(std::string path, int width, int height, bool flag,
                      std::function<void(int, std::string)> callback) override;
  void setRenderSize(int width, int height, bool isMain) override;

  // Chain events.
  void onMediaFrame(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrame> frame) override;
  void onFirstMediaFrame(yms_core::IMediaObj* obj) override;
  void onFrameDetailReport(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrameDetail> detail) override;

  // Window render type read from the settings ("d3d_version"): 9 -> 0,
  // 11 -> 1, 91 -> 2, any other number -> 0; |fallback| when the key is missing.
  static int renderTypeFromConfig(int fallback);
  // The picture folder check; true when the folder of |path| exists (made when
  // missing) and can be written.
  static bool checkPictureFolder(const std::string& path, int* code, std::string* message);

  int renderType() const { return _RenderType; }

 private:
  void startInWorkThread();
  bool _attachAVSource();
  bool _dettachAVSource();
  bool changeVideoRenderInWorkThread(std::shared_ptr<IStreamVideoRender> render);
  void reportFailed(int code);
  std::string canvasObject(const StreamVideoRender& r) const;
  std::string extRenderObject(const StreamVideoRender& r);
  void setRenderSink(std::shared_ptr<yms_core::IMediaObj> sink);
  std::shared_ptr<yms_core::IMediaObj> renderSink() const;
  // Swaps the sink the source feeds: the old one stops and leaves the chain.
  void retarget(const std::shared_ptr<yms_core::IMediaObj>& from, const std::shared_ptr<yms_core::IMediaObj>& to);
  void dropCallbacks();

  bool _previewing = false;
  YmsEnginePreviewEvent* _previewEvent = nullptr;
  std::shared_ptr<IStreamAVSource> _avSource;
  std::shared_ptr<IStreamVideoRender> _avRender;
  std::shared_ptr<yms_core::IMediaChain> _previewChain;
  std::shared_ptr<yms_core::IMediaObj> _previewWebrtcVideoSrc;
  std::shared_ptr<yms_core::IMediaObj> _previewRenderSink;  // under _sinkMutex
  std::shared_ptr<yms_core::IMediaObj> _previewExtRenderSink;
  std::shared_ptr<yms_core::IMediaObj> _previewWinRenderSink;
  std::shared_ptr<ActionReportBase> _actionReport;
  std::function<void()> _firstFrameCallback;
  bool _flag = false;
  int _RenderType = 0;
  mutable std::mutex _sinkMutex;
  // Ids of the callbacks registered for the external render sink (0: none).
  uint64_t _extRenderId = 0;
  uint64_t _firstFrameId = 0;
};

}  // namespace yms
