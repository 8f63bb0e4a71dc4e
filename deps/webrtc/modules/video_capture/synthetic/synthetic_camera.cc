/*
 * Turns a text description into virtual cameras and supplies the numbered test picture they
 * deliver, with functions to read the number back and score a received copy. Configuration text is
 * parsed into specs, which become either a device list or a SyntheticVideoCapture. Its thread
 * draws one picture per period and delivers it, paced by a condition variable that also carries
 * the stop request. Drawing, reading and scoring share MarkSize and the same pattern, so a change
 * to the drawing must be matched in the reader, and pictures drawn by the old code will no longer
 * score correctly.
 */
#include "modules/video_capture/synthetic/synthetic_camera.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "modules/video_capture/device_info_impl.h"
#include "modules/video_capture/video_capture_impl.h"
#include "modules/video_frame/i420_buffer.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/time_utils.h"

namespace webrtc {
namespace videocapturemodule {

namespace {

// The literals join into one entry with three fields: name, id and three capabilities.
const char kDefaultCameras[] =
    "Yalo Synthetic Camera|yalo-synthetic-camera-0|"
    "640x480@30,1280x720@30,320x240@30";

// Strips '\r' as well, so a file with CRLF line ends parses the same. Text that is all blanks
// becomes empty.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Keeps empty pieces: "a;;b" gives three, and an empty string gives one empty piece. Callers skip
// the empty ones themselves.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

// Names match exactly, in upper case; |type| is left alone on failure.
bool ParseFormat(const std::string& name, RawVideoType* type) {
  static const struct {
    const char* name;
    RawVideoType type;
  } kFormats[] = {{"I420", kVideoI420},   {"YV12", kVideoYV12},
                  {"YUY2", kVideoYUY2},   {"UYVY", kVideoUYVY},
                  {"MJPEG", kVideoMJPEG}, {"NV12", kVideoNV12},
                  {"NV21", kVideoNV21},   {"ARGB", kVideoARGB},
                  {"BGRA", kVideoBGRA},   {"RGB24", kVideoRGB24}};
  for (const auto& f : kFormats) {
    if (name == f.name) {
      *type = f.type;
      return true;
    }
  }
  return false;
}

bool ParseInt(const std::string& s, int32_t* out) {
  // Six digits at most, so the value stays within 999999 and atoi cannot overflow. A sign or an
  // inner blank fails the digit check.
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *out = static_cast<int32_t>(atoi(s.c_str()));
  return true;
}

// "WxH@FPS[:FORMAT]" or "?".
bool ParseCapability(const std::string& token, VideoCaptureCapability* cap) {
  // The marker yields an entry with maxFPS -1, so it still counts as a capability of the device.
  // Written numbers cannot produce this value, as ParseInt takes no sign.
  if (token == "?") {
    *cap = VideoCaptureCapability();
    cap->maxFPS = -1;
    return true;
  }
  std::string body = token;
  RawVideoType type = kVideoI420;
  const size_t colon = body.find(':');
  if (colon != std::string::npos) {
    if (!ParseFormat(body.substr(colon + 1), &type)) return false;
    body.resize(colon);
  }
  const size_t x = body.find('x');
  const size_t at = body.find('@');
  // The '@' must follow the 'x', or the length at - x - 1 below would wrap around. For
  // "640x480@30", x is 3 and at is 7, so the height is the 3 characters from index 4.
  if (x == std::string::npos || at == std::string::npos || at < x) return false;
  VideoCaptureCapability c;
  if (!ParseInt(body.substr(0, x), &c.width) ||
      !ParseInt(body.substr(x + 1, at - x - 1), &c.height) ||
      !ParseInt(body.substr(at + 1), &c.maxFPS))
    return false;
  // StartCapture enforces the same 8192 limit again, because callers may ask for a size that never
  // came from this parser.
  if (c.width <= 0 || c.height <= 0 || c.width > 8192 || c.height > 8192 ||
      c.maxFPS > 240)
    return false;
  c.rawType = type;
  *cap = c;
  return true;
}

std::string ConfiguredText() {
  // A variable that is set but empty still wins and means no cameras; the default applies only
  // when neither variable is set.
  if (const char* text = getenv("YALO_SYNTHETIC_CAMERAS")) return text;
  if (const char* path = getenv("YALO_SYNTHETIC_CAMERAS_FILE")) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    // A file that cannot be opened gives empty text, thus no cameras rather than the default one.
    return ss.str();
  }
  return kDefaultCameras;
}

std::vector<CaptureDevice> ToDevices(const std::vector<SyntheticCameraSpec>& specs) {
  std::vector<CaptureDevice> out;
  for (const SyntheticCameraSpec& s : specs) {
    CaptureDevice d;
    d.name = s.name;
    d.unique_id = s.unique_id;
    d.product_id = "synthetic";
    d.capabilities = s.capabilities;
    d.unreadable = s.unreadable;
    out.push_back(std::move(d));
  }
  return out;
}

// Height and width of one mark of the picture number: 32 marks in a row.
// Where the row has room, each mark fills a whole 16x16 block: a lossy
// encoder starved of bits still codes a flat block's change exactly enough,
// while a mark covering part of a block keeps a grey trace of the previous
// picture's mark and the number becomes unreadable.
int MarkSize(int width) {
  // Width 640 gives 16, so the marks take 512 columns; 320 gives 8 and 160 gives 5. Below 32 the
  // result is 1 and not all 32 marks fit.
  if (width >= 32 * 16) return 16;
  return std::max(1, std::min(8, width / 32));
}

// Pictures are I420 whatever rawType is requested. A joinable thread_ means capture is running.
class SyntheticVideoCapture : public VideoCaptureImpl {
 public:
  explicit SyntheticVideoCapture(const SyntheticCameraSpec& spec)
      : VideoCaptureImpl(spec.unique_id), fail_start_(spec.fail_start) {}

