/*
 * Picks one of three picture sources under mu_ and serves it in two ways: getVideoFrame answers
 * callers, while previewLoop pushes pictures from its own thread. A room config has to be set
 * before start, which prepares either the application's plane buffers or the camera. statPreview
 * builds on start and then launches the thread; stopPreview joins the thread before it calls stop.
 * controlMu_ serialises these controls and is taken before mu_; the loop itself takes only mu_, so
 * it can finish while stopPreview waits.
 */
#include "MyVideoSource.h"

#include "media_shared/render/D3D9VideoRenders.h"
#include "IYaloVideoCapture.h"
#include "VideoFrameImpl.h"
#include "YaloExtVideoSource.h"
#include "camera_preview.h"
#include "engine_app_data.h"
#include "libyuv/planar_functions.h"
#include "media_utils.h"
#include "rtc_base/logging.h"

namespace {

// Capacity of one plane, the same for Y, U and V. extFrameBuffer holds three of them, starting at
// 0, kPlane and 2 * kPlane, however small the picture is.
constexpr int kPlane = yalo::ExtAppVideoSource::kPlaneBytes;

// A non-null result is what selects the application's pictures over the camera throughout. The
// cast is unchecked, so extVideoSource must really point to an ExtAppVideoSource. A null config
// gives null, which lets callers pass m_roomConfig as it is.
yalo::ExtAppVideoSource* appSource(const yalo::RoomConfig* config) {
    return config ? static_cast<yalo::ExtAppVideoSource*>(config->extVideoSource) : nullptr;
}

// Whether a picture of this geometry lies inside planes of kPlane bytes each.
bool fitsPlanes(int w, int h, int sy, int su, int sv) {
    // Chroma sizes round up for odd pictures: a 5x3 picture needs chroma strides of at least 3 and
    // has 2 chroma rows.
    if (w <= 0 || h <= 0 || sy < w || su < (w + 1) / 2 || sv < (w + 1) / 2) return false;
    // The products are taken in 64 bits, since a large stride times the height could overflow an
    // int and pass the comparison.
    const int64_t ch = (h + 1) / 2;
    return static_cast<int64_t>(sy) * h <= kPlane && static_cast<int64_t>(su) * ch <= kPlane &&
           static_cast<int64_t>(sv) * ch <= kPlane;
}

}  // namespace

MyVideoSource* GetMyVideoSource() {
    static MyVideoSource* instance = new MyVideoSource();
    return instance;
}

MyVideoSource::MyVideoSource() = default;

MyVideoSource::~MyVideoSource() { stopPreview(); }

void MyVideoSource::setSleepForTesting(yalo_avengine::SleepFunction sleep) { sleep_.set(std::move(sleep)); }


// Keeps the pointer, not a copy, so the config must outlive its use here. The preview loop reads
// it again on each turn, and stop looks at it to decide what to shut down, so the kind of source
// should stay the same between start and stop.
bool MyVideoSource::setRoomConfig(yalo::RoomConfig* config) {
    std::lock_guard<std::mutex> lock(mu_);
    m_roomConfig = config;
    return true;
}

void MyVideoSource::setPreviewRender(void* hwnd) {
    RTC_LOG(LS_INFO) << "MyVideoSource::setPreviewRender";
    std::lock_guard<std::mutex> lock(mu_);
    previewRender = hwnd;
}

void MyVideoSource::setNoVideo(bool value) { noVideo = value; }

bool MyVideoSource::start() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!m_roomConfig) {
        RTC_LOG(LS_INFO) << "MyVideoSource::start m_roomConfig nullptr";
        return false;
    }
    if (yalo::ExtAppVideoSource* app = appSource(m_roomConfig)) {
        app->start();
        extFrameBuffer.assign(static_cast<size_t>(kPlane) * 3, 0);
        dataY = extFrameBuffer.data();
        dataU = extFrameBuffer.data() + kPlane;
        dataV = extFrameBuffer.data() + 2 * kPlane;
    } else {
        // An id already stored, by switchTo or by an earlier start, wins over the one in the
        // config.
        if (cameraId.empty()) cameraId = m_roomConfig->camId;
        Utils::videoProfileToSize(m_roomConfig->videoProfile, width, height);
        // With noVideo set, start still succeeds and sets the size, but leaves captureStarted
        // false.
        if (!noVideo) {
            const bool ok = getYaloVideoCapture()->startCapture(cameraId, width, height);
            RTC_LOG(LS_INFO) << "getYaloVideoCapture()->startCapture,ret:" << ok;
            if (!ok) {
                RTC_LOG(LS_ERROR) << "startCapture failed";
                return false;
            }
            captureStarted = true;
        }
    }
    RTC_LOG(LS_INFO) << "MyVideoSource::start";
    return true;
}

