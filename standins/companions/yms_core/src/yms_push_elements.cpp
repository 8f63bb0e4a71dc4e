// The capture, alignment and encoding elements of a push chain.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <x264.h>
}

#include <libyuv/scale.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_push_elements.h"
#include "yms_core/yms_record_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_ff_encoder.h"
#include "yms_pull_setup.h"
#include "yms_push_internal.h"

namespace yms_core {

// These strings serve as registration names in registerPushElements, and several also as the key
// of an element's section in the setup JSON. Section keys do not follow the registration name in
// every case: both video sources read the "WebrtcVideoSrc" section, and the video encoders all
// read "X264EncoderFilter".
const char* const kWebrtcVideoSrc = "WebrtcVideoSrc";
const char* const kWebrtcAudioSrc = "WebrtcAudioSrc";
const char* const kMetaDataInteractiveSrc = "MetaDataInteractiveSrc";
const char* const kAVSyncMediaFilter = "AVSyncMediaFilter";
const char* const kAVEncSyncMediaFilter = "AVEncSyncMediaFilter";
const char* const kPCMStandardMediaFilter = "PCMStandardMediaFilter";
const char* const kX264EncoderFilter = "X264EncoderFilter";
const char* const kWebrtcMVideoSrc = "WebrtcMVideoSrc";
const char* const kVideoEncoderFilter = "VideoEncoderFilter";
const char* const kX265EncoderFilter = "X265EncoderFilter";
const char* const kQSVH264EncoderFilter = "QSVH264EncoderFilter";
const char* const kAACEncoderFilter = "AACEncoderFilter";
const char* const kOpusEncoderMediaFilter = "OpusEncoderMediaFilter";

const char* const kFFH264EncoderFilter = "FFH264EncoderFilter";
const char* const kH264HwEncoderFilter = "H264HwEncoderFilter";

// Defined elsewhere; registerPushElements calls both, so one call registers the sinks along with
// the elements of this file.
void registerRtmpSink();
void registerFileSink();

// ---- PCM conversion ---------------------------------------------------------------

PcmConverter::~PcmConverter() { swr_free(&_swr); }

// Input and output are interleaved 16-bit samples. The resampler is kept between calls because it
// carries filter history from one block to the next, so one converter must serve one stream. A
// true result can still come with an empty `out` when the resampler holds the samples back.
bool PcmConverter::convert(const MediaFrame& in, int outRate, int outChannels, std::vector<uint8_t>* out) {
  const int inRate = in.sample_rate, inCh = in.channels;
  if (inRate <= 0 || inCh <= 0 || outRate <= 0 || outChannels <= 0) return false;
  // Samples per channel, rounded down: 3842 bytes of stereo give 3842 / 2 / 2 = 960, and the
  // trailing 2 bytes are left out.
  const int inSamples = static_cast<int>(in.size / 2 / static_cast<size_t>(inCh));
  // With equal formats the samples are copied and the resampler is neither made nor fed.
  if (inRate == outRate && inCh == outChannels) {
    out->assign(in.data(), in.data() + static_cast<size_t>(inSamples) * 2 * static_cast<size_t>(inCh));
    return true;
  }
  // A change in any of the four values makes the old context useless, since rates and layouts are
  // fixed when it is set up.
  if (!_swr || inRate != _inRate || inCh != _inCh || outRate != _outRate || outChannels != _outCh) {
    // swr_free also nulls the pointer, so a failed rebuild leaves no context behind and the next
    // call tries again.
    swr_free(&_swr);
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, inCh);
    av_channel_layout_default(&outLayout, outChannels);
    if (swr_alloc_set_opts2(&_swr, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout, AV_SAMPLE_FMT_S16, inRate, 0,
                            nullptr) < 0 ||
        swr_init(_swr) < 0) {
      swr_free(&_swr);
      return false;
    }
    // Remembered only once the context works; the comparison above relies on these describing the
    // live context.
    _inRate = inRate;
    _inCh = inCh;
    _outRate = outRate;
    _outCh = outChannels;
  }
  // An upper bound that includes samples still buffered in the resampler, plus some headroom. The
  // buffer is cut to the real count after the conversion.
  const int cap = swr_get_out_samples(_swr, inSamples) + 16;
  out->resize(static_cast<size_t>(cap) * 2 * static_cast<size_t>(outChannels));
  uint8_t* dst = out->data();
  const uint8_t* src = in.data();
  // `n` counts samples per channel, not bytes, hence the factor 2 * outChannels in the resize
  // below.
  int n = swr_convert(_swr, &dst, cap, &src, inSamples);
  if (n < 0) return false;
  out->resize(static_cast<size_t>(n) * 2 * static_cast<size_t>(outChannels));
  return true;
}

// The bytes are copied into the new frame, so the caller may reuse or free its buffer at once;
// PCMStandardMediaFilter does so with its pending block. `ts` is in milliseconds and belongs to
// the first sample.
std::shared_ptr<MediaFrame> makePcmFrame(const uint8_t* data, size_t bytes, int rate, int channels, int64_t ts) {
  auto f = lendMediaFrame(bytes);
  // An empty block may come with a null pointer, which memcpy must not be given.
  if (bytes) std::memcpy(f->data(), data, bytes);
  f->media_type = MEDIA_TYPE_AUDIO;
  f->sub_type = MEDIA_SUB_TYPE_PCM;
  f->sample_rate = rate;
  f->channels = channels;
  f->timestamp = ts;
  return f;
}

namespace {

// Callers read the keys of the returned object with their present value as default, so a setup
// needs to name only what it changes.
YmsJsonObject sectionOf(const std::string& json, const char* key) {
  YmsJsonObject o;
  pullSetupSection(json, {key}, &o);
  return o;
}

// "isRecord" and "needEncode" of a source feeding a local recording.
void readRecordMode(YmsJsonObject o, std::atomic<bool>* record, std::atomic<bool>* needEncode) {
  *record = o["isRecord"].toBool(record->load());
  *needEncode = o["needEncode"].toBool(needEncode->load());
}

// Whether a record source passes a frame. A source asked to encode takes raw
// frames only. Otherwise it keeps to one form, the first it is handed: a
// pulled stream hands the encoded frame before the picture or sound decoded
// from it, so it records its own encoded stream; capture sources hand raw
// frames only, which the file sink encodes. form: 0 not yet known, 1 raw, 2 encoded.
bool recordForm(bool raw, bool needEncode, std::atomic<int>* form) {
  // Here the form is left undecided, because the answer does not depend on what came first.
  if (needEncode) return raw;
  int expected = 0;
  // Succeeds only while the form is still 0, so the first frame decides and later ones just
  // compare. Example: an encoded frame sets 2; the picture decoded from it asks with 1, finds 2
  // and is refused. Being atomic, this works for callers that hold no lock.
  form->compare_exchange_strong(expected, raw ? 1 : 2);
  return form->load() == (raw ? 1 : 2);
}

// Frames per second over the last second.
class RateWindow {
 public:
  // Times are in milliseconds. Trimming here too keeps the queue to about a second of entries even
  // when nobody reads the figures.
  void add(int64_t now, int64_t bytes) {
    std::lock_guard<std::mutex> lock(_mu);
    trim(now);
    _items.emplace_back(now, bytes);
  }
  // Trimming before counting lets the figures fall to zero once a stream stops. Example: entries
  // at 0, 500 and 999 read at 1000 give a count of 2, as the entry at 0 is exactly 1000 ms old and
  // drops out.
  void read(int64_t now, int64_t* count, int64_t* bytes) {
    std::lock_guard<std::mutex> lock(_mu);
    trim(now);
    *count = static_cast<int64_t>(_items.size());
    *bytes = 0;
    for (auto& i : _items) *bytes += i.second;
  }

 private:
  // The caller must hold _mu. Entries are expected in time order: the loop stops at the first one
  // young enough.
  void trim(int64_t now) {
    while (!_items.empty() && now - _items.front().first >= 1000) _items.pop_front();
  }
  std::mutex _mu;
  // Pairs of arrival time in milliseconds and size in bytes, oldest in front.
  std::deque<std::pair<int64_t, int64_t>> _items;
};

// ---- video capture -----------------------------------------------------------------
class WebrtcVideoSrc : public MediaObjBase {
 public:
  // layered: every picture also leaves at half and quarter size, the three
  // tagged with their simulcast layer (0 full, 1 half, 2 quarter).
  explicit WebrtcVideoSrc(const char* name = kWebrtcVideoSrc, bool layered = false)
      : MediaObjBase(MEDIA_OBJ_SRC, name), _consumer(this), _layered(layered) {}

  // Size and rate are checked as locals and stored together under the lock, so a refused setup
  // keeps the old ones and onFrame never sees a width without its height.
  bool setup(const std::string& json) override {
    YmsJsonObject o = sectionOf(json, kWebrtcVideoSrc);
    readRecordMode(o, &_record, &_needEncode);
    int w = o["width"].toInt(_width), h = o["height"].toInt(_height), fps = o["fps"].toInt(_fps);
    // 0 x 0 keeps the size of the pictures that come in (a preview's source).
    const bool keepSize = w == 0 && h == 0;
    // Zero is accepted only for both sides at once. Sizes must be even because the output's chroma
    // planes are w / 2 by h / 2. The limit of 1000 fps keeps the interval 1000 / fps in onFrame at
    // 1 ms or more.
    if ((!keepSize && (w <= 0 || h <= 0)) || w < 0 || h < 0 || (w & 1) || (h & 1) || fps <= 0 || fps > 1000) {
      YMS_CORE_LOG(kCoreLogError, "WebrtcVideoSrc: bad setup " + json);
      return false;
    }
    std::lock_guard<std::mutex> lock(_mu);
    _width = w;
    _height = h;
    _fps = fps;
    return true;
  }
  // A new run settles its recording form afresh and has no pacing slot yet, so its first picture
  // passes at once.
  bool start() override {
    std::lock_guard<std::mutex> lock(_mu);
    _running = true;
    _recordForm = 0;
    _nextDue = 0;
    return true;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(_mu);
    _running = false;
  }
  // Tested at the head of onFrame, without the lock. The pacing slot is not touched: after a long
  // pause it lies far in the past and onFrame starts a new schedule from the present.
  void pause(bool on) override { _paused = on; }
  // The consumer is a member of this source, so the pointer is good only as long as the source
  // lives.
  VideoConsumer* getVideoConsumer() override { return &_consumer; }
  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override { onFrame(frame); }
  // Counts pictures that passed the pacing, one per picture even when it leaves in three layers.
  // Recorded frames return earlier in onFrame and are not counted.
  void fillQosStat(MediaQosStat& stat) override {
    int64_t n = 0, b = 0;
    _rate.read(getTimestampMs(), &n, &b);
    stat.add("vcap_fps", n);
  }