  int32_t StartCapture(const VideoCaptureCapability& capability) override {
    std::lock_guard<std::mutex> lock(api_mutex_);
    if (thread_.joinable()) {
      if (capability == settings_) return 0;
      StopLocked();
    }
    // Checked after the old capture has stopped, so a refused restart leaves the camera stopped. A
    // positive rate is vital: Run divides by it.
    if (fail_start_ || capability.width <= 0 || capability.height <= 0 ||
        capability.maxFPS <= 0 || capability.width > 8192 ||
        capability.height > 8192)
      return -1;
    // Written while no thread runs, which is why Run may read it without api_mutex_.
    settings_ = capability;
    {
      std::lock_guard<std::mutex> l(run_mutex_);
      stop_ = false;
    }
    thread_ = std::thread([this] { Run(); });
    return 0;
  }

  int32_t StopCapture() override {
    std::lock_guard<std::mutex> lock(api_mutex_);
    StopLocked();
    return 0;
  }

  bool CaptureStarted() override {
    std::lock_guard<std::mutex> lock(api_mutex_);
    return thread_.joinable();
  }

  int32_t CaptureSettings(VideoCaptureCapability& settings) override {
    std::lock_guard<std::mutex> lock(api_mutex_);
    settings = settings_;
    return 0;
  }

 protected:
  ~SyntheticVideoCapture() override {
    std::lock_guard<std::mutex> lock(api_mutex_);
    StopLocked();
  }

 private:
  // The caller holds api_mutex_. Setting stop_ under run_mutex_ keeps the wake-up from slipping
  // between Run's check of stop_ and its wait. A frame callback must not end up here, as the
  // thread cannot join itself.
  void StopLocked() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> l(run_mutex_);
      stop_ = true;
    }
    run_cv_.notify_all();
    thread_.join();
  }

