#pragma once

// Elements that pull, decode and play a stream, and the side-information
// carriage in H.264 they share with the push and RTC elements.
//
// Sources (one element over libavformat under four names):
//   "RtmpMediaSrc" (rtmp, rtmps), "HttpFlvMediaSrc" (FLV over http, https),
//   "FFMpegMediaSrc" (whatever libavformat opens), "FFMpegHevcSrc" (HEVC in
//   MPEG-TS or MP4). Setup {"url", "timeout_ms" (read timeout, 10000),
//   "user_start_time"}. Network URLs are opened with the protocols rtmp,
//   rtmps, http, https, tcp and tls only; a local path (or file: URL) is
//   opened, as a file with nothing else allowed, only with
//   "allow_local_file" true (the caller gave it, not a service). Raises
//   onStarted after the first media packet, onStartFailed(kMediaErrorIO) when
//   the connection or the first read fails, onRunningError(kMediaErrorIO)
//   when the stream is lost. Sends compressed audio (type 1, format 3, ADTS)
//   and video (type 3, format H264/HEVC, Annex B) downstream and through
//   onMediaFrame; side information found in H.264 SEI goes downstream as a
//   side-information frame (type 4, format 31) and is stripped from the
//   video. Statistics: "recv_fps", "media_recv" (bytes per second over the
//   last second), "recv_frames", "recv_bytes".
// Decoders: "FFH264DecoderFilter" (H.264), "FFVideoDecoderFilter" (H.264 and
//   HEVC), setup {"hw_decode": bool, "fail_after_frames": n (test hook: a
//   running error after n decoded frames)}; I420 out. "hw_decode" decodes on
//   VA-API through a DRM render node (YMS_HW_DECODE_DEVICE, else the first
//   /dev/dri/renderD*) and never in software: no node, a device that does
//   not open or a stream it cannot take gives onRunningError(kMediaErrorIO)
//   with no picture. "FFAACDecoderFilter":
//   16-bit interleaved PCM out.
// "ControlSyncFilter": paces decoded audio and video on the audio clock;
//   setup {"audio_min_buffer_ms" (200), "audio_max_buffer_ms" (1000)};
//   muteVideo / muteAudio drop the kind; onBufferingState on underrun.
// "WebrtcAudioSink": resamples to the speaker sink's format; its audio
//   producer (getAudioProducer) is also a SpkAudioProducer for the speaker.
// "VideoRenderSink": I420 frames up through onMediaFrame, first-frame notice,
//   frame details; setup {"user_start_time", "streamName", "hw_decode"}.
// "MetaDataInteractiveSink": splits side-information packets into their
//   messages and raises each as a side-information frame through onMediaFrame.
//
// The player (files, video on demand, HLS):
// "FFMpegPlayerSrc": setup {"url", "startPos" (ms), "pause", "streamName",
//   "m3u8_decode_key" (AES-128 key of an HLS, 32 hex digits, used in memory
//   in place of the key the playlist names), "cacheEnable", "m3u8DirPath"
//   (segments are cached in its "videoCacheDir" folder), "maxCacheFileCount",
//   "cacheTime" (s), "prepareCache", "multiCdn", "deleteOldM3u8" (removes the
//   cache files this source wrote)}. Remote URLs open with http, https, tcp,
//   tls, crypto and hls only; a local path opens as a file; HLS segments only
//   over the playlist's own scheme. Media information through onFilterEvent
//   {"duration", "startTime", "hasVideo", "hasAudio", "colorSpaceIs709",
//   "width", "height"}; onStarted once open; command 0 {"time"} seeks;
//   command 5 {"time"} restarts the cache from there; queryCache gives the
//   cached bytes and ms; the end of the media, once played out, is
//   onRunningError(13000).
// "FFAudioDecoderFilter": the audio decoder of the player (16-bit PCM out).
// "FFControlSyncFilter": plays the player's pictures and sound on one clock;
//   setup {"maxCacheDuration", "streamName", "hls_living_start_time"};
//   pause; command 1 {"speed": 0.5 .. 2.0} (sound kept in pitch); command 3
//   the source's media information; onSeekingComplete after a jump with the
//   first position played; onBufferingState on underrun.
// "PlayerSyncFilter": the sync filter of the RTC pulls (setup as above, also
//   "streamName"); input endpoints 0 (pictures) and 1 (sound) take links made
//   outside the chain.
//
// RTC pull elements (the streaming service's own transport: STUN checks and
// plain RTP on one UDP socket):
// "YRtcMediaSrc": setup {"remoteHost", "remotePort", "remoteUfrag",
//   "remotePwd", "localUfrag", "localPwd", "audioSsrc", "audioCallSsrc",
//   "videoSsrc", "videoRtxSsrc", "streamName"; tuning "connect_timeout_ms"
//   (10000), "consent_interval_ms" (1000), "consent_timeout_ms" (6000)};
//   getLocalAddress after setup. Sends Binding requests (USERNAME
//   "remoteUfrag:localUfrag", MESSAGE-INTEGRITY with the remote password,
//   FINGERPRINT) until one is answered with that integrity, then as consent
//   checks to the answering address only; onStarted on the first valid
//   answer, onStartFailed(kMediaErrorIO) when none comes in time,
//   onRunningError(kMediaErrorIO) when consent lapses. Takes RTP only from
//   the checked address: H.264 (single NAL, STAP-A, FU-A, RTX) as Annex B
//   pictures from a key frame on, NACK for lost packets, PLI while waiting for
//   a key frame, receiver reports each second; Opus packets as sound (type 1)
//   and call sound (type 2, through onMediaFrame only); side information from
//   SEI. pause holds the media; command 4 (definition switch) asks for a key
//   frame. Statistics "vrec_fps", "media_recv", losses, jitter, "rtt".
// "OpusDecoderMediaFilter": Opus (type 1 or 2) to 16-bit PCM at 48000 Hz,
//   setup {"channels": 1 or 2}; lost packets concealed; input endpoint 0 and
//   output endpoint 0 for a link to the sync filter outside the chain.
// "AudioBufferSink": takes nothing (made and stopped by the RTC pull).
//
// NetEq RTC pull elements:
// "NetEqMediaSrc": "YRtcMediaSrc" whose Opus packets (stream and call audio)
//   go into NetEq, one per SSRC (yms_neteq_audio.h), instead of down the
//   chain; setup adds "audio_min_buffer_ms" and "audio_max_buffer_ms" (0:
//   NetEq's own bound). Every 10 ms it sends 480 samples of mono PCM at
//   48000 Hz of the selected SSRC down the chain, concealed when packets are
//   late or lost; setLinkMicMode(1) plays the call audio, 0 the stream audio.
//   Statistics also "neteq_delay_ms", "neteq_target_delay_ms",
//   "neteq_concealed_permille", "neteq_concealed_samples",
//   "neteq_discarded_packets".
// "NetEqAudioMediaFilter": passes NetEq's PCM on; muteAudio passes silence.
// "NetEqSyncFilter": the sync filter (setup under "PlayerSyncFilter") whose
//   clock is the time stamp of the sound NetEq last gave: sound passes at
//   once, pictures wait for it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "yms_core/yms_core_export.h"

