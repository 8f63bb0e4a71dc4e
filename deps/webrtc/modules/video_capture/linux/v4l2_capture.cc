/*
 * Finds cameras by probing the /dev/videoN nodes and captures from one of them, delivering its
 * pictures as I420. Both factory functions start from a fresh EnumerateNodes scan: one keeps the
 * result as a device list, the other picks a node by id and hands its path to V4l2VideoCapture.
 * That class opens the node, maps driver buffers and runs one thread that waits, converts and
 * delivers. Public calls are serialized by api_mutex_; the thread takes no lock, because the
 * device fields it reads change only before it starts or after it is joined.
 */
#include "modules/video_capture/linux/v4l2_capture.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libyuv/convert.h"
#include "libyuv/video_common.h"
#include "modules/video_capture/device_info_impl.h"
#include "modules/video_capture/video_capture_impl.h"
#include "modules/video_frame/i420_buffer.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/time_utils.h"

namespace webrtc {
namespace videocapturemodule {

namespace {

// Node numbers 0 to 63 are tried, both when listing devices and when checking that one is present.
constexpr int kMaxNodes = 64;
// Only a request: the driver may grant another count, and OpenAndStream goes by the granted one.
constexpr int kBufferCount = 4;

// Repeats a call that a signal interrupted. Without this, the enumeration loops below would take
// the interruption for the end of the list.
int Xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

// The table is read both ways: TypeOf goes from fourcc to raw type, and OpenAndStream from raw
// type to the first fourcc listed for it. Order therefore matters where a type appears twice:
// kVideoMJPEG selects V4L2_PIX_FMT_MJPEG, not JPEG.
struct FormatMap {
  uint32_t fourcc;
  RawVideoType type;
};

// Formats we can turn into I420, in order of preference.
const FormatMap kFormats[] = {
    {V4L2_PIX_FMT_YUV420, kVideoI420}, {V4L2_PIX_FMT_YVU420, kVideoYV12},
    {V4L2_PIX_FMT_YUYV, kVideoYUY2},   {V4L2_PIX_FMT_UYVY, kVideoUYVY},
    {V4L2_PIX_FMT_NV12, kVideoNV12},   {V4L2_PIX_FMT_NV21, kVideoNV21},
    {V4L2_PIX_FMT_MJPEG, kVideoMJPEG}, {V4L2_PIX_FMT_JPEG, kVideoMJPEG},
    {V4L2_PIX_FMT_RGB24, kVideoRGB24}, {V4L2_PIX_FMT_BGR24, kVideoRGB24},
};

// Leaves |type| untouched when it returns false, so callers must check the result first.
bool TypeOf(uint32_t fourcc, RawVideoType* type) {
  for (const FormatMap& f : kFormats) {
    if (f.fourcc == fourcc) {
      *type = f.type;
      return true;
    }
  }
  return false;
}

// Must cover every fourcc in kFormats, or frames of the uncovered format would reach libyuv as
// FOURCC_ANY.
uint32_t LibyuvFourcc(uint32_t v4l2) {
  switch (v4l2) {
    case V4L2_PIX_FMT_YUV420: return libyuv::FOURCC_I420;
    case V4L2_PIX_FMT_YVU420: return libyuv::FOURCC_YV12;
    case V4L2_PIX_FMT_YUYV: return libyuv::FOURCC_YUY2;
    case V4L2_PIX_FMT_UYVY: return libyuv::FOURCC_UYVY;
    case V4L2_PIX_FMT_NV12: return libyuv::FOURCC_NV12;
    case V4L2_PIX_FMT_NV21: return libyuv::FOURCC_NV21;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return libyuv::FOURCC_MJPG;
    // libyuv names these by its own convention: RAW is R, G, B in memory order, and 24BG is B, G,
    // R.
    case V4L2_PIX_FMT_RGB24: return libyuv::FOURCC_RAW;
    case V4L2_PIX_FMT_BGR24: return libyuv::FOURCC_24BG;
    default: return libyuv::FOURCC_ANY;
  }
}

// |capabilities| describes the whole physical device, which may own several nodes; |device_caps|,
// when the driver fills it, describes just this node. Streaming is required because capture uses
// mapped buffers, not read().
bool CapturesVideo(const v4l2_capability& cap) {
  const uint32_t caps =
      (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

std::string UniqueIdOf(const v4l2_capability& cap, const std::string& path) {
  // bus_info is a fixed-size array, so the length is bounded by the array in case no terminator is
  // found.
  std::string bus(reinterpret_cast<const char*>(cap.bus_info),
                  strnlen(reinterpret_cast<const char*>(cap.bus_info),
                          sizeof(cap.bus_info)));
  return bus.empty() ? path : bus;
}

// Highest rate of a frame size, from its discrete or stepwise intervals.
int32_t MaxFps(int fd, uint32_t fourcc, uint32_t w, uint32_t h) {
  v4l2_frmivalenum iv;
  // V4L2 expects unused and reserved fields to be zero, hence the memset before each request here
  // and below.
  memset(&iv, 0, sizeof(iv));
  iv.pixel_format = fourcc;
  iv.width = w;
  iv.height = h;
  int32_t best = 0;
  for (iv.index = 0; Xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; ++iv.index) {
    // The smallest interval is the highest rate. The division rounds down: 1/30 s gives 30, while
    // 1001/30000 s gives 29. A zero numerator is skipped to avoid dividing by it.
    const v4l2_fract f =
        iv.type == V4L2_FRMIVAL_TYPE_DISCRETE ? iv.discrete : iv.stepwise.min;
    if (f.numerator > 0)
      best = std::max<int32_t>(best, static_cast<int32_t>(f.denominator / f.numerator));
    // A stepwise or continuous answer describes the whole range in one entry, so there is nothing
    // further to enumerate.
    if (iv.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
  }
  // Drivers that report no usable interval get 30, which keeps maxFPS positive; a negative value
  // would mark the capability as unreadable.
  return best > 0 ? best : 30;
}

std::vector<VideoCaptureCapability> CapabilitiesOf(int fd) {
  std::vector<VideoCaptureCapability> out;
  v4l2_fmtdesc fd_desc;
  memset(&fd_desc, 0, sizeof(fd_desc));
  fd_desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The index rises until the driver refuses it, which is how V4L2 signals the end of a list. A
  // format missing from kFormats is skipped, so each listed capability can be converted.
  for (fd_desc.index = 0; Xioctl(fd, VIDIOC_ENUM_FMT, &fd_desc) == 0; ++fd_desc.index) {
    RawVideoType type;
    if (!TypeOf(fd_desc.pixelformat, &type)) continue;
    v4l2_frmsizeenum fs;
    memset(&fs, 0, sizeof(fs));
    fs.pixel_format = fd_desc.pixelformat;
    for (fs.index = 0; Xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0; ++fs.index) {
      if (fs.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
        // Stepwise sizes: offer the largest.
        VideoCaptureCapability c;
        c.width = static_cast<int32_t>(fs.stepwise.max_width);
        c.height = static_cast<int32_t>(fs.stepwise.max_height);
        c.maxFPS = MaxFps(fd, fs.pixel_format, fs.stepwise.max_width,
                          fs.stepwise.max_height);
        c.rawType = type;
        out.push_back(c);
        break;
      }
      VideoCaptureCapability c;
      c.width = static_cast<int32_t>(fs.discrete.width);
      c.height = static_cast<int32_t>(fs.discrete.height);
      c.maxFPS = MaxFps(fd, fs.pixel_format, fs.discrete.width, fs.discrete.height);
      c.rawType = type;
      out.push_back(c);
    }
  }
  return out;
}

// Keeps the path beside the public description, since opening the device needs the path while
// callers know only the unique id.
struct Node {
  std::string path;
  CaptureDevice device;
};

std::vector<Node> EnumerateNodes() {
  std::vector<Node> out;
  for (int i = 0; i < kMaxNodes; ++i) {
    const std::string path = "/dev/video" + std::to_string(i);
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Numbers can have gaps, and a node may refuse to open, so the scan goes on instead of
    // stopping at the first failure.
    if (fd < 0) continue;
    v4l2_capability cap;
    memset(&cap, 0, sizeof(cap));
    if (Xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && CapturesVideo(cap)) {
      Node n;
      n.path = path;
      n.device.name.assign(reinterpret_cast<const char*>(cap.card),
                           strnlen(reinterpret_cast<const char*>(cap.card),
                                   sizeof(cap.card)));
      n.device.unique_id = UniqueIdOf(cap, path);
      n.device.product_id = path;
      n.device.capabilities = CapabilitiesOf(fd);
      out.push_back(std::move(n));
    }
    close(fd);
  }
  return out;
}

// Reference counted, hence the protected destructor. A non-joinable thread_ means capture is
// stopped.
class V4l2VideoCapture : public VideoCaptureImpl {
 public:
  V4l2VideoCapture(const std::string& unique_id, const std::string& path)
      : VideoCaptureImpl(unique_id), path_(path) {}

  // Repeating the current settings leaves the stream running; different ones stop it first. If the
  // new start fails, the earlier capture is not resumed.
  int32_t StartCapture(const VideoCaptureCapability& capability) override {
    std::lock_guard<std::mutex> lock(api_mutex_);
    if (thread_.joinable()) {
      if (capability == settings_) return 0;
      StopLocked();
    }
    // OpenAndStream returns early without cleaning up, so CloseDevice must undo whatever part of
    // the setup was done.
    if (!OpenAndStream(capability)) {
      CloseDevice();
      return -1;
    }
    // Cleared before the thread exists; a value left from the last stop would end Run at once.
    stop_ = false;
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
  ~V4l2VideoCapture() override {
    std::lock_guard<std::mutex> lock(api_mutex_);
    StopLocked();
  }

 private:
  // Entries reach buffers_ only after mmap has succeeded, so CloseDevice never unmaps MAP_FAILED.
  struct Mapped {
    void* start = MAP_FAILED;
    size_t length = 0;
  };

  // The order is fixed by V4L2: format first, because it determines the buffer size, then request,
  // map and queue the buffers, and only then start the stream.
  bool OpenAndStream(const VideoCaptureCapability& capability) {
    fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      RTC_LOG(LS_ERROR) << "open " << path_ << " failed: " << strerror(errno);
      return false;
    }
    uint32_t fourcc = 0;
    for (const FormatMap& f : kFormats) {
      if (f.type == capability.rawType) {
        fourcc = f.fourcc;
        break;
      }
    }
    // A raw type absent from the table, such as kVideoARGB, falls back to YUYV.
    if (!fourcc) fourcc = V4L2_PIX_FMT_YUYV;
    v4l2_format fmt;
    memset(&fmt, 0, sizeof(fmt));
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<uint32_t>(capability.width);
    fmt.fmt.pix.height = static_cast<uint32_t>(capability.height);
    fmt.fmt.pix.pixelformat = fourcc;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (Xioctl(fd_, VIDIOC_S_FMT, &fmt) != 0) {
      RTC_LOG(LS_ERROR) << "VIDIOC_S_FMT failed: " << strerror(errno);
      return false;
    }
    // VIDIOC_S_FMT may succeed with another size or format than asked for. Conversion must use
    // what the driver chose, so the values are read back from |fmt|.
    width_ = static_cast<int>(fmt.fmt.pix.width);
    height_ = static_cast<int>(fmt.fmt.pix.height);
    fourcc_ = fmt.fmt.pix.pixelformat;
    if (capability.maxFPS > 0) {
      v4l2_streamparm parm;
      memset(&parm, 0, sizeof(parm));
      parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      // The rate is given as time per picture: 15 pictures a second become 1/15 s.
      parm.parm.capture.timeperframe.numerator = 1;
      parm.parm.capture.timeperframe.denominator =
          static_cast<uint32_t>(capability.maxFPS);
      Xioctl(fd_, VIDIOC_S_PARM, &parm);  // best effort
    }
    v4l2_requestbuffers req;
    memset(&req, 0, sizeof(req));
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(fd_, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) {
      RTC_LOG(LS_ERROR) << "VIDIOC_REQBUFS failed: " << strerror(errno);
      return false;
    }
    for (uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer buf;
      memset(&buf, 0, sizeof(buf));
      buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buf.memory = V4L2_MEMORY_MMAP;
      buf.index = i;
      if (Xioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0) return false;
      Mapped m;
      m.length = buf.length;
      m.start = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED,
                     fd_, buf.m.offset);
      if (m.start == MAP_FAILED) return false;
      buffers_.push_back(m);
      // Each buffer is queued up front so that the driver has somewhere to write when the stream
      // starts.
      if (Xioctl(fd_, VIDIOC_QBUF, &buf) != 0) return false;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
      RTC_LOG(LS_ERROR) << "VIDIOC_STREAMON failed: " << strerror(errno);
      return false;
    }
    streaming_ = true;
    // The size reported later is the driver's; the rate and raw type stay as requested.
    settings_ = capability;
    settings_.width = width_;
    settings_.height = height_;
    return true;
  }

  // Copes with any stage of a partial setup and does nothing when called again. Streaming ends
  // before the buffers are unmapped and the descriptor closed.
  void CloseDevice() {
    if (fd_ >= 0 && streaming_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      Xioctl(fd_, VIDIOC_STREAMOFF, &type);
    }
    streaming_ = false;
    for (Mapped& m : buffers_) munmap(m.start, m.length);
    buffers_.clear();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // The caller holds api_mutex_. The join must come before CloseDevice, as the thread uses the
  // descriptor and the mappings. It also means a frame callback must not stop or restart its own
  // capture: the thread would wait for itself.
  void StopLocked() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    CloseDevice();
  }

  void Run() {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      // The 100 ms limit lets the loop notice stop_ even when the camera sends nothing.
      const int r = poll(&p, 1, 100);
      if (r <= 0) continue;
      v4l2_buffer buf;
      memset(&buf, 0, sizeof(buf));
      buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buf.memory = V4L2_MEMORY_MMAP;
      if (Xioctl(fd_, VIDIOC_DQBUF, &buf) != 0) continue;
      if (buf.index < buffers_.size()) Convert(buffers_[buf.index], buf.bytesused);
      // The buffer goes back to the driver only after Convert has finished, since the driver may
      // overwrite it once queued.
      Xioctl(fd_, VIDIOC_QBUF, &buf);
    }
  }

  void Convert(const Mapped& m, size_t used) {
    rtc::scoped_refptr<I420Buffer> out = I420Buffer::Create(width_, height_);
    if (!out) return;
    // A driver that reports zero bytes used gets the whole mapping as input length. A picture
    // libyuv rejects is dropped and capture goes on.
    const int r = libyuv::ConvertToI420(
        static_cast<const uint8_t*>(m.start), used ? used : m.length,
        out->MutableDataY(), out->StrideY(), out->MutableDataU(), out->StrideU(),
        out->MutableDataV(), out->StrideV(), 0, 0, width_, height_, width_,
        height_, libyuv::kRotate0, LibyuvFourcc(fourcc_));
    if (r != 0) return;
    // The millisecond clock times 90 gives the 90 kHz RTP timestamp; the cast to 32 bits lets it
    // wrap.
    const int64_t now_ms = rtc::TimeMillis();
    VideoFrame frame(out, static_cast<uint32_t>(now_ms * 90), now_ms,
                     kVideoRotation_0);
    DeliverCapturedFrame(frame);
  }

  const std::string path_;
  std::mutex api_mutex_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  VideoCaptureCapability settings_;
  int fd_ = -1;
  bool streaming_ = false;
  int width_ = 0;
  int height_ = 0;
  uint32_t fourcc_ = 0;
  std::vector<Mapped> buffers_;
};

}  // namespace

// Tests existence only, so a node that cannot capture video counts too.
bool V4l2DevicesPresent() {
  for (int i = 0; i < kMaxNodes; ++i) {
    const std::string path = "/dev/video" + std::to_string(i);
    if (access(path.c_str(), F_OK) == 0) return true;
  }
  return false;
}

// The list is fixed at this moment; seeing a camera plugged in later takes a new object.
VideoCaptureModule::DeviceInfo* CreateV4l2DeviceInfo() {
  std::vector<CaptureDevice> devices;
  for (Node& n : EnumerateNodes()) devices.push_back(std::move(n.device));
  return new DeviceInfoImpl(std::move(devices));
}

rtc::scoped_refptr<VideoCaptureModule> CreateV4l2VideoCapture(const char* unique_id) {
  if (!unique_id) return nullptr;
  const std::vector<Node> nodes = EnumerateNodes();
  std::vector<CaptureDevice> devices;
  for (const Node& n : nodes) devices.push_back(n.device);
  const CaptureDevice* d = FindDeviceByPrefix(devices, unique_id);
  if (!d) return nullptr;
  // |devices| was filled in the order of |nodes|, so the position of the match serves both: a
  // match at devices[2] belongs to nodes[2]. Filtering one list alone would open the wrong camera.
  const Node& node = nodes[static_cast<size_t>(d - devices.data())];
  // Passes on the full unique id, not the prefix the caller gave.
  return new rtc::RefCountedObject<V4l2VideoCapture>(node.device.unique_id, node.path);
}

}  // namespace videocapturemodule
}  // namespace webrtc
