extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <string>
#include <vector>

#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_utils.h"
#include "yms_ff_local.h"

namespace yms_core {

namespace {
// The answer that the remux call hands back as JSON text: code 0 for success, a negative number
// naming the step that failed otherwise.
std::string result(int code, const std::string& msg) {
  YmsJsonObject o;
  o["code"] = YmsJsonValue(code);
  o["msg"] = YmsJsonValue(msg);
  return o.toJson();
}
std::string avErr(int e) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(e, buf, sizeof buf);
  return buf;
}
}  // namespace

// Copies the audio and video packets of src into a new container at dst without decoding them.
// Each failing step sets code and err and leaves the do block, so the clean-up below it runs on
// success and failure alike.
std::string ymsRemuxVideo(std::string src, std::string dst) {
  for (char& c : src)
    if (c == '\\') c = '/';
  for (char& c : dst)
    if (c == '\\') c = '/';
  AVFormatContext* in = nullptr;
  AVFormatContext* out = nullptr;
  if (!isLocalFilePath(src)) return result(-1, "open input failed: not a local file path");
  if (!isLocalFilePath(dst)) return result(-6, "open output: not a local file path");
  int ret = openLocalFileForRead(&in, src);
  if (ret < 0) return result(-1, "open input failed: " + avErr(ret));
  std::string err;
  int code = 0;
  std::vector<int> map;
  do {
    if ((ret = avformat_find_stream_info(in, nullptr)) < 0) { code = -2; err = "stream info: " + avErr(ret); break; }
    // No format is named, so FFmpeg picks the container from the ending of dst.
    if ((ret = avformat_alloc_output_context2(&out, nullptr, nullptr, dst.c_str())) < 0 || !out) {
      code = -3; err = "output format: " + avErr(ret); break;
    }
    // Maps input stream index to output index, -1 for streams left out. Video, subtitle, audio
    // gives {0, -1, 1}.
    map.assign(in->nb_streams, -1);
    int next = 0;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
      AVCodecParameters* par = in->streams[i]->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      AVStream* os = avformat_new_stream(out, nullptr);
      if (!os || avcodec_parameters_copy(os->codecpar, par) < 0) { code = -4; err = "stream copy"; break; }
      // The tag belongs to the source container; 0 lets the muxer choose one that its own format
      // accepts.
      os->codecpar->codec_tag = 0;
      map[i] = next++;
    }
    // The break inside the for loop left only that loop.
    if (code) break;
    if (next == 0) { code = -5; err = "no audio or video stream"; break; }
    if (!(out->oformat->flags & AVFMT_NOFILE) && (ret = openLocalFileForWrite(&out->pb, dst)) < 0) {
      code = -6; err = "open output: " + avErr(ret); break;
    }
    if ((ret = avformat_write_header(out, nullptr)) < 0) { code = -7; err = "write header: " + avErr(ret); break; }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(in, pkt) >= 0) {
      int si = pkt->stream_index;
      if (si < 0 || si >= static_cast<int>(map.size()) || map[si] < 0) { av_packet_unref(pkt); continue; }
      AVStream* is = in->streams[si];
      AVStream* os = out->streams[map[si]];
      // The muxer may change a stream's time base while writing the header, so os->time_base is
      // read here and not before.
      av_packet_rescale_ts(pkt, is->time_base, os->time_base);
      pkt->stream_index = map[si];
      pkt->pos = -1;
      // This call takes over the packet's data even when it fails, so no unref follows it.
      if ((ret = av_interleaved_write_frame(out, pkt)) < 0) { code = -8; err = "write: " + avErr(ret); break; }
    }
    av_packet_free(&pkt);
    if (code == 0 && (ret = av_write_trailer(out)) < 0) { code = -9; err = "trailer: " + avErr(ret); }
  } while (false);
  avformat_close_input(&in);
  if (out) {
    // Freeing the context does not close its file, so the file is closed first.
    if (!(out->oformat->flags & AVFMT_NOFILE)) avio_closep(&out->pb);
    avformat_free_context(out);
  }
  if (code) {
    YMS_CORE_LOG(kCoreLogError, "ymsRemuxVideo failed: " + err);
    return result(code, err);
  }
  return result(0, "success");
}

}  // namespace yms_core
