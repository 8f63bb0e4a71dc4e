#pragma once

// The pull kind of the "player" protocol: plays a file, a video on demand or
// an HLS playlist (plain or keyed, optionally through a local segment cache)
// through a chain of core elements, and reports positions, completion, seeks,
// buffering and AI positions to its owning input stream.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "imedia_stream.h"
#include "live/pull_quality_detector.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_thread.h"
#include "yms_engine_parts.h"

namespace yms {

class YmsEngineInputStream;

class YFFMpegPullStream : public yms_core::YmsThreadConsumer,
                          public IPullMediaStream,
                          public yms_core::IMediaChainObjectCallback {
 public:
  // One entry of the per-definition URL lists.
  struct DefinitionUrls {
    int32_t definition = -1;  // 0 "SD", 1 "HD", 2 "FHD"; -1 for any other text
    std::vector<std::string> urls;
    std::string encryptKey;
    bool encrypt = false;
  };

  // `events` receives every event; `owner` (may be null) the rendered
  // pictures and frame details, and is the stream handle events name.
  YFFMpegPullStream(YmsEngineInputStreamEvent* events, YmsEngineInputStream* owner);
  ~YFFMpegPullStream() override;

  // ---- IPullMediaStream ----
  bool build(const std::string& streamName, const std::string& streamNameAlias, const PlayStreamBuildOptions& options,
             const IYmsEngineConfig& config, const SspContext& ssp) override;
  yms_core::AudioProducer* getAudioProducer() override;

  // ---- IYmsEngineInputStream ----
  std::string getStreamName() override { return _streamName; }
  bool start() override;
  void stop() override;
  bool isMutePullVideo() override { return _mute_video; }
  void mutePullVideo(bool mute) override;
  bool isMutePullAudio() override { return _mute_audio; }
  void mutePullAudio(bool mute) override;
  void setPlayVolume(double volume) override;
  void addVideoConsumer(yms_core::VideoConsumer*) override {}
  void removeVideoConsumer(yms_core::VideoConsumer*) override {}
  void addAudioConsumer(yms_core::AudioConsumer* consumer) override;
  void removeAudioConsumer(yms_core::AudioConsumer* consumer) override;
  void setStreamMode(int32_t) override {}
  void getPlayerQosStat(PlayerQosStat& stat) override;
  void pause() override;
  void resume() override;
  void seekTo(int64_t ms) override;
  void setSpeed(float speed) override;
  bool isPlaying() override { return _is_playing; }
  int64_t getCurrentPosition() override { return _current_pos; }
  int64_t getDuration() override { return _duration; }
  void switchDefinition(int32_t definition) override;

  // ---- InputStreamQosDataProducer ----
  bool onNeedInputStreamQosData(InputStreamQosStat& stat) override;

  // ---- IMediaChainObjectCallback ----
  void onMediaFrame(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrame> frame) override;
  void onStarted(yms_core::IMediaObj* obj) override;
  void onStartFailed(yms_core::IMediaObj* obj, int32_t error) override;
  void onRunningError(yms_core::IMediaObj* obj, int32_t error) override;
  void onFrameDetailReport(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrameDetail> detail) override;
  void onBufferingState(yms_core::IMediaObj* obj, bool buffering) override;
  void onSeekingComplete(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaSeekResult> result) override;
  void onFilterEvent(yms_core::IMediaObj* obj, const std::string& event) override;
  void onSeekToCallback(yms_core::IMediaObj* obj, int64_t timestamp) override;

  // End of the media reported by the source.
  static constexpr int32_t kEndOfMedia = 13000;

  // For tests: what build and start decided.
  bool usesDefinitionUrls() const { return _use_definition_urls; }
  int64_t currentUrlIndex() const { return _current_url_index; }
  bool cacheEnabled() const { return _cfg.cacheEnable; }
  const PullQualityThresholds& grayConfig() const { return _detector.thresholds(); }

 private:
  struct UrlChoice {
    std::string url;
    std::string key;
    bool multiCdn = false;
    bool deleteOldM3u8 = false;
  };
  bool startBody();
  bool chooseUrl(UrlChoice* choice);
  bool stopSequence();
  void failureTask();
  void postFailureTask();
  InputStreamEventInfo eventInfo() const;
  // Returns the AI position found for time stamp t, or -1 (and leaves the
  // current one unchanged).
  int64_t checkAiPosition(int64_t t);
  void command(const std::shared_ptr<yms_core::IMediaObj>& obj, int cmd, const std::string& json);
  void recordPlayFailure(int64_t pos);

  std::atomic<bool> _running{false};
  YmsEngineInputStreamEvent* _events = nullptr;
  YmsEngineInputStream* _input_stream = nullptr;
  std::string _streamName;
  std::string _streamNameAlias;
  PlayStreamOptions _cfg;
  IYmsEngineConfig _config;
  SspContext _ssp_context;
  std::shared_ptr<yms_core::IMediaChain> _chain;
  std::shared_ptr<yms_core::IMediaObj> _media_src;
  std::shared_ptr<yms_core::IMediaObj> _video_decoder;
  std::shared_ptr<yms_core::IMediaObj> _video_decoder_hw;
  std::shared_ptr<yms_core::IMediaObj> _video_decoder_sf;
  std::shared_ptr<yms_core::IMediaObj> _audio_decoder;
  std::shared_ptr<yms_core::IMediaObj> _sync_filter;
  std::shared_ptr<yms_core::IMediaObj> _audio_render;
  std::shared_ptr<yms_core::IMediaObj> _video_render;
  std::mutex _audio_consumer_mutex;
  std::set<yms_core::AudioConsumer*> _audio_consumers;
  std::atomic<bool> _color_space_709{false};
  std::atomic<int64_t> _current_pos{0};
  // Written by the source's media information on a media thread, read by
  // the controls and the other media threads.
  std::atomic<int64_t> _duration{0};
  std::atomic<int64_t> _start_time{0};
  std::atomic<bool> _is_playing{false};
  std::atomic<bool> _mute_video{false};
  std::atomic<bool> _mute_audio{false};
  std::atomic<uint32_t> _last_position_report_ms{0};
  std::atomic<bool> _first_frame_reported{false};
  std::atomic<int64_t> _current_ai_postion{-1};
  std::atomic<int64_t> _current_url_index{0};
  std::atomic<bool> _needChangUrl{false};
  std::atomic<bool> _seeking{false};
  std::mutex _qos_mutex;
  int32_t _played_fail_count = 0;
  std::unordered_map<std::string, int32_t> _played_fail_positions;
  std::atomic<bool> _delete_old_m3u8{false};
  std::atomic<int> _video_width{-1};
  std::atomic<int> _video_height{-1};
  bool _use_definition_urls = false;
  std::vector<DefinitionUrls> _definition_urls;
  std::atomic<int32_t> _definition{0};
  std::atomic<bool> _switching_definition{false};
  // The live-HLS completion is raised once per start.
  std::atomic<bool> _live_completion_raised{false};
  PullQualityDetector _detector{"YFFMpegPullStream"};
  // Key of this stream's pending NTP calibration, and the stop count that
  // tells a calibrated start whether a stop came after its request.
  std::string _ntpKey;
  std::atomic<uint64_t> _startEpoch{0};
};

// The creator of the "player" kind the input stream uses.
std::shared_ptr<IPullMediaStream> createYFFMpegPullStream(YmsEngineInputStreamEvent* events,
                                                          YmsEngineInputStream* owner);

}  // namespace yms