  void Run() {
    const VideoCaptureCapability cap = settings_;
    // At 30 pictures a second this is 33333333 ns.
    const auto period = std::chrono::nanoseconds(1000000000LL / cap.maxFPS);
    auto next = std::chrono::steady_clock::now();
    uint32_t number = 0;
    // YALO_SYNTHETIC_CAMERA_TIMES=<file>: "number monotonic-microseconds" of
    // every picture delivered, for glass-to-glass measurements.
    std::unique_ptr<std::ofstream> times;
    if (const char* path = getenv("YALO_SYNTHETIC_CAMERA_TIMES"))
      times.reset(new std::ofstream(path, std::ios::app));
    for (;;) {
      rtc::scoped_refptr<I420Buffer> buffer =
          I420Buffer::Create(cap.width, cap.height);
      // When no buffer is available the picture is skipped and the number stays, so delivered
      // pictures are numbered without gaps.
      if (buffer) {
        DrawSyntheticPattern(number, cap.width, cap.height,
                             buffer->MutableDataY(), buffer->StrideY(),
                             buffer->MutableDataU(), buffer->StrideU(),
                             buffer->MutableDataV(), buffer->StrideV());
        const int64_t now_ms = rtc::TimeMillis();
        VideoFrame frame(buffer, static_cast<uint32_t>(now_ms * 90), now_ms,
                         kVideoRotation_0);
        if (times) {
          *times << number << ' '
                 << std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count()
                 << '\n';
          // Flushed per picture, so another process can read the line while capture is still
          // running.
          times->flush();
        }
        DeliverCapturedFrame(frame);
        ++number;
      }
      // Deadlines advance from the previous deadline, not from the current time, so drawing time
      // does not slow the rate.
      next += period;
      const auto now = std::chrono::steady_clock::now();
      // A capture thread that fell behind drops pictures as a camera does
      // instead of delivering a burst.
      if (now - next > 2 * period) next = now;
      std::unique_lock<std::mutex> l(run_mutex_);
      // Returns at once when stop_ is set, so stopping does not wait out the period; otherwise the
      // deadline passes and the next picture is drawn.
      if (run_cv_.wait_until(l, next, [this] { return stop_; })) return;
    }
  }

  const bool fail_start_;
  std::mutex api_mutex_;
  std::thread thread_;
  VideoCaptureCapability settings_;
  std::mutex run_mutex_;
  std::condition_variable run_cv_;
  bool stop_ = false;
};

}  // namespace

std::vector<SyntheticCameraSpec> ParseSyntheticCameras(const std::string& text) {
  std::vector<SyntheticCameraSpec> out;
  std::string flat = text;
  std::vector<std::string> entries;
  for (const std::string& line : Split(flat, '\n')) {
    // Comments are recognized per line before the split at ';', so a '#' after a ';' does not
    // start one.
    if (Trim(line).rfind("#", 0) == 0) continue;
    for (const std::string& e : Split(line, ';')) entries.push_back(e);
  }
  for (const std::string& raw : entries) {
    const std::string entry = Trim(raw);
    if (entry.empty()) continue;
    const std::vector<std::string> fields = Split(entry, '|');
    // Two fields suffice: a camera may list no capabilities.
    if (fields.size() < 2 || fields.size() > 4) continue;
    SyntheticCameraSpec spec;
    spec.name = Trim(fields[0]);
    spec.unique_id = Trim(fields[1]);
    if (spec.unique_id.empty()) continue;
    // One bad capability or unknown flag rejects the whole entry, while the other entries are
    // kept.
    bool ok = true;
    if (fields.size() >= 3) {
      for (const std::string& t : Split(fields[2], ',')) {
        const std::string token = Trim(t);
        if (token.empty()) continue;
        VideoCaptureCapability cap;
        if (!ParseCapability(token, &cap)) {
          ok = false;
          break;
        }
        spec.capabilities.push_back(cap);
      }
    }
    if (fields.size() == 4) {
      for (const std::string& f : Split(fields[3], ',')) {
        const std::string flag = Trim(f);
        if (flag == "unreadable")
          spec.unreadable = true;
        else if (flag == "nostart")
          spec.fail_start = true;
        else if (!flag.empty())
          ok = false;
      }
    }
    if (ok) out.push_back(std::move(spec));
  }
  return out;
}