 private:
  // Hands pictures from outside to the owner's onFrame, the same path inputFrame takes. The owner
  // contains this object, so the plain pointer cannot outlive it.
  class Consumer : public VideoConsumer {
   public:
    explicit Consumer(WebrtcVideoSrc* owner) : _owner(owner) {}
    void onVideoFrame(const std::shared_ptr<MediaFrame>& frame) override { _owner->onFrame(frame); }

   private:
    WebrtcVideoSrc* _owner;
  };

  // Two separate paths: a recording passes frames on at their own size and pace, while live use
  // paces, scales, mutes and optionally layers them. Delivery happens outside _mu in both, so a
  // slow element downstream does not block setup or stop.
  void onFrame(const std::shared_ptr<MediaFrame>& in) {
    if (!in || in->media_type != MEDIA_TYPE_VIDEO || _paused) return;
    if (_record) {
      // A recording takes exactly one form: raw pictures to encode, or the encoded stream.
      const bool raw = in->sub_type == MEDIA_SUB_TYPE_I420;
      // The form is settled even by a frame that comes before start(); start() clears it again.
      if (!recordForm(raw, _needEncode.load(), &_recordForm) || !_running.load()) return;
      if (!raw) {
        // The encoded stream keeps its own time stamps; raw pictures below are stamped with the
        // clock.
        deliver(in);
        return;
      }
      if (in->width <= 0 || in->height <= 0) return;
      // The new stamp goes on a frame object made here, because the incoming one may be held by
      // others.
      auto out = std::make_shared<MediaFrame>(*in);
      out->timestamp = getTimestampMs();
      out->detail.reset();
      deliver(out);
      return;
    }
    if (in->sub_type != MEDIA_SUB_TYPE_I420) return;
    if (in->width <= 0 || in->height <= 0) return;
    // Read once and used for both decisions below. If the second one read it again, a mute
    // arriving in between could make blacken() write into the incoming frame's bytes, which
    // shown() shares.
    const bool muted = _consumer._mute;
    std::shared_ptr<MediaFrame> out;
    {
      std::lock_guard<std::mutex> lock(_mu);
      if (!_running) return;
      const int64_t now = getTimestampMs();
      // Whole milliseconds: 20 fps gives 50, 30 fps gives 33.
      const int64_t interval = 1000 / _fps;
      // Pace to the set rate: a frame earlier than half an interval before its slot waits out.
      if (_nextDue != 0 && now + interval / 2 < _nextDue) return;
      // The slot advances from the last slot, not from the arrival, so jitter does not lower the
      // rate. At 20 fps a first picture at 1000 sets 1050; one at 1020 is dropped (1045 < 1050);
      // one at 1030 passes (1055) and sets 1100. One at 1200 is more than an interval late, so the
      // schedule restarts at 1250 instead of letting a burst catch up.
      _nextDue = (_nextDue == 0 || now - _nextDue > interval) ? now + interval : _nextDue + interval;
      // 0 x 0 keeps the incoming size, cut to even.
      const int w = _width != 0 ? _width : in->width & ~1, h = _width != 0 ? _height : in->height & ~1;
      // Sharing the incoming bytes needs all of this: not muted, already at the wanted size, and
      // packed. Otherwise scaled() makes a packed picture in a buffer of its own, also when the
      // size stays the same. Both return null if the incoming bytes are too few for the planes.
      out = !muted && w == in->width && h == in->height && packed(*in) ? shown(in) : scaled(*in, w, h);
      if (!out) return;
      out->timestamp = now;
    }
    // A muted picture came from scaled(), so this writes into our own buffer. Black pictures keep
    // flowing at the set rate, and the encoder downstream keeps running.
    if (muted) blacken(*out);
    _rate.add(getTimestampMs(), 1);
    if (!_layered) {
      deliver(out);
      return;
    }
    // Smaller layers are made from the finished picture, so pacing, size and muting carry over. A
    // 640 x 480 picture gives 320 x 240 and 160 x 120.
    std::vector<std::shared_ptr<MediaFrame>> layers{out};
    for (int i = 1; i < kSimulcastLayers; ++i) {
      const int w = (out->width >> i) & ~1, h = (out->height >> i) & ~1;
      // Below 2 pixels the chroma planes would be empty. Later layers are smaller still, so the
      // loop ends instead of skipping one.
      if (w < 2 || h < 2) break;
      auto f = scaled(*out, w, h);
      if (!f) break;
      // The layers of one picture share its stamp, so they can be matched by time further on.
      f->timestamp = out->timestamp;
      f->layer = i;
      layers.push_back(f);
    }
    // The frame object was made by shown() or scaled(), so tagging it leaves the incoming frame
    // untouched.
    out->layer = 0;
    for (auto& f : layers) deliver(f);
  }

  // Luma 16 and chroma 128 are black in limited-range video; zeros in all planes would show as
  // green. Expects a packed frame, since the luma plane is taken to be exactly width * height
  // bytes.
  static void blacken(MediaFrame& f) {
    const size_t y = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
    std::memset(f.data(), 16, y);
    std::memset(f.data() + y, 128, f.size - y);
  }

  // Bytes an I420 frame's planes span at its strides.
  static size_t planeBytes(const MediaFrame& in, int strides[3]) {
    // Fills `strides` as well: a stride of 0 means rows without padding, with chroma width rounded
    // up (5 pixels wide gives 3). For 640 x 480 without padding the result is 640 * 480 + (320 +
    // 320) * 240 = 460800.
    const int iw = in.width, ih = in.height;
    strides[0] = in.strides[0] ? in.strides[0] : iw;
    strides[1] = in.strides[1] ? in.strides[1] : (iw + 1) / 2;
    strides[2] = in.strides[2] ? in.strides[2] : (iw + 1) / 2;
    // A row shorter than the picture is wide cannot be read. SIZE_MAX makes the callers'
    // comparison with readable() fail, so they need no separate error check.
    if (strides[0] < iw || strides[1] < (iw + 1) / 2 || strides[2] < (iw + 1) / 2) return SIZE_MAX;
    return static_cast<size_t>(strides[0]) * static_cast<size_t>(ih) +
           static_cast<size_t>(strides[1] + strides[2]) * static_cast<size_t>((ih + 1) / 2);
  }

  // Rows exactly as long as the picture is wide, planes one after another.
  static bool packed(const MediaFrame& in) {
    // A stride of 0 and one equal to the row width describe the same layout, so either is accepted
    // for each plane.
    const int cw = (in.width + 1) / 2;
    return (in.strides[0] == 0 || in.strides[0] == in.width) && (in.strides[1] == 0 || in.strides[1] == cw) &&
           (in.strides[2] == 0 || in.strides[2] == cw);
  }

  // A packed picture already at the size wanted goes on as it is: a frame of
  // its own (time, timing record) over the incoming frame's bytes. The
  // frames that come in are never written to once delivered (every source
  // fills a new one for each picture), and a muted picture is copied.
  static std::shared_ptr<MediaFrame> shown(const std::shared_ptr<MediaFrame>& in) {
    int strides[3];
    // The planes are checked against the bytes really there before anything downstream relies on
    // the width and height.
    if (in->readable() < planeBytes(*in, strides)) return nullptr;
    auto out = std::make_shared<MediaFrame>();
    out->media_type = MEDIA_TYPE_VIDEO;
    out->sub_type = MEDIA_SUB_TYPE_I420;
    out->width = in->width;
    out->height = in->height;
    out->bt709 = in->bt709;
    for (int i = 0; i < 3; ++i) out->strides[i] = in->strides[i];
    out->size = in->size;
    out->share(in);
    return out;
  }

  // Also serves as a plain copy that removes row padding when the size does not change. `w` and
  // `h` must be even: the output chroma planes are laid out with w / 2 and a quarter of the luma
  // size.
  static std::shared_ptr<MediaFrame> scaled(const MediaFrame& in, int w, int h) {
    const int iw = in.width, ih = in.height;
    int strides[3];
    if (in.readable() < planeBytes(in, strides)) return nullptr;
    const int sy = strides[0], su = strides[1], sv = strides[2];
    const size_t ySize = static_cast<size_t>(w) * static_cast<size_t>(h);
    // One luma plane and two chroma planes of a quarter each: 640 x 480 takes 307200 + 2 * 76800 =
    // 460800 bytes.
    auto out = lendMediaFrame(ySize * 3 / 2);
    out->media_type = MEDIA_TYPE_VIDEO;
    out->sub_type = MEDIA_SUB_TYPE_I420;
    out->width = w;
    out->height = h;
    out->bt709 = in.bt709;
    const uint8_t* y = in.data();
    // Input planes are located by their strides, with chroma rows rounded up, so pictures of odd
    // height are read correctly.
    const uint8_t* u = y + static_cast<size_t>(sy) * static_cast<size_t>(ih);
    const uint8_t* v = u + static_cast<size_t>(su) * static_cast<size_t>((ih + 1) / 2);
    uint8_t* oy = out->data();
    uint8_t* ou = oy + ySize;
    uint8_t* ov = ou + ySize / 4;
    // The box filter averages the source pixels each output pixel covers, which keeps fine detail
    // from flickering when shrinking to half or quarter size.
    libyuv::I420Scale(y, sy, u, su, v, sv, iw, ih, oy, w, ou, w / 2, ov, w / 2, w, h, libyuv::kFilterBox);
    return out;
  }

  Consumer _consumer;
  // Guards the size, the rate and the pacing slot. The flags below are atomic because onFrame
  // tests some of them before it takes the lock.
  std::mutex _mu;
  int _width = 640, _height = 480, _fps = 20;
  std::atomic<bool> _running{false};
  std::atomic<bool> _record{false}, _needEncode{false};
  std::atomic<int> _recordForm{0};
  std::atomic<bool> _paused{false};
  const bool _layered;
  // Clock time in milliseconds at which the next picture is due; 0 means no picture has passed
  // since start().
  int64_t _nextDue = 0;
  RateWindow _rate;
};

// ---- audio capture -----------------------------------------------------------------
class WebrtcAudioSrc : public MediaObjBase {
 public:
  WebrtcAudioSrc() : MediaObjBase(MEDIA_OBJ_SRC, kWebrtcAudioSrc), _consumer(this) {}

