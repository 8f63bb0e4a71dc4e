#pragma once

// Elements that capture, encode and publish a stream.
//
// Capture:
//   "WebrtcVideoSrc": its video consumer (getVideoConsumer) takes I420 frames
//     from a camera or a pull stream; setup {"width", "height", "fps"} scales
//     to the set size and paces to the set rate (frames arriving early are
//     dropped). The consumer's mute flag sends black pictures; pause holds
//     every frame back. Statistics: "vcap_fps".
//   "WebrtcAudioSrc": its audio consumer takes 16-bit interleaved PCM;
//     setup {"sampleRate", "channel", "streamName"} converts to that format.
//     The consumer's mute flag sends silence; pause holds frames back.
//   "MetaDataInteractiveSrc": its media-interactive handle's frame input sends
//     one side-information frame (type 4, format 31) downstream.
// Processing:
//   "AVSyncMediaFilter": raw audio and video in, stamped on one clock; audio
//     frames going back in time are dropped; muteVideo drops the pictures
//     (a push without video).
//   "PCMStandardMediaFilter": setup {"sampleRate", "channels", "outMs"};
//     converts with libswresample (0: keep the input's) into blocks of outMs.
//   "X264EncoderFilter" (and "QSVH264EncoderFilter", the same encoder):
//     libx264; setup {"rateControl" ABR|CRF|VBR, "preset", "tune", "bitrate"
//     (kbit/s), "bufferSize" (kbit), "crf", "width", "height", "gop", "fps",
//     "useBufsize", "profile", "bframes", "aq_strength", "roiX", "roiY",
//     "roiW", "roiH" (a region coded at better quality), "repeatHeaders"}.
//     command(_, kCommandKeyFrame, _) asks for a key frame;
//     command(_, kCommandHighQuality, "1"|"0") doubles the bitrate.
//     H.264 out (Annex B), also raised through onMediaFrame. Statistics:
//     "venc_fps".
//   "X265EncoderFilter": libavcodec's libx265, the same keys (rate, size,
//     gop, fps, preset); HEVC out (Annex B).
//   "AACEncoderFilter": FFmpeg's AAC encoder, setup {"bitrate" (kbit/s)};
//     ADTS frames out, also raised through onMediaFrame.
//   "OpusEncoderMediaFilter": libopus, 16-bit PCM (type 1 or 2) in at any
//     rate (coded at 8, 12, 16, 24 or else 48 kHz) and one or two channels;
//     setup {"bitrate" (kbit/s, 0: 32 a channel)}. One Opus packet of 20 ms
//     a frame out, of the input's type, stamped (ms) where its sound begins
//     on the input's clock; also raised through onMediaFrame. Statistics:
//     "audio_bitrate".
//   "AVEncSyncMediaFilter": interleaves encoded audio and video by time
//     stamp; a frame waits for the other kind at most "maxQueueFrameTime"
//     seconds (the top-level member of a push chain's document).
// Simulcast (one camera in up to three layers, 0 "u" full size, 1 "h" half,
// 2 "s" quarter; set up under the single-layer names):
//   "WebrtcMVideoSrc" ("WebrtcVideoSrc" setup): as "WebrtcVideoSrc", and
//     each picture leaves three times, at full, half and quarter size,
//     tagged with its layer (MediaFrame::layer).
//   "VideoEncoderFilter" ("X264EncoderFilter" setup): one x264 encoder per
//     layer; the base keys of "X264EncoderFilter", flags "definition_ultra",
//     "definition_high", "definition_standard" (none given: all three),
//     objects "ultra_encode_info", "high_encode_info", "standard_encode_info"
//     {"rate_control", "preset", "tune", "bitrate", "buffer_size", "crf",
//     "aq_strength"} for a layer's own values (without one: the base values
//     at 1/2 or 1/4 of the bitrate for "h" and "s"). Encoded frames keep
//     their layer. command(_, kCommandKeyFrame, {"layer": n}) asks one layer
//     for a key frame ("" every layer). Statistics: "venc_fps" and
//     "venc_fps_ultra" / "_high" / "_standard".
// Publishing:
//   "RtmpMediaSink": FLV over RTMP through libavformat; setup {"url",
//     "width", "height", "fps", "videoBitrate", "sampleRate", "channels",
//     "audioBitrate", "maxTryCount", "statisticsTickMs", "videoIsH265"}.
//     Connects once it holds the first key frame and the first audio frame,
//     trying maxTryCount times; raises onStarted once publishing,
//     onStartFailed(kMediaErrorIO) when no try connects, onRunningError(
//     kMediaErrorIO) when the connection is lost and maxTryCount tries to
//     connect again fail. Side-information frames go into the next video
//     access unit as one SEI unit each. "videoIsH265" true is refused at
//     start (FLV here carries H.264 only). queryValue: bytes sent.
//     Statistics: "video_bitrate", "audio_bitrate" (kbit/s), "sent_bytes".
//   "YRtcMediaSink": the streaming service's RTC transport, sending side.
//     setup {"streamName", "remoteHost", "remotePort", "remoteUfrag",
//     "remotePwd", "localUfrag", "localPwd", "audioPt", "videoPt",
//     "videoRtxPt", "audioSsrc", "audioCallSsrc", "videoSsrc",
//     "videoRtxSsrc", "channel", "sampleRate", "needNtpCapTime", "newIce";
//     tuning "connect_timeout_ms" (10000), "consent_interval_ms" (1000),
//     "consent_timeout_ms" (6000), "sender_report_ms" (1000)};
//     getLocalAddress after setup. Checks the node as "YRtcMediaSrc" does
//     (the same ICE-lite client); onStarted on the first valid answer,
//     onStartFailed(kMediaErrorIO) when none comes in time; when consent
//     lapses, onSinkEvent (the push ended) then onRunningError(
//     kMediaErrorIO). Sends to the checked address only, from the first key
//     frame on: H.264 (single NAL, STAP-A, FU-A, 1200-byte payloads) on the
//     video SSRC, Opus (type 1) on the audio SSRC and call audio (type 2) on
//     the call-audio SSRC, each with the transport-wide sequence number in
//     header extension 5; sender reports each second; NACKs answered with
//     RFC 4588 retransmissions on the RTX SSRC and payload type. PLI, FIR and
//     a new connection raise onFilterEvent(kYRtcKeyFrameRequestEvent): the
//     chain's owner asks its encoder for a key frame. Side-information
//     frames (type 4) go whole into the next picture as one SEI unit each.
//     queryValue: bytes sent. Statistics: "video_bitrate", "audio_bitrate",
//     "sent_bytes", "send_frames", "nack_requests", "rtx_sent",
//     "key_frame_requests", "rtt".
//   "MYRtcMediaSink" ("YRtcMediaSink" setup): the same transport for a
//     simulcast push. SSRCs "audio_ssrc", "video_ultra_ssrc",
//     "video_ultra_ssrc_rtx", "video_high_ssrc", "video_high_ssrc_rtx",
//     "video_standard_ssrc", "video_standard_ssrc_rtx" (every one given is
//     used, 0 included); no call audio. A video frame goes out on the SSRC of
//     its layer with the rid ("u", "h", "s") in header extension 10; each
//     layer waits for its own key frame, keeps its own history and answers
//     NACKs on its RTX SSRC with the repaired rid in extension 11. A PLI or
//     FIR names a layer: onFilterEvent({"event":"keyFrameRequest","layer":n}),
//     a text the layered encoder's key-frame command takes as it is.