const char* DefaultSyntheticCameras() { return kDefaultCameras; }

bool SyntheticCamerasConfigured() {
  return getenv("YALO_SYNTHETIC_CAMERAS") != nullptr ||
         getenv("YALO_SYNTHETIC_CAMERAS_FILE") != nullptr;
}

std::vector<SyntheticCameraSpec> ConfiguredSyntheticCameras() {
  return ParseSyntheticCameras(ConfiguredText());
}

VideoCaptureModule::DeviceInfo* CreateSyntheticDeviceInfo() {
  return new DeviceInfoImpl(ToDevices(ConfiguredSyntheticCameras()));
}

// Parses the configuration anew, so the result can differ from a device list made earlier. With
// ids "cam-front" and "cam-back", the prefix "cam-" selects whichever is listed first.
rtc::scoped_refptr<VideoCaptureModule> CreateSyntheticVideoCapture(
    const char* unique_id) {
  if (!unique_id) return nullptr;
  const std::vector<SyntheticCameraSpec> specs = ConfiguredSyntheticCameras();
  const size_t len = strlen(unique_id);
  for (const SyntheticCameraSpec& s : specs) {
    if (s.unique_id.size() >= len && s.unique_id.compare(0, len, unique_id) == 0)
      return new rtc::RefCountedObject<SyntheticVideoCapture>(s);
  }
  return nullptr;
}

void DrawSyntheticPattern(uint32_t number, int width, int height, uint8_t* y,
                          int stride_y, uint8_t* u, int stride_u, uint8_t* v,
                          int stride_v) {
  // A diagonal luma ramp and chroma bars, both moving 4 pixels to the left a
  // picture. Each wraps at its own period (the ramp's 256 levels, the bars'
  // width), so no picture jumps: a jump is a scene cut that an encoder at a
  // class's bitrate smears for half a second.
  const int shift = static_cast<int>((number * 4) & 0xFF);
  // The product is taken in 64 bits because a wrap at 32 would make the bars jump at widths that
  // do not divide 2^32. At width 640 the shift returns to 0 at picture 160. The ramp needs no such
  // care, since 256 divides 2^32.
  const int barShift = static_cast<int>(
      (static_cast<uint64_t>(number) * 4) %
      static_cast<uint64_t>(std::max(1, width)));
  for (int r = 0; r < height; ++r) {
    uint8_t* row = y + static_cast<size_t>(r) * stride_y;
    for (int c = 0; c < width; ++c)
      row[c] = static_cast<uint8_t>(32 + ((c + r + shift) & 0xFF) * 192 / 256);
  }
  // Rounded up, so an odd width or height still has chroma for its last column or row.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int r = 0; r < ch; ++r) {
    uint8_t* ur = u + static_cast<size_t>(r) * stride_u;
    uint8_t* vr = v + static_cast<size_t>(r) * stride_v;
    for (int c = 0; c < cw; ++c) {
      // Eight bars span the width: at 640 each covers 40 chroma samples, so c = 40 with no shift
      // gives bar 1. The mask wraps positions past the right edge. U runs from 64 to 176 and V
      // from 192 down to 80.
      const int bar = ((c * 2 + barShift) * 8 / std::max(1, width)) & 7;
      ur[c] = static_cast<uint8_t>(64 + bar * 16);
      vr[c] = static_cast<uint8_t>(192 - bar * 16);
    }
  }
  // The picture number, 32 bits, lowest first: white mark for 1, black for 0.
  const int m = MarkSize(width);
  // Neutral chroma under the marks keeps them black and white. The 32 marks span 16 * m chroma
  // columns, and one more is cleared beside them.
  for (int r = 0; r < std::min((m + 1) / 2, ch); ++r) {
    memset(u + static_cast<size_t>(r) * stride_u, 128, std::min(cw, 16 * m + 1));
    memset(v + static_cast<size_t>(r) * stride_v, 128, std::min(cw, 16 * m + 1));
  }
  for (int r = 0; r < std::min(m, height); ++r) {
    uint8_t* row = y + static_cast<size_t>(r) * stride_y;
    // Marks that would cross the right edge are left out, so a picture narrower than 32 carries
    // only the low bits.
    for (int bit = 0; bit < 32 && (bit + 1) * m <= width; ++bit)
      memset(row + bit * m, (number >> bit) & 1 ? 235 : 16, m);
  }
}