  // Rate and channels are stored together under the lock, and only when both are in range, so
  // onFrame converts to one consistent format.
  bool setup(const std::string& json) override {
    YmsJsonObject o = sectionOf(json, kWebrtcAudioSrc);
    readRecordMode(o, &_record, &_needEncode);
    int rate = o["sampleRate"].toInt(_rate), ch = o["channel"].toInt(_channels);
    if (rate < 8000 || rate > 96000 || ch < 1 || ch > 2) {
      YMS_CORE_LOG(kCoreLogError, "WebrtcAudioSrc: bad setup " + json);
      return false;
    }
    std::lock_guard<std::mutex> lock(_mu);
    _rate = rate;
    _channels = ch;
    // The consumer's getters read these copies without _mu, so a source can ask for the format
    // while onFrame holds the lock.
    _rateAtomic = rate;  // what the consumer answers a source asking for its format
    _channelsAtomic = ch;
    _streamName = o["streamName"].toString(_streamName);
    return true;
  }
  // Clearing _nextTs makes the first frame of a run take its stamp from the clock instead of
  // continuing the previous run.
  bool start() override {
    std::lock_guard<std::mutex> lock(_mu);
    _running = true;
    _recordForm = 0;
    _nextTs = 0;
    return true;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(_mu);
    _running = false;
  }
  void pause(bool on) override { _paused = on; }
  AudioConsumer* getAudioConsumer() override { return &_consumer; }
  // Frames from a chain and frames from the consumer take the same path.
  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override { onFrame(frame); }

 private:
  class Consumer : public AudioConsumer {
   public:
    explicit Consumer(WebrtcAudioSrc* owner) : _owner(owner) {}
    int channels() const override { return _owner->_channelsAtomic.load(); }
    int sampleRate() const override { return _owner->_rateAtomic.load(); }
    void onAudioFrame(const std::shared_ptr<MediaFrame>& frame) override { _owner->onFrame(frame); }

   private:
    WebrtcAudioSrc* _owner;
  };

  // Unlike pictures, raw sound for a recording goes through the same conversion and stamping as
  // live sound; only encoded frames are passed on as they are.
  void onFrame(const std::shared_ptr<MediaFrame>& in) {
    if (!in || in->media_type != MEDIA_TYPE_AUDIO || _paused) return;
    if (_record) {
      const bool raw = in->sub_type == MEDIA_SUB_TYPE_PCM;
      if (!recordForm(raw, _needEncode.load(), &_recordForm)) return;
      if (!raw) {
        if (_running.load()) deliver(in);
        return;
      }
    }
    if (in->sub_type != MEDIA_SUB_TYPE_PCM) return;
    std::shared_ptr<MediaFrame> out;
    {
      std::lock_guard<std::mutex> lock(_mu);
      if (!_running) return;
      std::vector<uint8_t> pcm;
      // An empty result is no error: the resampler may keep a short block back, and its samples
      // come out with a later one.
      if (!_conv.convert(*in, _rate, _channels, &pcm) || pcm.empty()) return;
      // Muting sends silence instead of dropping frames, so the stamps and the encoder's input go
      // on without a gap.
      if (_consumer._mute) std::fill(pcm.begin(), pcm.end(), 0);
      const int64_t samples = static_cast<int64_t>(pcm.size() / 2 / static_cast<size_t>(_channels));
      // For 960 samples at 48000 Hz this is 20 ms. It is taken off the clock below because the
      // samples have already been captured: the stamp names the first of them, not the last.
      const int64_t durMs = samples * 1000 / _rate;
      // Stamps follow the sample count; they snap back to the clock when capture drifts.
      const int64_t now = getTimestampMs() - durMs;
      // Counting samples keeps the spacing even although callbacks arrive with jitter. A
      // difference above 200 ms in either direction starts a new count; the carry belongs to the
      // old one and is dropped with it.
      if (_nextTs == 0 || std::llabs(now - _nextTs) > 200) {
        _nextTs = now;
        _sampleCarry = 0;
      }
      out = makePcmFrame(pcm.data(), pcm.size(), _rate, _channels, _nextTs);
      // Keeps the fraction of a millisecond that whole stamps cannot hold. With 1024 samples at
      // 44100 Hz each step is 1024000 / 44100 = 23 with 9700 left over; the remainders add up, and
      // the fifth step becomes 24. Without the carry the stamps would fall behind the sound.
      _sampleCarry += samples * 1000;
      _nextTs += _sampleCarry / _rate;
      _sampleCarry %= _rate;
    }
    deliver(out);
  }

  Consumer _consumer;
  std::mutex _mu;
  int _rate = 48000, _channels = 1;
  // Copies of _rate and _channels for reading without the lock; setup writes both pairs.
  std::atomic<int> _rateAtomic{48000}, _channelsAtomic{1};
  std::string _streamName;
  std::atomic<bool> _running{false};
  std::atomic<bool> _record{false}, _needEncode{false};
  std::atomic<int> _recordForm{0};
  std::atomic<bool> _paused{false};
  PcmConverter _conv;
  // Stamp in milliseconds for the next frame; 0 means take it from the clock.
  int64_t _nextTs = 0;
  // Remainder of samples * 1000 divided by the rate, so it stays below _rate between frames.
  int64_t _sampleCarry = 0;
};

// ---- side information in -----------------------------------------------------------
class MetaDataInteractiveSrc : public MediaObjBase {
 public:
  MetaDataInteractiveSrc() : MediaObjBase(MEDIA_OBJ_SRC, kMetaDataInteractiveSrc), _handle(this) {}
  bool setup(const std::string&) override { return true; }
  bool start() override {
    _running = true;
    return true;
  }
  void stop() override { _running = false; }
  IMediaInteractive* getMediaInteractive() override { return &_handle; }
  // Same path as the interactive handle, but a refusal is not reported here.
  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override { send(frame); }

 private:
  // Gives callers outside the chain a way in that tells them whether the frame was taken. It is a
  // member of the source and must not be used after it.
  class Handle : public IMediaInteractive {
   public:
    explicit Handle(MetaDataInteractiveSrc* owner) : _owner(owner) {}
    bool inputFrame(const std::shared_ptr<MediaFrame>& frame) override { return _owner->send(frame); }

   private:
    MetaDataInteractiveSrc* _owner;
  };

  // False for a null frame, for anything but data, and while stopped. True means the frame was
  // handed downstream, not that an element there made use of it.
  bool send(const std::shared_ptr<MediaFrame>& frame) {
    if (!frame || frame->media_type != MEDIA_TYPE_DATA || !_running) return false;
    deliver(frame);
    return true;
  }

  Handle _handle;
  std::atomic<bool> _running{false};
};

// ---- raw A/V alignment ------------------------------------------------------------------
class AVSyncMediaFilter : public MediaObjBase {
 public:
  AVSyncMediaFilter() : MediaObjBase(MEDIA_OBJ_FILTER, kAVSyncMediaFilter) {}
  bool setup(const std::string&) override { return true; }
  // The lowest possible value lets a new run begin at any stamp, even one below the end of the
  // previous run.
  bool start() override {
    std::lock_guard<std::mutex> lock(_mu);
    _lastAudio = INT64_MIN;
    _lastVideo = INT64_MIN;
    return true;
  }
  void stop() override {}
  void muteVideo(bool on) override { _videoMuted = on; }
  void muteAudio(bool on) override { _audioMuted = on; }
  // Nothing is queued or reordered: a frame passes at once or is dropped, judged only against the
  // last one of its own kind. Frames other than audio and video do not pass.
  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (!frame) return;
    {
      std::lock_guard<std::mutex> lock(_mu);
      if (frame->media_type == MEDIA_TYPE_VIDEO) {
        // Video stamps must rise strictly, while audio may repeat one: after 40, another picture
        // at 40 is dropped but another audio frame at 40 passes. Muted frames do not move the
        // mark.
        if (_videoMuted || frame->timestamp <= _lastVideo) return;
        _lastVideo = frame->timestamp;
      } else if (frame->media_type == MEDIA_TYPE_AUDIO) {
        if (_audioMuted || frame->timestamp < _lastAudio) return;
        _lastAudio = frame->timestamp;
      } else {
        return;
      }
    }
    deliver(frame);
  }

 private:
  std::mutex _mu;
  std::atomic<bool> _videoMuted{false}, _audioMuted{false};
  int64_t _lastAudio = INT64_MIN, _lastVideo = INT64_MIN;
};