namespace yms_core {

class MediaFrame;

extern YMS_CORE_API const char* const kRtmpMediaSrc;
extern YMS_CORE_API const char* const kHttpFlvMediaSrc;
extern YMS_CORE_API const char* const kFFMpegMediaSrc;
extern YMS_CORE_API const char* const kFFMpegHevcSrc;
extern YMS_CORE_API const char* const kFFH264DecoderFilter;
extern YMS_CORE_API const char* const kFFVideoDecoderFilter;
extern YMS_CORE_API const char* const kFFAACDecoderFilter;
extern YMS_CORE_API const char* const kControlSyncFilter;
extern YMS_CORE_API const char* const kWebrtcAudioSink;
extern YMS_CORE_API const char* const kVideoRenderSink;
extern YMS_CORE_API const char* const kMetaDataInteractiveSink;
extern YMS_CORE_API const char* const kFFMpegPlayerSrc;
extern YMS_CORE_API const char* const kFFAudioDecoderFilter;
extern YMS_CORE_API const char* const kFFControlSyncFilter;
// Running error of the player source at the end of the media.
constexpr int32_t kMediaErrorEndOfMedia = 13000;
extern YMS_CORE_API const char* const kPlayerSyncFilter;
extern YMS_CORE_API const char* const kYRtcMediaSrc;
extern YMS_CORE_API const char* const kOpusDecoderMediaFilter;
extern YMS_CORE_API const char* const kAudioBufferSink;
extern YMS_CORE_API const char* const kNetEqMediaSrc;
extern YMS_CORE_API const char* const kNetEqAudioMediaFilter;

// Prepends a side-information SEI unit holding `packet` to a length-prefixed
// (4-byte lengths) H.264 access unit.
YMS_CORE_API std::vector<uint8_t> insertSideInfoSei(const uint8_t* au, size_t auLen, const uint8_t* packet,
                                                    size_t packetLen);

// Walks a length-prefixed H.264 access unit (lengths of lengthSize bytes),
// moves the data of every side-information SEI unit into `packets` and
// copies the other units to `video` unchanged. False when a length runs past
// the access unit (what was read before is kept).
YMS_CORE_API bool extractSideInfoSei(const uint8_t* au, size_t auLen, int lengthSize, std::vector<uint8_t>* video,
                                     std::vector<std::vector<uint8_t>>* packets);

// Splits a side-information packet (12-byte head: type, id, length; then
// messages of a 16-bit length and their bytes, host byte order) into one
// side-information frame per message, each with the packet's type and id
// (a ping stays a ping). Reads never pass `len` nor the head's
// length; a message cut short ends the walk. Returns the frames made.
YMS_CORE_API std::vector<std::shared_ptr<MediaFrame>> splitMediaInfoPacket(const uint8_t* packet, size_t len);

// Test hook: every video decoder set up with "hw_decode" (and without its own
// "fail_after_frames") raises its running error after that many pictures, as
// a failing hardware decoder would. 0 turns it off.
YMS_CORE_API void setHardwareDecoderFaultForTests(int afterFrames);
// One media entry of an HLS playlist: as written, resolved against the
// playlist's URL, and its length (from #EXTINF).
struct HlsPlaylistEntry {
  std::string uri;
  std::string url;
  int64_t ms = 0;
};
// Reads an HLS playlist: its media entries in order; a master playlist gives
// none and its first variant's resolved URL in *variant (when given).
YMS_CORE_API std::vector<HlsPlaylistEntry> parseHlsPlaylist(const std::string& text, const std::string& playlistUrl,
                                                            std::string* variant);

// The URL without its query string and fragment, and without the stream key
// of an rtmp(s) address, for logs.
YMS_CORE_API std::string urlForLog(const std::string& url);

}  // namespace yms_core