int64_t ReadSyntheticPictureNumber(const uint8_t* y, int stride_y, int width,
                                   int height) {
  const int m = MarkSize(width);
  // Refuses pictures that lack room for all 32 marks or for their full height.
  if (32 * m > width || m > height) return -1;
  const uint8_t* row = y + static_cast<size_t>(m / 2) * stride_y;
  uint32_t number = 0;
  for (int bit = 0; bit < 32; ++bit) {
    // Samples the centre of each mark, farthest from edges blurred by coding. With m = 16, bits 0
    // and 2 are read at columns 8 and 40 of row 8; white there and black elsewhere gives 5. Levels
    // 51 to 200 are neither black nor white and make the whole number unreadable.
    const uint8_t level = row[bit * m + m / 2];
    if (level > 200)
      number |= 1u << bit;
    else if (level > 50)
      return -1;
  }
  // The 64-bit result leaves -1 distinct from every 32-bit number.
  return number;
}

double SyntheticPicturePsnr(const uint8_t* y, int stride_y, const uint8_t* u,
                            int stride_u, const uint8_t* v, int stride_v,
                            int width, int height, int64_t* number) {
  const int64_t read = ReadSyntheticPictureNumber(y, stride_y, width, height);
  // Stored before the early return, so the caller sees -1 on failure; |number| may be null.
  if (number) *number = read;
  if (read < 0) return 0;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  // One block holds the redrawn Y, U and V planes without padding: 640x480 takes 307200 + 2 *
  // 76800 = 460800 bytes.
  std::vector<uint8_t> drawn(static_cast<size_t>(width) * height +
                             2 * static_cast<size_t>(cw) * ch);
  uint8_t* dy = drawn.data();
  uint8_t* du = dy + static_cast<size_t>(width) * height;
  uint8_t* dv = du + static_cast<size_t>(cw) * ch;
  DrawSyntheticPattern(static_cast<uint32_t>(read), width, height, dy, width,
                       du, cw, dv, cw);
  double squares = 0;
  // |b| is the redrawn plane, whose stride equals its width; only the received plane has a stride
  // of its own.
  auto plane = [&squares](const uint8_t* a, int stride, const uint8_t* b,
                          int w, int h) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const int d = a[static_cast<size_t>(r) * stride + c] -
                      b[static_cast<size_t>(r) * w + c];
        squares += d * d;
      }
  };
  plane(y, stride_y, dy, width, height);
  plane(u, stride_u, du, cw, ch);
  plane(v, stride_v, dv, cw, ch);
  // Equal pictures would otherwise divide by zero below.
  if (squares == 0) return 99;
  // Averaged over the samples of all three planes, so luma has twice the weight of both chroma
  // planes together at even sizes. A mean squared error of 65.025 gives 10 * log10(1000) = 30 dB.
  const double mse = squares / static_cast<double>(drawn.size());
  return std::min(99.0, 10.0 * std::log10(255.0 * 255.0 / mse));
}

}  // namespace videocapturemodule
}  // namespace webrtc