// ---- PCM standardisation --------------------------------------------------------------
class PCMStandardMediaFilter : public MediaObjBase {
 public:
  PCMStandardMediaFilter() : MediaObjBase(MEDIA_OBJ_FILTER, kPCMStandardMediaFilter) {}
  // A rate or channel count of 0 means "as the input has it", which is also the default; only the
  // block length must be positive.
  bool setup(const std::string& json) override {
    YmsJsonObject o = sectionOf(json, kPCMStandardMediaFilter);
    int rate = o["sampleRate"].toInt(_rate), ch = o["channels"].toInt(_channels), ms = o["outMs"].toInt(_outMs);
    if (rate < 0 || ch < 0 || ch > 2 || ms <= 0 || ms > 1000) return false;
    std::lock_guard<std::mutex> lock(_mu);
    _rate = rate;
    _channels = ch;
    _outMs = ms;
    return true;
  }
  // Leftover samples belong to the previous run and would carry its time into the new one.
  bool start() override {
    std::lock_guard<std::mutex> lock(_mu);
    _pending.clear();
    _pendingTs = 0;
    return true;
  }
  void stop() override {}
  // Cuts incoming sound of any block size into blocks of exactly _outMs. What does not fill a
  // block waits in _pending for the next input.
  void inputFrame(const std::shared_ptr<MediaFrame>& in) override {
    if (!in || in->media_type != MEDIA_TYPE_AUDIO || in->sub_type != MEDIA_SUB_TYPE_PCM) return;
    std::vector<std::shared_ptr<MediaFrame>> out;
    {
      std::lock_guard<std::mutex> lock(_mu);
      const int rate = _rate ? _rate : in->sample_rate;
      const int ch = _channels ? _channels : in->channels;
      std::vector<uint8_t> pcm;
      if (!_conv.convert(*in, rate, ch, &pcm)) return;
      // The waiting bytes are in the old format and cannot be joined with the new ones, so they
      // are dropped. This must come before the insert below, as `pcm` is already in the new
      // format.
      if (rate != _curRate || ch != _curCh) {
        _pending.clear();
        _curRate = rate;
        _curCh = ch;
      }
      // The input's stamp is taken only when nothing is waiting; otherwise the first waiting
      // sample came earlier, and its time is already in _pendingTs. With 20 ms blocks, two 10 ms
      // inputs stamped 100 and 110 leave as one block stamped 100.
      if (_pending.empty()) _pendingTs = in->timestamp;
      _pending.insert(_pending.end(), pcm.begin(), pcm.end());
      // Samples per channel first, then bytes, so a block never splits a sample: 48000 * 20 / 1000
      // = 960 samples, or 1920 bytes in mono and 3840 in stereo.
      const size_t block = static_cast<size_t>(rate) * static_cast<size_t>(_outMs) / 1000 * 2 * static_cast<size_t>(ch);
      size_t pos = 0;
      // The test for zero matters: a very low rate with a short block, such as 500 Hz and 1 ms,
      // rounds down to no bytes, and the loop would never end.
      while (block > 0 && _pending.size() - pos >= block) {
        out.push_back(makePcmFrame(_pending.data() + pos, block, rate, ch, _pendingTs));
        _pendingTs += _outMs;
        pos += block;
      }
      // Used bytes are removed once after the loop; erasing per block would move the rest of the
      // buffer every time.
      _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    // The blocks hold their own copies, so they can leave after the lock is released.
    for (auto& f : out) deliver(f);
  }

 private:
  std::mutex _mu;
  int _rate = 0, _channels = 0, _outMs = 20;
  int _curRate = 0, _curCh = 0;
  PcmConverter _conv;
  // Converted samples in _curRate and _curCh that do not yet fill a block.
  std::vector<uint8_t> _pending;
  // Stamp in milliseconds of the first sample in _pending.
  int64_t _pendingTs = 0;
};

// ---- encoded A/V interleaving -----------------------------------------------------------
class AVEncSyncMediaFilter : public MediaObjBase {
 public:
  AVEncSyncMediaFilter() : MediaObjBase(MEDIA_OBJ_FILTER, kAVEncSyncMediaFilter) {}
  // Accepts a bare number of seconds, such as 2, or an object with "maxQueueFrameTime". Zero and
  // negative values become one second.
  bool setup(const std::string& json) override {
    YmsJsonValue v;
    if (!v.fromJson(json)) return false;
    int seconds = v.isNumber() ? v.toInt(1) : v.toObject()["maxQueueFrameTime"].toInt(_maxSeconds);
    if (seconds <= 0) seconds = 1;
    _maxSeconds = seconds;
    return true;
  }
  bool start() override {
    std::lock_guard<std::mutex> lock(_mu);
    _audio.clear();
    _video.clear();
    return true;
  }
  // Frames still waiting for their counterpart are discarded, not sent.
  void stop() override {
    std::lock_guard<std::mutex> lock(_mu);
    _audio.clear();
    _video.clear();
  }
  // Merges two streams by time. A frame leaves once the other queue can show that nothing earlier
  // is waiting there, or once it has waited too long. std::mutex is not recursive, so an element
  // reached through deliver() must not call back into this one on the same thread.
  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (!frame) return;
    // Delivery stays under the lock so the two encoders' frames leave in one order.
    std::lock_guard<std::mutex> lock(_mu);
    if (frame->media_type == MEDIA_TYPE_AUDIO) {
      _audio.push_back(frame);
    } else if (frame->media_type == MEDIA_TYPE_VIDEO) {
      _video.push_back(frame);
    } else {
      // Other kinds of frames are not ordered and overtake any sound and pictures still queued.
      deliver(frame);
      return;
    }
    const int64_t newest = frame->timestamp;
    const int64_t bound = static_cast<int64_t>(_maxSeconds) * 1000;
    for (;;) {
      std::deque<std::shared_ptr<MediaFrame>>* q = nullptr;
      if (!_audio.empty() && !_video.empty()) {
        // On equal stamps audio goes first. Example: with pictures 0 and 40 waiting, sound at 20
        // arrives; 0 leaves, then 20, and 40 stays because the audio queue is now empty.
        q = _audio.front()->timestamp <= _video.front()->timestamp ? &_audio : &_video;
      } else if (!_audio.empty() && newest - _audio.front()->timestamp > bound) {
        q = &_audio;
      } else if (!_video.empty() && newest - _video.front()->timestamp > bound) {
        q = &_video;
      }
      if (!q) break;
      auto f = q->front();
      q->pop_front();
      deliver(f);
    }
  }

 private:
  std::mutex _mu;
  int _maxSeconds = 1;
  std::deque<std::shared_ptr<MediaFrame>> _audio, _video;
};

// ---- video encoders ----------------------------------------------------------------------

struct VideoEncoderSettings {
  // Bitrate is in kbit/s, bufferSize in kbit, gop in pictures and the roi values in pixels. An
  // aqStrength below zero leaves the preset's own strength, and a roi without width or height
  // means no region.
  std::string rateControl = "ABR", preset = "veryfast", tune = "zerolatency", profile = "baseline";
  int bitrate = 500, bufferSize = 2000, crf = 25, width = 640, height = 480, gop = 80, fps = 20, bframes = 0;
  bool useBufsize = true, repeatHeaders = true;
  double aqStrength = -1;
  int roiX = 0, roiY = 0, roiW = 0, roiH = 0;

  // Works on a copy and assigns it only after every check, so false leaves the settings as they
  // were. Keys that are absent keep their present value, which lets VideoEncoderFilter lay a few
  // keys over a prepared set.
  bool read(const YmsJsonObject& o) {
    VideoEncoderSettings s = *this;
    s.rateControl = o.has("rateControl") ? o.find("rateControl")->toString() : rateControl;
    s.preset = o.has("preset") ? o.find("preset")->toString() : preset;
    s.tune = o.has("tune") ? o.find("tune")->toString() : tune;
    s.profile = o.has("profile") ? o.find("profile")->toString() : profile;
    auto num = [&](const char* k, int def) { return o.has(k) ? o.find(k)->toInt(def) : def; };
    s.bitrate = num("bitrate", bitrate);
    s.bufferSize = num("bufferSize", bufferSize);
    s.crf = num("crf", crf);
    s.width = num("width", width);
    s.height = num("height", height);
    s.gop = num("gop", gop);
    s.fps = num("fps", fps);
    s.bframes = num("bframes", bframes);
    s.roiX = num("roiX", roiX);
    s.roiY = num("roiY", roiY);
    s.roiW = num("roiW", roiW);
    s.roiH = num("roiH", roiH);
    if (o.has("useBufsize")) s.useBufsize = o.find("useBufsize")->toBool(useBufsize);
    if (o.has("repeatHeaders")) s.repeatHeaders = o.find("repeatHeaders")->toBool(repeatHeaders);
    if (o.has("aq_strength")) s.aqStrength = o.find("aq_strength")->toDouble(aqStrength);
    // Sides must be even for I420 chroma planes, and fps must not be zero since the encoders use
    // it as frame rate and for the default gop. A gop of 0 is allowed and means four seconds'
    // worth of pictures for x264 and x265.
    if (s.width <= 0 || s.height <= 0 || (s.width & 1) || (s.height & 1) || s.fps <= 0 || s.fps > 120 ||
        s.bitrate <= 0 || s.gop < 0 || s.bframes < 0 || s.bframes > 16 || s.crf < 0 || s.crf > 51)
      return false;
    if (s.rateControl != "ABR" && s.rateControl != "CRF" && s.rateControl != "VBR") return false;
    *this = s;
    return true;
  }
};

// Holds what the video encoders share: settings, opening on demand, the failed state, key frame
// requests and statistics. Subclasses supply open, close and encode, which are called with _mu
// held and must not take it again. The encoder opens at the first picture and again whenever size
// or settings change.
class VideoEncoderBase : public MediaObjBase {
 public:
  VideoEncoderBase(const char* name) : MediaObjBase(MEDIA_OBJ_FILTER, name) {}

  // Every subclass reads the same section, whatever its own name. Closing makes the next picture
  // open an encoder with the new values.
  bool setup(const std::string& json) override {
    YmsJsonObject o = sectionOf(json, kX264EncoderFilter);
    std::lock_guard<std::mutex> lock(_mu);
    VideoEncoderSettings s = _settings;
    if (!s.read(o)) {
      YMS_CORE_LOG(kCoreLogError, className() + ": bad setup " + json);
      return false;
    }
    _settings = s;
    closeEncoder();
    return true;
  }
  bool start() override {
    std::lock_guard<std::mutex> lock(_mu);
    closeEncoder();
    // This is the only place that clears the failure; a new setup alone does not bring a failed
    // encoder back.
    _failed = false;
    return true;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(_mu);
    closeEncoder();
  }
  // An empty string tells the caller that the command is not known here; "{}" means it was
  // handled.
  std::string command(const std::string&, int cmd, const std::string& json) override {
    if (cmd == kCommandKeyFrame) {
      // Only sets an atomic flag, so the caller does not wait for a picture being encoded. The
      // next picture that is encoded takes it.
      _keyRequest = true;
      return "{}";
    }
    if (cmd == kCommandHighQuality) {
      std::lock_guard<std::mutex> lock(_mu);
      bool on = json == "1" || json == "true";
      // Repeating the present state must not reopen the encoder, as that would start a new stream
      // for nothing.
      if (on != _highQuality) {
        _highQuality = on;
        closeEncoder();  // reopened at the next frame with the new rate
      }
      return "{}";
    }
    return std::string();
  }
  void fillQosStat(MediaQosStat& stat) override {
    int64_t n = 0, b = 0;
    _rate.read(getTimestampMs(), &n, &b);
    stat.add("venc_fps", n);  // the bitrate is the sink's figure
  }
  // Encoding runs under the lock inside encodeFrame; errors and frames are reported after it is
  // released, so a callback may call stop() or start() without blocking on _mu.
  void inputFrame(const std::shared_ptr<MediaFrame>& in) override {
    if (!in || in->media_type != MEDIA_TYPE_VIDEO || in->sub_type != MEDIA_SUB_TYPE_I420) return;
    std::vector<std::shared_ptr<MediaFrame>> out;
    bool failed = false;
    if (!encodeFrame(*in, &out, &failed)) return;
    auto cb = callback();
    if (failed) {
      YMS_CORE_LOG(kCoreLogError, className() + ": encoding failed");
      if (cb) cb->onRunningError(this, kMediaErrorIO);
      return;
    }
    for (auto& f : out) {
      deliver(f);
      if (cb) cb->onMediaFrame(this, f);
    }
  }

