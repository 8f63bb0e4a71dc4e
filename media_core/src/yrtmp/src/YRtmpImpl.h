// The stack's entry object: owns every push and pull stream, chooses the pull
// kind from the URL scheme, keeps the configuration and the listeners.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "HttpFlvPullStream.h"
#include "IYRtmp.h"
#include "RtmpPullStream.h"
#include "RtmpPushStream.h"

namespace yrtmp {

class YRtmpImpl : public IYRtmp {
public:
    YRtmpImpl();

    bool init(std::shared_ptr<RoomConfig> config, ResultCallback callback, int32_t a, int32_t b) override;
    void release() override;
    void publish(std::string streamName, std::string url) override;
    bool unPublish() override;
    void publishMulti(std::list<PushStreamConfig> configs) override;
    void unPublishMulti() override;
    void muteRemoteVideo(std::string streamId, bool mute) override;
    void muteRemoteAudio(std::string streamId, bool mute) override;
    void muteAllRemoteVideo(bool mute) override;
    void muteAllRemoteAudio(bool mute) override;
    void subscribeStream(std::string streamId, std::string url, StreamResultCallback callback) override;
    void unSubscribeStream(std::string streamId) override;
    bool sendMediaSideInfo(const unsigned char* data, int len, bool a, bool b) override;
    void setMediaSideInfoListener(SideInfoListener listener) override;
    void setStreamDisconnectListener(StreamResultCallback listener) override;
    void setPublishQualityCallback(QualityCallback callback, int intervalMs) override;
    void setPlayQualityCallback(QualityCallback callback, int intervalMs) override;

    // True for URLs played over HTTP-FLV (scheme http:// or https://).
    static bool isHttpFlvUrl(const std::string& url);
    size_t pushStreamCount();
    // The pull stream of an id, for tests (null when none).
    PullStreamCore* pullStream(const std::string& streamId);

private:
    std::shared_ptr<RoomConfig> config_;
    std::recursive_mutex pushLock_;  // the single and the multi push streams
    std::unique_ptr<RtmpPushStream> pushStream_;
    std::list<std::unique_ptr<RtmpPushStream>> pushStreams_;
    std::mutex pullLock_;  // the two pull-stream maps
    std::map<std::string, std::unique_ptr<RtmpPullStream>> rtmpPullStreams_;
    std::map<std::string, std::unique_ptr<HttpFlvPullStream>> flvPullStreams_;
};

}  // namespace yrtmp