#include <cstdint>

#include "yms_core/yms_core_export.h"

namespace yms_core {

extern YMS_CORE_API const char* const kWebrtcVideoSrc;
extern YMS_CORE_API const char* const kWebrtcAudioSrc;
extern YMS_CORE_API const char* const kMetaDataInteractiveSrc;
extern YMS_CORE_API const char* const kAVSyncMediaFilter;
extern YMS_CORE_API const char* const kAVEncSyncMediaFilter;
extern YMS_CORE_API const char* const kPCMStandardMediaFilter;
extern YMS_CORE_API const char* const kX264EncoderFilter;
extern YMS_CORE_API const char* const kX265EncoderFilter;
extern YMS_CORE_API const char* const kQSVH264EncoderFilter;
extern YMS_CORE_API const char* const kAACEncoderFilter;
extern YMS_CORE_API const char* const kOpusEncoderMediaFilter;
extern YMS_CORE_API const char* const kRtmpMediaSink;
extern YMS_CORE_API const char* const kYRtcMediaSink;
extern YMS_CORE_API const char* const kWebrtcMVideoSrc;
extern YMS_CORE_API const char* const kVideoEncoderFilter;
extern YMS_CORE_API const char* const kMYRtcMediaSink;
constexpr int kSimulcastLayers = 3;
// The filter event text "YRtcMediaSink" raises when the node asks for a key frame.
extern YMS_CORE_API const char* const kYRtcKeyFrameRequestEvent;

// Commands of the video encoders.
constexpr int kCommandKeyFrame = 1;
constexpr int kCommandHighQuality = 2;

}  // namespace yms_core