  // Encodes one picture into `out` (opening the encoder at the picture's
  // size). False when the encoder failed before (nothing more is encoded
  // until a start); `failed` when it fails now.
  bool encodeFrame(const MediaFrame& in, std::vector<std::shared_ptr<MediaFrame>>* out, bool* failed) {
    {
      std::lock_guard<std::mutex> lock(_mu);
      if (_failed) return false;
      // The size comes from the picture, not from the settings. A closed encoder has size 0 x 0,
      // so this one test covers the first picture, a changed size and every reopening.
      if (_openW != in.width || _openH != in.height) {
        closeEncoder();
        *failed = !openEncoder(in.width, in.height);
        if (!*failed) {
          _openW = in.width;
          _openH = in.height;
        }
      }
      // exchange() takes the request exactly once, so several requests before a picture give a
      // single key frame. If opening failed it is not reached, and the request stays pending.
      if (!*failed) *failed = !encode(in, _keyRequest.exchange(false), out);
      _failed = *failed;
    }
    // The bytes are those after encoding. A picture the encoder holds back adds no entry yet.
    for (auto& f : *out) _rate.add(getTimestampMs(), static_cast<int64_t>(f->size));
    return true;
  }

  // Settings from a caller that already read them (the layered encoder).
  void setSettings(const VideoEncoderSettings& s) {
    std::lock_guard<std::mutex> lock(_mu);
    _settings = s;
    closeEncoder();
  }
  // May be called from any thread without the lock, like the command.
  void requestKeyFrame() { _keyRequest = true; }
  int64_t framesLastSecond() {
    int64_t n = 0, b = 0;
    _rate.read(getTimestampMs(), &n, &b);
    return n;
  }

 protected:
  // High quality doubles the configured rate: 500 becomes 1000 kbit/s. Encoders read it while
  // opening, so a change needs a reopening.
  int effectiveBitrate() const { return _highQuality ? _settings.bitrate * 2 : _settings.bitrate; }
  // May return false with some parts already allocated; closeEncoderImpl() must free whatever is
  // there.
  virtual bool openEncoder(int w, int h) = 0;
  // Must cope with an encoder that was never opened or is already closed, since setup, start, stop
  // and the destructors call it without asking.
  virtual void closeEncoderImpl() = 0;
  // Returning true with nothing added to `out` is normal: the encoder may hold the picture back.
  // False counts as a failure, and encoding stops until start().
  virtual bool encode(const MediaFrame& in, bool key, std::vector<std::shared_ptr<MediaFrame>>* out) = 0;

  // The caller must hold _mu. Zeroing the size is what makes encodeFrame open the encoder again.
  void closeEncoder() {
    closeEncoderImpl();
    _openW = _openH = 0;
  }
  std::mutex _mu;
  VideoEncoderSettings _settings;
  // Picture size the encoder is open for; 0 while it is closed.
  int _openW = 0, _openH = 0;
  bool _failed = false;
  bool _highQuality = false;
  std::atomic<bool> _keyRequest{false};
  RateWindow _rate;
};

// Copies the bytes, because the encoder's output memory is valid only until its next call or until
// the packet is released.
std::shared_ptr<MediaFrame> makeVideoFrame(const uint8_t* data, size_t n, int subType, int w, int h, int64_t ts) {
  auto f = lendMediaFrame(n);
  std::memcpy(f->data(), data, n);
  f->media_type = MEDIA_TYPE_VIDEO;
  f->sub_type = subType;
  f->width = w;
  f->height = h;
  f->timestamp = ts;
  return f;
}

class X264EncoderFilter : public VideoEncoderBase {
 public:
  explicit X264EncoderFilter(const char* name) : VideoEncoderBase(name) {}
  // Closed here and not in the base destructor: by then a virtual call would no longer reach this
  // class.
  ~X264EncoderFilter() override { closeEncoderImpl(); }

 protected:
  bool openEncoder(int w, int h) override {
    const VideoEncoderSettings& s = _settings;
    x264_param_t p;
    const char* tune = s.tune.empty() ? nullptr : s.tune.c_str();
    // An unknown preset or tune name is no reason to fail; the encoder then falls back to a
    // combination x264 knows.
    if (x264_param_default_preset(&p, s.preset.c_str(), tune) < 0 &&
        x264_param_default_preset(&p, "veryfast", "zerolatency") < 0)
      return false;
    p.i_width = w;
    p.i_height = h;
    p.i_csp = X264_CSP_I420;
    p.i_fps_num = static_cast<uint32_t>(s.fps);
    p.i_fps_den = 1;
    // The time base is one millisecond, so frame stamps can be used directly. With b_vfr_input,
    // rate control goes by these stamps and not by the nominal fps, which suits capture that skips
    // pictures.
    p.i_timebase_num = 1;
    p.i_timebase_den = 1000;
    p.b_vfr_input = 1;
    // A gop of 0 means four seconds: 20 fps gives 80 pictures.
    p.i_keyint_max = s.gop > 0 ? s.gop : s.fps * 4;
    // The minimum must not exceed the maximum: a gop of 10 at 20 fps gives 10, not 20.
    p.i_keyint_min = std::min(p.i_keyint_max, s.fps);
    p.i_scenecut_threshold = 0;  // key frames exactly every gop
    p.i_bframe = s.bframes;
    // Repeats the parameter sets with each key frame, so a receiver can join in mid-stream; start
    // codes (b_annexb) separate the units.
    p.b_repeat_headers = s.repeatHeaders ? 1 : 0;
    p.b_annexb = 1;
    p.i_threads = 2;
    p.i_log_level = X264_LOG_ERROR;
    const int rate = effectiveBitrate();
    if (s.rateControl == "CRF") {
      p.rc.i_rc_method = X264_RC_CRF;
      p.rc.f_rf_constant = static_cast<float>(s.crf);
    } else if (s.rateControl == "VBR") {
      // Quality-driven, capped at the bitrate.
      p.rc.i_rc_method = X264_RC_CRF;
      p.rc.f_rf_constant = static_cast<float>(s.crf);
      p.rc.i_vbv_max_bitrate = rate;
      // Without a buffer size, one second at the capped rate is used.
      p.rc.i_vbv_buffer_size = s.bufferSize > 0 ? s.bufferSize : rate;
    } else {
      p.rc.i_rc_method = X264_RC_ABR;
      p.rc.i_bitrate = rate;
    }
    // Puts the same cap on ABR and CRF when asked. VBR has set its own above, whatever useBufsize
    // says.
    if (s.useBufsize && s.rateControl != "VBR") {
      p.rc.i_vbv_max_bitrate = rate;
      p.rc.i_vbv_buffer_size = s.bufferSize > 0 ? s.bufferSize : rate;
    }
    if (s.aqStrength >= 0) p.rc.f_aq_strength = static_cast<float>(s.aqStrength);
    // Applied last because it cuts the values set above to what the profile allows: baseline, for
    // one, has no B-frames, so a bframes setting does not survive it. An unknown profile name
    // becomes baseline.
    if (x264_param_apply_profile(&p, s.profile.c_str()) < 0) x264_param_apply_profile(&p, "baseline");
    _enc = x264_encoder_open(&p);
    if (!_enc) return false;
    // x264 works in blocks of 16 x 16 pixels, and a partly covered one counts: a height of 360
    // gives (360 + 15) / 16 = 23 rows.
    _mbW = (w + 15) / 16;
    _mbH = (h + 15) / 16;
    _offsets.clear();
    if (s.roiW > 0 && s.roiH > 0) {
      // One quantizer offset per block, row by row. Blocks that overlap the region at all get a
      // negative one, which means finer quantization there. With roiX 20 and roiW 20, the columns
      // starting at 16 and 32 are in, and those at 0 and 48 are out.
      _offsets.assign(static_cast<size_t>(_mbW * _mbH), 0.0f);
      for (int my = 0; my < _mbH; ++my)
        for (int mx = 0; mx < _mbW; ++mx) {
          int x = mx * 16, y = my * 16;
          if (x + 16 > s.roiX && x < s.roiX + s.roiW && y + 16 > s.roiY && y < s.roiY + s.roiH)
            _offsets[static_cast<size_t>(my * _mbW + mx)] = -4.0f;
        }
    }
    return true;
  }
  // Nulling the pointer makes a second call harmless.
  void closeEncoderImpl() override {
    if (_enc) x264_encoder_close(_enc);
    _enc = nullptr;
  }
  bool encode(const MediaFrame& in, bool key, std::vector<std::shared_ptr<MediaFrame>>* out) override {
    const int w = in.width, h = in.height;
    const size_t need = static_cast<size_t>(w) * static_cast<size_t>(h) * 3 / 2;
    if (in.size < need || in.strides[0] != 0) return true;  // packed I420 only (the capture element makes it)
    x264_picture_t pic, pout;
    x264_picture_init(&pic);
    pic.img.i_csp = X264_CSP_I420;
    pic.img.i_plane = 3;
    // The picture struct wants writable pointers, but the input is only read; the planes are used
    // in place, without a copy on our side.
    uint8_t* base = const_cast<uint8_t*>(in.data());
    pic.img.plane[0] = base;
    pic.img.plane[1] = base + static_cast<size_t>(w) * static_cast<size_t>(h);
    pic.img.plane[2] = pic.img.plane[1] + static_cast<size_t>(w) * static_cast<size_t>(h) / 4;
    pic.img.i_stride[0] = w;
    pic.img.i_stride[1] = w / 2;
    pic.img.i_stride[2] = w / 2;
    // Time stamps must rise for x264.
    int64_t pts = std::max(in.timestamp, _lastPts + 1);
    // Kept when the encoder is reopened, so stamps go on rising across a change of size or rate.
    // Inputs 100, 100, 90 are given as 100, 101, 102.
    _lastPts = pts;
    pic.i_pts = pts;
    // An IDR picture resets the decoder's references, so a receiver can start from it; otherwise
    // x264 chooses the type by the gop.
    pic.i_type = key ? X264_TYPE_IDR : X264_TYPE_AUTO;
    if (!_offsets.empty()) pic.prop.quant_offsets = _offsets.data();
    x264_nal_t* nals = nullptr;
    int nnal = 0;
    // The result is the number of bytes, where 0 means the picture was kept back for now and
    // negative is an error.
    int bytes = x264_encoder_encode(_enc, &nals, &nnal, &pic, &pout);
    if (bytes < 0) return false;
    // x264 lays the units of one picture one after another in memory, so the first payload pointer
    // with the total size covers them all. The stamp comes from the output picture, which may be
    // an earlier one than was just put in.
    if (bytes > 0)
      out->push_back(makeVideoFrame(nals[0].p_payload, static_cast<size_t>(bytes), MEDIA_SUB_TYPE_H264, w, h,
                                    pout.i_dts > 0 ? pout.i_pts : pout.i_pts));
    return true;
  }

 private:
  x264_t* _enc = nullptr;
  int _mbW = 0, _mbH = 0;
  std::vector<float> _offsets;
  // Far below any real stamp, so the first picture keeps its own time.
  int64_t _lastPts = INT64_MIN / 2;
};