void MyVideoSource::stop() {
    std::lock_guard<std::mutex> lock(mu_);
    if (m_roomConfig) {
        if (yalo::ExtAppVideoSource* app = appSource(m_roomConfig)) {
            app->stop();
            // The empty buffer also makes fillFromApp return false until the next start allocates
            // it again.
            extFrameBuffer.clear();
            extFrameBuffer.shrink_to_fit();
            dataY = dataU = dataV = nullptr;
        } else if (captureStarted) {
            RTC_LOG(LS_INFO) << "getYaloVideoCapture()->stopCapture()";
            getYaloVideoCapture()->stopCapture();
            captureStarted = false;
        }
    }
    RTC_LOG(LS_INFO) << "MyVideoSource::stop";
}

void MyVideoSource::statPreview() {
    std::lock_guard<std::mutex> control(controlMu_);
    RTC_LOG(LS_INFO) << "MyVideoSource::statPreview";
    if (previewing) return;
    if (!start()) {
        RTC_LOG(LS_INFO) << "getYaloVideoCapture()->startCapture failed";
        AppData::getInstance()->onPreviewResult(-3, "startCapture failed");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Reached in camera mode when start skipped the capture because of noVideo: the preview
        // opens the camera itself, at the size start has just set.
        if (!captureStarted && !appSource(m_roomConfig)) {
            RTC_LOG(LS_INFO) << "statPreview start capture,width:" << width << ",height:" << height;
            if (!getYaloVideoCapture()->startCapture(cameraId, width, height)) {
                RTC_LOG(LS_INFO) << "getYaloVideoCapture()->startCapture failed";
                AppData::getInstance()->onPreviewResult(-3, "startCapture failed");
                return;
            }
            captureStarted = true;
        }
    }
    // Set before the thread exists, because the loop tests it first and would otherwise end at
    // once.
    previewing = true;
    previewThread = std::thread([this] { previewLoop(); });
}

// Clears the flag, joins, then stops the source, so the thread is not pulling pictures while the
// source shuts down. mu_ must not be held during the join, as the loop needs it to finish its
// turn. Call this from a thread other than the preview's, which would wait for itself.
void MyVideoSource::stopPreview() {
    std::lock_guard<std::mutex> control(controlMu_);
    if (!previewing) return;
    RTC_LOG(LS_INFO) << "stopPreview";
    previewing = false;
    if (previewThread.joinable()) previewThread.join();
    RTC_LOG(LS_INFO) << "stop()";
    stop();
}

// The id is stored in any case and serves the next start. A live switch happens only while a
// capture and the preview are both running, and it is made after mu_ is released.
void MyVideoSource::switchTo(const std::string& id) {
    std::lock_guard<std::mutex> control(controlMu_);
    bool running;
    {
        std::lock_guard<std::mutex> lock(mu_);
        cameraId = id;
        running = captureStarted && previewing;
    }
    if (running) {
        RTC_LOG(LS_INFO) << "getYaloVideoCapture()->switchTo";
        getYaloVideoCapture()->switchTo(id);
    }
}

bool MyVideoSource::fillFromApp() {
    yalo::ExtAppVideoSource* app = appSource(m_roomConfig);
    if (!app || extFrameBuffer.empty()) return false;
    int w = 0, h = 0, sy = 0, su = 0, sv = 0;
    bool ok = false;
    uint8_t* y = extFrameBuffer.data();
    app->fillFrame(&w, &h, y, &sy, y + kPlane, &su, y + 2 * kPlane, &sv, &ok);
    if (!ok) return false;
    // The size and strides reach the members only after this check, so a dropped picture leaves
    // the previous geometry in place.
    if (!fitsPlanes(w, h, sy, su, sv)) {
        RTC_LOG(LS_WARNING) << "application video frame does not fit, dropped,width:" << w << ",height:" << h;
        return false;
    }
    width = w;
    height = h;
    strideY = sy;
    strideU = su;
    strideV = sv;
    return true;
}

// Needs mu_ held. The frame is made once, at the size current on the first request, and the same
// object is returned from then on.
std::shared_ptr<yalo::VideoFrame> MyVideoSource::blackFrameLocked() {
    if (!blackFrame) {
        RTC_LOG(LS_INFO) << "init black video frame";
        blackFrame = yalo_avengine::makeBlackFrame(width, height);
    }
    return blackFrame;
}

