#pragma once

// Elements of a local recording.
//
//   "FFMpegMediaSink" (set up under its own name or "FFmpegMediaSink"):
//     writes a file with libavformat's muxer chosen by the extension (.mp4,
//     .mkv, .flv). setup {"recordFilePath", "width", "height", "fps",
//     "videoBitrate" (kbit/s), "sampleRate", "channels", "audioBitrate"
//     (kbit/s), "audioEncoder" ("opus" | "aac"), "hasAudio", "hasVideo"}.
//     Encoded frames (H.264 Annex B; AAC with its ADTS head, or Opus) are
//     muxed as they come; raw frames (I420, 16-bit PCM) are encoded here,
//     video with x264 at the set size and rate, audio with "audioEncoder".
//     A codec the container cannot hold (Opus in FLV) is refused at setup.
//     The file is opened at start; its head is written once every kind asked
//     for has its first frame (an encoded picture stream begins at a key
//     frame). pause drops frames and the file's time goes on from where it
//     stopped; stop writes the trailer. getCurrentTimeStamp: the file time
//     (ms) written last. Running errors: kMediaErrorIO, kMediaErrorMemory.
//   "FFH264EncoderFilter": libavcodec's libx264 encoder (the sink's own)
//     with the "X264EncoderFilter" keys it has use for ("bitrate", "gop",
//     "fps", "preset", "tune"), at the size of the pictures it is handed;
//     command(_, kCommandKeyFrame, _) asks for a key frame.
//   "H264HwEncoderFilter": the push chain's x264 encoder under that name;
//     there is no hardware encoder here.

#include "yms_core/yms_core_export.h"

namespace yms_core {

extern YMS_CORE_API const char* const kFFMpegMediaSink;
extern YMS_CORE_API const char* const kFFH264EncoderFilter;
extern YMS_CORE_API const char* const kH264HwEncoderFilter;

}  // namespace yms_core