// Three x264 encoders, one per simulcast layer, fed by the layered capture
// source. Base values as "X264EncoderFilter"; "definition_ultra",
// "definition_high", "definition_standard" choose the layers; an
// "ultra_encode_info" / "high_encode_info" / "standard_encode_info" object
// ("rate_control", "preset", "tune", "bitrate", "buffer_size", "crf",
// "aq_strength") replaces the base values of its layer. A layer without
// one takes the base values at a half (high) or a quarter (standard) of
// the bitrate.
class VideoEncoderFilter : public MediaObjBase {
 public:
  // The inner encoders are not linked into the chain: this filter calls their encodeFrame()
  // directly and does the delivering and error reporting itself, so the outside sees a single
  // element.
  VideoEncoderFilter() : MediaObjBase(MEDIA_OBJ_FILTER, kVideoEncoderFilter) {
    for (auto& l : _layers) l.enc = std::make_unique<X264EncoderFilter>(kX264EncoderFilter);
  }

  // Reads and checks all layers before touching any encoder, so a bad value in the last one leaves
  // the running layers as they were. The base starts from the built-in defaults, so keys left out
  // do not keep values from an earlier setup.
  bool setup(const std::string& json) override {
    YmsJsonObject o = sectionOf(json, kX264EncoderFilter);
    VideoEncoderSettings base;
    if (!base.read(o)) {
      YMS_CORE_LOG(kCoreLogError, "VideoEncoderFilter: bad setup " + json);
      return false;
    }
    static const char* kFlags[kSimulcastLayers] = {"definition_ultra", "definition_high", "definition_standard"};
    static const char* kInfos[kSimulcastLayers] = {"ultra_encode_info", "high_encode_info", "standard_encode_info"};
    bool any = false;
    // The presence of a flag counts, not its value: once one is given, layers not named are off.
    for (const char* f : kFlags) any = any || o.has(f);
    VideoEncoderSettings layer[kSimulcastLayers];
    bool on[kSimulcastLayers];
    for (int i = 0; i < kSimulcastLayers; ++i) {
      // Without any flag every layer is sent.
      on[i] = any ? o[kFlags[i]].toBool(false) : true;
      VideoEncoderSettings s = base;
      // A base of 500 gives 500, 250 and 125 kbit/s; the floor of 1 keeps a tiny base from
      // becoming an invalid 0. The region is shifted likewise, as the layer's picture has half or
      // a quarter of the side lengths.
      s.bitrate = std::max(1, base.bitrate >> i);
      s.roiX >>= i;
      s.roiY >>= i;
      s.roiW >>= i;
      s.roiH >>= i;
      const YmsJsonValue* info = o.find(kInfos[i]);
      if (info && info->type() == YmsJsonObjectType) {
        YmsJsonObject e = info->toObject();
        // Translates the layer's key names into those VideoEncoderSettings reads. Read on top of
        // `s`, absent keys keep the reduced base values, while a "bitrate" given here is taken as
        // it stands and not divided again.
        YmsJsonObject m;
        auto copy = [&](const char* from, const char* to) {
          if (e.has(from)) m[to] = *e.find(from);
        };
        copy("rate_control", "rateControl");
        copy("preset", "preset");
        copy("tune", "tune");
        copy("bitrate", "bitrate");
        copy("buffer_size", "bufferSize");
        copy("crf", "crf");
        copy("aq_strength", "aq_strength");
        if (!s.read(m)) {
          YMS_CORE_LOG(kCoreLogError, std::string("VideoEncoderFilter: bad ") + kInfos[i] + " " + e.toJson());
          return false;
        }
      }
      layer[i] = s;
    }
    for (int i = 0; i < kSimulcastLayers; ++i) {
      _layers[i].on = on[i];
      // Closes the layer's encoder, which opens with the new settings at its next picture.
      _layers[i].enc->setSettings(layer[i]);
    }
    return true;
  }
  // Starts layers that are switched off too; it costs little, as an encoder opens only when a
  // picture reaches it. This also clears the failed state of each layer.
  bool start() override {
    for (auto& l : _layers) l.enc->start();
    return true;
  }
  void stop() override {
    for (auto& l : _layers) l.enc->stop();
  }
  // kCommandKeyFrame with {"layer": n} asks one layer, otherwise every layer.
  std::string command(const std::string& target, int cmd, const std::string& json) override {
    if (cmd == kCommandKeyFrame) {
      YmsJsonValue v;
      int only = -1;
      // Anything but an object with a "layer" number leaves -1, which means all layers.
      if (!json.empty() && v.fromJson(json) && v.type() == YmsJsonObjectType) only = v.toObject()["layer"].toInt(-1);
      for (int i = 0; i < kSimulcastLayers; ++i)
        if (only < 0 || only == i) _layers[i].enc->requestKeyFrame();
      return "{}";
    }
    std::string r;
    // Other commands go to every layer, and the last one's answer stands for all.
    for (auto& l : _layers) r = l.enc->command(target, cmd, json);
    return r;
  }
  // Layers switched off are left out. The overall figure is the highest and not the sum, because
  // the layers carry the same pictures.
  void fillQosStat(MediaQosStat& stat) override {
    static const char* kNames[kSimulcastLayers] = {"venc_fps_ultra", "venc_fps_high", "venc_fps_standard"};
    int64_t top = 0;
    for (int i = 0; i < kSimulcastLayers; ++i) {
      if (!_layers[i].on) continue;
      const int64_t n = _layers[i].enc->framesLastSecond();
      stat.add(kNames[i], n);
      top = std::max(top, n);
    }
    stat.add("venc_fps", top);
  }
  void inputFrame(const std::shared_ptr<MediaFrame>& in) override {
    if (!in || in->media_type != MEDIA_TYPE_VIDEO || in->sub_type != MEDIA_SUB_TYPE_I420) return;
    // The layer tag set by the capture source picks the encoder, so it is checked before it is
    // used as an index.
    if (in->layer < 0 || in->layer >= kSimulcastLayers || !_layers[in->layer].on) return;
    std::vector<std::shared_ptr<MediaFrame>> out;
    bool failed = false;
    // A layer that failed before is skipped silently; the others go on, since the failed state
    // belongs to each encoder.
    if (!_layers[in->layer].enc->encodeFrame(*in, &out, &failed)) return;
    auto cb = callback();
    if (failed) {
      YMS_CORE_LOG(kCoreLogError, "VideoEncoderFilter: encoding failed, layer " + std::to_string(in->layer));
      if (cb) cb->onRunningError(this, kMediaErrorIO);
      return;
    }
    for (auto& f : out) {
      // Encoded frames are made without a layer tag, so it is carried over from the input for
      // those further down.
      f->layer = in->layer;
      deliver(f);
      if (cb) cb->onMediaFrame(this, f);
    }
  }
  // Which layers the setup asked for (tests).
  bool layerOn(int i) const { return i >= 0 && i < kSimulcastLayers && _layers[i].on; }

 private:
  struct Layer {
    // Atomic because setup may switch a layer while pictures are coming in.
    std::atomic<bool> on{true};
    std::unique_ptr<X264EncoderFilter> enc;
  };
  Layer _layers[kSimulcastLayers];
};

class X265EncoderFilter : public VideoEncoderBase {
 public:
  X265EncoderFilter() : VideoEncoderBase(kX265EncoderFilter) {}
  ~X265EncoderFilter() override { closeEncoderImpl(); }

 protected:
  bool openEncoder(int w, int h) override {
    // The library may have been built without x265; opening then fails and is reported like any
    // encoding error.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
    if (!codec) return false;
    _ctx = avcodec_alloc_context3(codec);
    if (!_ctx) return false;
    const VideoEncoderSettings& s = _settings;
    _ctx->width = w;
    _ctx->height = h;
    _ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // Millisecond time base, so stamps pass through unconverted.
    _ctx->time_base = AVRational{1, 1000};
    _ctx->framerate = AVRational{s.fps, 1};
    _ctx->gop_size = s.gop > 0 ? s.gop : s.fps * 4;
    // Without B-frames, packets come out in display order; the bframes setting does not reach this
    // encoder.
    _ctx->max_b_frames = 0;
    // libavcodec counts in bit/s, the settings in kbit/s; the buffer size below is converted the
    // same way.
    _ctx->bit_rate = static_cast<int64_t>(effectiveBitrate()) * 1000;
    if (s.useBufsize) {
      _ctx->rc_max_rate = _ctx->bit_rate;
      _ctx->rc_buffer_size = (s.bufferSize > 0 ? s.bufferSize : effectiveBitrate()) * 1000;
    }
    av_opt_set(_ctx->priv_data, "preset", s.preset.c_str(), 0);
    if (!s.tune.empty()) av_opt_set(_ctx->priv_data, "tune", s.tune == "zerolatency" ? "zerolatency" : "fastdecode", 0);
    // Repeated headers let a receiver join at any key frame, and without scene cuts x265 adds no
    // key frames of its own choice.
    av_opt_set(_ctx->priv_data, "x265-params", "log-level=error:repeat-headers=1:scenecut=0", 0);
    av_opt_set_int(_ctx->priv_data, "forced-idr", 1, 0);  // a requested key frame is an IDR
    if (avcodec_open2(_ctx, codec, nullptr) < 0) {
      avcodec_free_context(&_ctx);
      return false;
    }
    _frame = av_frame_alloc();
    _pkt = av_packet_alloc();
    // If one allocation failed, the other parts stay until closeEncoderImpl() frees them.
    return _frame && _pkt;
  }
  void closeEncoderImpl() override {
    // Drained first: x265 lets go of its frame encoders' buffers only after the last frame left.
    if (_ctx && _pkt && avcodec_send_frame(_ctx, nullptr) >= 0)
      while (avcodec_receive_packet(_ctx, _pkt) >= 0) av_packet_unref(_pkt);
    // These free functions accept null and null the pointer, so closing twice or after a
    // half-finished opening works.
    avcodec_free_context(&_ctx);
    av_frame_free(&_frame);
    av_packet_free(&_pkt);
  }
  bool encode(const MediaFrame& in, bool key, std::vector<std::shared_ptr<MediaFrame>>* out) override {
    const int w = in.width, h = in.height;
    if (in.size < static_cast<size_t>(w) * static_cast<size_t>(h) * 3 / 2 || in.strides[0] != 0) return true;
    // The frame struct is reused, so the fields of the previous picture are cleared first.
    av_frame_unref(_frame);
    _frame->format = AV_PIX_FMT_YUV420P;
    _frame->width = w;
    _frame->height = h;
    // The planes point into the incoming frame and have no reference count of their own, so
    // libavcodec must take what it needs during avcodec_send_frame.
    uint8_t* base = const_cast<uint8_t*>(in.data());
    _frame->data[0] = base;
    _frame->data[1] = base + static_cast<size_t>(w) * static_cast<size_t>(h);
    _frame->data[2] = _frame->data[1] + static_cast<size_t>(w) * static_cast<size_t>(h) / 4;
    _frame->linesize[0] = w;
    _frame->linesize[1] = w / 2;
    _frame->linesize[2] = w / 2;
    // Stamps must rise strictly; a repeated or earlier one moves to the last plus 1 ms.
    int64_t pts = std::max(in.timestamp, _lastPts + 1);
    _lastPts = pts;
    _frame->pts = pts;
    _frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(_ctx, _frame) < 0) return false;
    // One picture in may give none, one or several packets out. EAGAIN only says that the encoder
    // wants more input, so it ends the loop without an error.
    for (;;) {
      int r = avcodec_receive_packet(_ctx, _pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) return false;
      // The packet's own stamp is used, because with delay it belongs to an earlier picture than
      // `in`.
      out->push_back(makeVideoFrame(_pkt->data, static_cast<size_t>(_pkt->size), MEDIA_SUB_TYPE_HEVC, w, h, _pkt->pts));
      av_packet_unref(_pkt);
    }
    return true;
  }

 private:
  AVCodecContext* _ctx = nullptr;
  AVFrame* _frame = nullptr;
  AVPacket* _pkt = nullptr;
  int64_t _lastPts = INT64_MIN / 2;
};