void MyVideoSource::previewLoop() {
    RTC_LOG(LS_INFO) << "start preview thread";
    bool gotFirst = false;
    while (previewing) {
        std::shared_ptr<yalo::VideoFrame> frame;
        yalo::ExtVideoRender* render = nullptr;
        yalo::VideoPixelFormat format = yalo::PIXEL_FORMAT_RGB32;
        bool mirror = false;
        void* window = nullptr;
        int fps = 0;
        {
            // Takes the settings and the picture in one locked step, so a turn works with one
            // consistent set, and a changed frame rate, sink or mirror flag takes effect on the
            // next turn.
            std::lock_guard<std::mutex> lock(mu_);
            if (m_roomConfig) {
                fps = m_roomConfig->videoFps;
                render = m_roomConfig->extVideoRender;
                format = m_roomConfig->renderVideoFormat;
                mirror = m_roomConfig->bMirror;
            }
            window = previewRender;
            if (appSource(m_roomConfig)) {
                // The application's pictures are pulled through getVideoFrame only.
                fillFromApp();
            } else if (!noVideo) {
                frame = yalo_avengine::takeCameraFrame(&gotFirst);
            } else {
                frame = blackFrameLocked();
            }
            if (frame) {
                width = frame->width();
                height = frame->height();
                // No plane pointers of a frame are kept beyond this turn.
                dataY = dataU = dataV = nullptr;
                strideY = frame->StrideY();
                strideU = frame->StrideU();
                strideV = frame->StrideV();
            }
        }
        // Delivery runs without mu_, so a slow sink or window does not hold up getVideoFrame.
        // renderer and argb_ can be used here unlocked because this thread alone touches them. The
        // flag is tested again so that a stop requested during the pull skips the delivery.
        if (previewing && frame) {
            const int w = frame->width(), h = frame->height();
            // A sink takes precedence over a window. I420 planes are passed on as they are; the
            // mirror flag is applied only on the RGB32 path to a sink.
            if (render && format == yalo::PIXEL_FORMAT_I420) {
                const char* planes[3] = {reinterpret_cast<const char*>(frame->DataY()),
                                         reinterpret_cast<const char*>(frame->DataU()),
                                         reinterpret_cast<const char*>(frame->DataV())};
                const int lengths[3] = {w * h, ((h + 1) / 2) * frame->StrideV(), ((h + 1) / 2) * frame->StrideV()};
                const int strides[3] = {frame->StrideY(), frame->StrideU(), frame->StrideV()};
                render->OnVideoData(planes, lengths, "0", w, h, strides, yalo::PIXEL_FORMAT_I420);
            } else if (render) {
                const uint8_t* argb = argb_.convert(*frame, mirror);
                if (argb) {
                    const char* planes[1] = {reinterpret_cast<const char*>(argb)};
                    // Four bytes per pixel without row padding: 640x480 gives a stride of 2560 and
                    // a length of 1228800.
                    const int lengths[1] = {w * h * 4};
                    const int strides[1] = {w * 4};
                    render->OnVideoData(planes, lengths, "0", w, h, strides, yalo::PIXEL_FORMAT_RGB32);
                }
            } else if (window) {
                if (!renderer) {
                    renderer = std::make_unique<D3D9VideoRenders>();
                    renderer->setFitMode(true);
                    renderer->Init(window, w, h, true);
                }
                if (!renderer->isSameSize(w, h)) renderer->Init(window, w, h, true);
                const uint8_t* argb = argb_.convert(*frame, false);
                if (argb) renderer->RenderRgb(argb);
            }
        }
        // Without a config fps is still 0 here, so previewIntervalMs has to accept that value.
        sleep_(yalo_avengine::previewIntervalMs(fps));
    }
}

std::shared_ptr<yalo::VideoFrame> MyVideoSource::getVideoFrame() {
    std::shared_ptr<yalo::VideoFrame> result;
    bool mirror = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!m_roomConfig) return nullptr;
        mirror = m_roomConfig->bMirror;
        if (appSource(m_roomConfig)) {
            if (!fillFromApp()) return nullptr;
            // A copy: the plane buffers are rewritten by the next pull.
            result.reset(yalo::VideoFrameImpl::createWithStrides(width, height, strideY, strideU, strideV));
            result->copyFrom(width, height, strideY, strideU, strideV, extFrameBuffer.data(),
                             extFrameBuffer.data() + kPlane, extFrameBuffer.data() + 2 * kPlane);
        } else if (!noVideo && captureStarted) {
            result = getYaloVideoCapture()->getLatestFrame();  // a copy owned by the result
            if (result) {
                // Remembers the camera's real size, which may differ from the profile's and is
                // what a black picture made later will use.
                width = result->width();
                height = result->height();
            }
        } else if (width * height != 0) {
            result = blackFrameLocked();
        }
    }
    // Mirroring needs no lock, since result keeps its frame alive. With noVideo set it is skipped:
    // a black picture looks the same mirrored.
    if (mirror && !noVideo && result) {
        // Each caller gets a mirror image of its own that later calls never touch.
        std::shared_ptr<yalo::VideoFrame> mirrored(yalo::VideoFrameImpl::createWithStrides(
            result->width(), result->height(), result->StrideY(), result->StrideU(), result->StrideV()));
        libyuv::I420Mirror(result->DataY(), result->StrideY(), result->DataU(), result->StrideU(), result->DataV(),
                           result->StrideV(), mirrored->MutableDataY(), mirrored->StrideY(),
                           mirrored->MutableDataU(), mirrored->StrideU(), mirrored->MutableDataV(),
                           mirrored->StrideV(), result->width(), result->height());
        // I420Mirror writes pixels only, so both time values have to be carried over by hand.
        mirrored->set_timestamp(result->timestamp());
        mirrored->set_time_ms(result->time_ms());
        return mirrored;
    }
    return result;
}