// ---- H.264 through libavcodec -----------------------------------------------------------------
// libavcodec's libx264 encoder (the file sink's own) with the push encoder's
// keys: size of the pictures it is handed, "bitrate", "gop", "fps",
// "preset", "tune"; a requested key frame is an IDR picture.
class FFH264EncoderFilter : public VideoEncoderBase {
 public:
  explicit FFH264EncoderFilter(const char* name) : VideoEncoderBase(name) {}
  ~FFH264EncoderFilter() override { closeEncoderImpl(); }

 protected:
  bool openEncoder(int w, int h) override {
    // The settings' size is not used here, so the picture's own size needs this check.
    if (w <= 0 || h <= 0 || (w & 1) || (h & 1)) return false;
    // Of the settings, only those copied here take effect; rateControl, crf, bframes, profile and
    // the region have none on this encoder.
    FFVideoEncoderConfig c;
    c.width = w;
    c.height = h;
    c.fps = _settings.fps;
    c.kbps = effectiveBitrate();
    c.gop = _settings.gop;
    c.preset = _settings.preset;
    c.tune = _settings.tune;
    return _enc.open(c) >= 0;
  }
  void closeEncoderImpl() override { _enc.close(); }
  bool encode(const MediaFrame& in, bool key, std::vector<std::shared_ptr<MediaFrame>>* out) override {
    // Must come before encode(), so that the request applies to this picture.
    if (key) _enc.forceKeyFrame();
    const int64_t pts = std::max(in.timestamp, _lastPts + 1);
    _lastPts = pts;
    std::vector<AVPacket*> pkts;
    const int r = _enc.encode(&in, pts, &pkts);
    // The packets belong to this function. They are all turned into frames and freed before the
    // result is looked at, so nothing leaks when encode() fails after producing some.
    for (AVPacket*& p : pkts) {
      out->push_back(makeVideoFrame(p->data, static_cast<size_t>(p->size), MEDIA_SUB_TYPE_H264, _enc.ctx()->width,
                                    _enc.ctx()->height, p->pts));
      av_packet_free(&p);
    }
    return r >= 0;
  }

 private:
  FFVideoEncoder _enc;
  int64_t _lastPts = INT64_MIN / 2;
};

// ---- audio encoders -------------------------------------------------------------------------
// What the audio encoders share: their statistics and how their frames leave
// (downstream and through onMediaFrame).
class AudioEncoderBase : public MediaObjBase {
 public:
  explicit AudioEncoderBase(const char* name) : MediaObjBase(MEDIA_OBJ_FILTER, name) {}
  void fillQosStat(MediaQosStat& stat) override {
    int64_t n = 0, b = 0;
    _rate.read(getTimestampMs(), &n, &b);
    // Bytes of the last second turned into kbit/s: 6000 bytes give 48.
    stat.add("audio_bitrate", b * 8 / 1000);
  }

 protected:
  // Called after the encoder's own lock is released, because deliver() and the callback run
  // foreign code.
  void deliverEncoded(const std::vector<std::shared_ptr<MediaFrame>>& out) {
    auto cb = callback();
    for (auto& f : out) {
      _rate.add(getTimestampMs(), static_cast<int64_t>(f->size));
      deliver(f);
      if (cb) cb->onMediaFrame(this, f);
    }
  }

 private:
  RateWindow _rate;
};

// Opens on the first sound it gets, in that sound's rate and channels. Samples are converted to
// planar float, gathered in a FIFO until an encoder frame is full, and leave as packets with an
// ADTS header. _mu covers everything but delivery and error reports.
class AACEncoderFilter : public AudioEncoderBase {
 public:
  AACEncoderFilter() : AudioEncoderBase(kAACEncoderFilter) {}
  ~AACEncoderFilter() override { close(); }

  bool setup(const std::string& json) override {
    YmsJsonObject o = sectionOf(json, kAACEncoderFilter);
    int kbps = o["bitrate"].toInt(_kbps);
    if (kbps < 8 || kbps > 512) return false;
    std::lock_guard<std::mutex> lock(_mu);
    _kbps = kbps;
    // The bitrate is fixed at opening, so the next input opens a new encoder.
    close();
    return true;
  }
  bool start() override {
    std::lock_guard<std::mutex> lock(_mu);
    close();
    _failed = false;
    return true;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(_mu);
    close();
  }
  // A failure is reported once; after that, input is ignored until start().
  void inputFrame(const std::shared_ptr<MediaFrame>& in) override {
    if (!in || in->media_type != MEDIA_TYPE_AUDIO || in->sub_type != MEDIA_SUB_TYPE_PCM) return;
    std::vector<std::shared_ptr<MediaFrame>> out;
    bool error = false;
    {
      std::lock_guard<std::mutex> lock(_mu);
      if (_failed) return;
      // A new rate or channel count needs a new encoder. Samples still in the FIFO are in the old
      // format and go with the old one.
      if (!_ctx || in->sample_rate != _ctx->sample_rate || in->channels != _ctx->ch_layout.nb_channels) {
        close();
        if (!open(in->sample_rate, in->channels)) {
          _failed = true;
          error = true;
        }
      }
      if (!error) {
        // Only an empty FIFO takes the input's stamp. Otherwise its first sample is older than
        // this input, and drain() has already moved the stamp on.
        if (av_audio_fifo_size(_fifo) == 0) _fifoTs = in->timestamp;
        const int samples = static_cast<int>(in->size / 2 / static_cast<size_t>(in->channels));
        // S16 interleaved to the encoder's planar float.
        uint8_t** planes = nullptr;
        // Allocates an array of plane pointers and one block for all samples, which is why two
        // frees follow: planes[0] for the block, then the array.
        if (av_samples_alloc_array_and_samples(&planes, nullptr, in->channels, samples, AV_SAMPLE_FMT_FLTP, 0) < 0) {
          error = true;
        } else {
          const uint8_t* src = in->data();
          // Rate and channels stay the same, so the output never needs more room than the input's
          // sample count.
          int n = swr_convert(_swr, planes, samples, &src, samples);
          if (n > 0) av_audio_fifo_write(_fifo, reinterpret_cast<void**>(planes), n);
          av_freep(&planes[0]);
          av_freep(&planes);
          error = !drain(&out);
        }
        // Covers the failed allocation and a failed drain; a failed opening has set it above.
        if (error) _failed = true;
      }
    }
    if (error) {
      YMS_CORE_LOG(kCoreLogError, "AACEncoderFilter: encoding failed");
      if (auto cb = callback()) cb->onRunningError(this, kMediaErrorIO);
      return;
    }
    deliverEncoded(out);
  }

 private:
  // Gives false with whatever was allocated so far left in the members; close() releases it at the
  // next setup, start, stop or destruction.
  bool open(int rate, int channels) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec || rate <= 0 || channels <= 0 || channels > 2) return false;
    _ctx = avcodec_alloc_context3(codec);
    _ctx->sample_rate = rate;
    av_channel_layout_default(&_ctx->ch_layout, channels);
    _ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    _ctx->bit_rate = static_cast<int64_t>(_kbps) * 1000;
    // Stamps given to the encoder count samples, as _samplesOut does.
    _ctx->time_base = AVRational{1, rate};
    if (avcodec_open2(_ctx, codec, nullptr) < 0) return false;
    if (swr_alloc_set_opts2(&_swr, &_ctx->ch_layout, AV_SAMPLE_FMT_FLTP, rate, &_ctx->ch_layout, AV_SAMPLE_FMT_S16,
                            rate, 0, nullptr) < 0 ||
        swr_init(_swr) < 0)
      return false;
    // frame_size is known only after avcodec_open2, so this must come later. The FIFO grows by
    // itself when an input is larger.
    _fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, _ctx->frame_size * 4);
    _frame = av_frame_alloc();
    _pkt = av_packet_alloc();
    _rateIndex = adtsRateIndex(rate);
    // A rate without an ADTS index cannot be written into the header, so opening fails for it even
    // if the encoder would take it.
    return _fifo && _frame && _pkt && _rateIndex >= 0;
  }
  // The caller holds _mu, except in the destructor. Works in any state, because null pointers are
  // accepted and each pointer ends up null.
  void close() {
    avcodec_free_context(&_ctx);
    swr_free(&_swr);
    if (_fifo) av_audio_fifo_free(_fifo);
    _fifo = nullptr;
    av_frame_free(&_frame);
    av_packet_free(&_pkt);
    _samplesOut = 0;
  }
  // Encodes as many full frames as the FIFO holds. With frames of 1024 samples, a first input of
  // 960 gives nothing and a second makes 1920: one frame leaves and 896 samples wait.
  bool drain(std::vector<std::shared_ptr<MediaFrame>>* out) {
    const int fs = _ctx->frame_size;
    while (av_audio_fifo_size(_fifo) >= fs) {
      av_frame_unref(_frame);
      _frame->nb_samples = fs;
      _frame->format = AV_SAMPLE_FMT_FLTP;
      _frame->sample_rate = _ctx->sample_rate;
      // A new buffer for each frame, because the encoder may still hold a reference to the
      // previous one.
      if (av_channel_layout_copy(&_frame->ch_layout, &_ctx->ch_layout) < 0 || av_frame_get_buffer(_frame, 0) < 0)
        return false;
      av_audio_fifo_read(_fifo, reinterpret_cast<void**>(_frame->data), fs);
      // Taken before the stamp moves on, so it names the first sample of this frame.
      const int64_t ts = _fifoTs;
      _fifoTs += static_cast<int64_t>(fs) * 1000 / _ctx->sample_rate;
      _frame->pts = _samplesOut;
      _samplesOut += fs;
      if (avcodec_send_frame(_ctx, _frame) < 0) return false;
      for (;;) {
        int r = avcodec_receive_packet(_ctx, _pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) return false;
        // Seven extra bytes for the ADTS header, which goes in front of every packet so that the
        // stream can be decoded from any frame.
        auto f = lendMediaFrame(static_cast<size_t>(_pkt->size) + 7);
        // Object type 2 is AAC LC.
        writeAdtsHead(f->data(), 2, _rateIndex, _ctx->ch_layout.nb_channels, static_cast<size_t>(_pkt->size));
        std::memcpy(f->data() + 7, _pkt->data, static_cast<size_t>(_pkt->size));
        f->media_type = MEDIA_TYPE_AUDIO;
        f->sub_type = MEDIA_SUB_TYPE_AUDIO_ENCODED;
        f->sample_rate = _ctx->sample_rate;
        f->channels = _ctx->ch_layout.nb_channels;
        // The encoder's priming delay is small against the frame; the stamp of the samples that went in is kept.
        f->timestamp = ts;
        out->push_back(f);
        av_packet_unref(_pkt);
      }
    }
    return true;
  }

  std::mutex _mu;
  int _kbps = 48;
  bool _failed = false;
  AVCodecContext* _ctx = nullptr;
  SwrContext* _swr = nullptr;
  AVAudioFifo* _fifo = nullptr;
  AVFrame* _frame = nullptr;
  AVPacket* _pkt = nullptr;
  // Time in milliseconds of the oldest sample in the FIFO.
  int64_t _fifoTs = 0;
  // Samples given to the encoder since it was opened.
  int64_t _samplesOut = 0;
  int _rateIndex = -1;
};

// ---- Opus encoder ---------------------------------------------------------------------------
class OpusEncoderMediaFilter : public AudioEncoderBase {
 public:
  OpusEncoderMediaFilter() : AudioEncoderBase(kOpusEncoderMediaFilter) {}

  bool setup(const std::string& json) override {
    YmsJsonObject o = sectionOf(json, kOpusEncoderMediaFilter);
    const int kbps = o["bitrate"].toInt(_kbps);
    // Opus itself takes 6 to 510 kbit/s; 0 is let through as the sign for a rate by channel count.
    if (kbps != 0 && (kbps < 6 || kbps > 510)) return false;
    std::lock_guard<std::mutex> lock(_mu);
    _kbps = kbps;
    _enc.close();
    return true;
  }
  bool start() override {
    std::lock_guard<std::mutex> lock(_mu);
    _enc.close();
    _failed = false;
    return true;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(_mu);
    _enc.close();
  }
  // Also accepts call audio, and the output keeps the media type of its input, so the two can
  // still be told apart downstream.
  void inputFrame(const std::shared_ptr<MediaFrame>& in) override {
    if (!in || (in->media_type != MEDIA_TYPE_AUDIO && in->media_type != MEDIA_TYPE_CALL_AUDIO) ||
        in->sub_type != MEDIA_SUB_TYPE_PCM || in->size == 0)
      return;
    std::vector<std::shared_ptr<MediaFrame>> out;
    int err = 0;
    {
      std::lock_guard<std::mutex> lock(_mu);
      if (_failed) return;
      if (in->sample_rate <= 0 || in->channels <= 0 || in->channels > 2) return;
      // The encoder may run at another rate than the input. Comparing the open encoder with the
      // coded rate and not with the input's keeps it from being reopened for every frame.
      const int rate = FFAudioEncoder::codedRate("opus", in->sample_rate);
      if (!_enc.ctx() || _enc.ctx()->sample_rate != rate || _enc.ctx()->ch_layout.nb_channels != in->channels)
        err = _enc.open("opus", rate, in->channels, _kbps ? _kbps : 32 * in->channels, false);
      std::vector<AVPacket*> pkts;
      // The input's stamp goes in with the samples, and packetMs() below gives each packet's time
      // from the same clock. Skipped when opening failed.
      if (err >= 0) err = _enc.encodeOnClock(*in, in->timestamp, &pkts);
      // Packets that came before an error are freed here too; their frames go unused, since the
      // error path returns before delivery.
      for (AVPacket* p : pkts) {
        auto f = lendMediaFrame(static_cast<size_t>(p->size));
        std::memcpy(f->data(), p->data, static_cast<size_t>(p->size));
        f->media_type = in->media_type;
        f->sub_type = MEDIA_SUB_TYPE_AUDIO_ENCODED;
        f->sample_rate = rate;
        f->channels = in->channels;
        f->timestamp = _enc.packetMs(*p);
        out.push_back(f);
        av_packet_free(&p);
      }
      if (err < 0) _failed = true;
    }
    if (err < 0) {
      YMS_CORE_LOG(kCoreLogError, "OpusEncoderMediaFilter: encoding failed: " + std::to_string(err));
      if (auto cb = callback()) cb->onRunningError(this, err == AVERROR(ENOMEM) ? kMediaErrorMemory : kMediaErrorIO);
      return;
    }
    deliverEncoded(out);
  }

 private:
  std::mutex _mu;
  int _kbps = 0;  // 0: 32 kbit/s a channel
  bool _failed = false;
  FFAudioEncoder _enc;
};

}  // namespace

// The position in the table is the 4-bit rate index of an ADTS header, so the order must not
// change: 48000 gives 3, 44100 gives 4. Only exact rates match; -1 stands for all others.
int adtsRateIndex(int rate) {
  static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  for (int i = 0; i < 13; ++i)
    if (rates[i] == rate) return i;
  return -1;
}

// Writes the 7-byte form without checksum. `rateIndex` must come from adtsRateIndex and not be -1,
// since only its low four bits are written.
void writeAdtsHead(uint8_t out[7], int objectType, int rateIndex, int channels, size_t payload) {
  // The length field counts the header as well and has 13 bits, so header and payload together may
  // not exceed 8191 bytes.
  const size_t n = payload + 7;
  out[0] = 0xFF;
  // The end of the sync word, then MPEG-4, layer 0 and no checksum.
  out[1] = 0xF1;
  // The object type is stored less one. LC (2) with rate index 3 and two channels gives 64 + 12 +
  // 0 = 0x4C; the top bit of the channel count goes here and the other two into the next byte.
  out[2] = static_cast<uint8_t>((((objectType - 1) & 3) << 6) | ((rateIndex & 15) << 2) | ((channels >> 2) & 1));
  // The length is spread over three bytes: 2, 8 and 3 bits. A payload of 200 makes 207, so 0 goes
  // here, 207 >> 3 = 25 into the next byte and 207 & 7 = 7 into the top of the one after.
  out[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((n >> 11) & 3));
  out[4] = static_cast<uint8_t>((n >> 3) & 0xFF);
  // The low five bits, with the upper six of the last byte, are all ones, the mark for a variable
  // rate. The final two bits are zero for one block of audio per header.
  out[5] = static_cast<uint8_t>(((n & 7) << 5) | 0x1F);
  out[6] = 0xFC;
}

// Each factory makes a new element per call, so chains share no state through the registry. Call
// this before building a chain that names one of these elements.
void registerPushElements() {
  registerMediaObject(MEDIA_OBJ_SRC, kWebrtcVideoSrc, [] { return std::make_shared<WebrtcVideoSrc>(); });
  // The same class as the plain video source, but layered; VideoEncoderFilter is its counterpart,
  // with one encoder per layer.
  registerMediaObject(MEDIA_OBJ_SRC, kWebrtcMVideoSrc,
                      [] { return std::make_shared<WebrtcVideoSrc>(kWebrtcMVideoSrc, true); });
  registerMediaObject(MEDIA_OBJ_FILTER, kVideoEncoderFilter, [] { return std::make_shared<VideoEncoderFilter>(); });
  registerMediaObject(MEDIA_OBJ_SRC, kWebrtcAudioSrc, [] { return std::make_shared<WebrtcAudioSrc>(); });
  registerMediaObject(MEDIA_OBJ_SRC, kMetaDataInteractiveSrc,
                      [] { return std::make_shared<MetaDataInteractiveSrc>(); });
  registerMediaObject(MEDIA_OBJ_FILTER, kAVSyncMediaFilter, [] { return std::make_shared<AVSyncMediaFilter>(); });
  registerMediaObject(MEDIA_OBJ_FILTER, kAVEncSyncMediaFilter,
                      [] { return std::make_shared<AVEncSyncMediaFilter>(); });
  registerMediaObject(MEDIA_OBJ_FILTER, kPCMStandardMediaFilter,
                      [] { return std::make_shared<PCMStandardMediaFilter>(); });
  registerMediaObject(MEDIA_OBJ_FILTER, kX264EncoderFilter,
                      [] { return std::make_shared<X264EncoderFilter>(kX264EncoderFilter); });
  // No hardware encoder here: the name carries the x264 encoder.
  registerMediaObject(MEDIA_OBJ_FILTER, kQSVH264EncoderFilter,
                      [] { return std::make_shared<X264EncoderFilter>(kQSVH264EncoderFilter); });
  registerMediaObject(MEDIA_OBJ_FILTER, kX265EncoderFilter, [] { return std::make_shared<X265EncoderFilter>(); });
  registerMediaObject(MEDIA_OBJ_FILTER, kAACEncoderFilter, [] { return std::make_shared<AACEncoderFilter>(); });
  registerMediaObject(MEDIA_OBJ_FILTER, kOpusEncoderMediaFilter,
                      [] { return std::make_shared<OpusEncoderMediaFilter>(); });
  // H.264 by way of libavcodec, while the other H.264 names here use x264 directly.
  registerMediaObject(MEDIA_OBJ_FILTER, kFFH264EncoderFilter,
                      [] { return std::make_shared<FFH264EncoderFilter>(kFFH264EncoderFilter); });
  // This name too is served by the x264 software encoder; className() in its log lines then
  // depends on the name passed in.
  registerMediaObject(MEDIA_OBJ_FILTER, kH264HwEncoderFilter,
                      [] { return std::make_shared<X264EncoderFilter>(kH264HwEncoderFilter); });
  registerRtmpSink();
  registerFileSink();
}

}  // namespace yms_core
