// Lists the cameras the capture library sees and, on request, captures from
// one for a while and saves the last picture as PNG.
//
//   yalo_camera_probe                         list the cameras
//   yalo_camera_probe ID WxH SECONDS [PNG]    capture, count pictures, save
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "IYaloVideoCapture.h"
#include "libyuv/convert_argb.h"
#include "platform_os/offscreen_window.h"

// Returns 0 after listing or a finished capture, 2 for a malformed size, and 1 when capture, the
// picture or the PNG fails.
int main(int argc, char** argv) {
    IYaloVideoCapture* cam = getYaloVideoCapture();
    const int count = cam->getCameraCount();
    std::printf("cameras: %d\n", count);
    // A count of -1, meaning the cameras could not be listed, skips the loop.
    for (int i = 0; i < count; ++i) {
        char name[512] = {0}, id[512] = {0};
        if (cam->getCameraNameAndId(i, name, sizeof(name), id, sizeof(id)))
            std::printf("  %d: %s [%s]\n", i, name, id);
    }
    if (argc < 4) return 0;

    int w = 0, h = 0;
    // Both numbers must be read: "640x480" gives 2, while "640" gives 1 and is refused.
    if (std::sscanf(argv[2], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
        std::fprintf(stderr, "size must be WIDTHxHEIGHT\n");
        return 2;
    }
    const double seconds = std::atof(argv[3]);
    // Set before the start so that the device and capability choice is logged too. The variable
    // only has to exist; its value is not looked at.
    if (std::getenv("YALO_CAMERA_PROBE_LOG"))
        cam->setLogCallback([](const char* line) { std::fputs(line, stderr); });
    if (!cam->startCapture(argv[1], w, h)) {
        std::fprintf(stderr, "capture did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Taken before stopCapture, which discards the cached picture; this copy remains valid.
    std::shared_ptr<yalo::VideoFrame> frame = cam->getLatestFrame();
    cam->stopCapture();
    if (!frame) {
        std::fprintf(stderr, "no picture arrived\n");
        return 1;
    }
    std::printf("picture %dx%d\n", frame->width(), frame->height());
    if (argc >= 5) {
        // One 32-bit element per pixel, so a row is width * 4 bytes: 640x480 needs 307200 elements
        // and a stride of 2560.
        std::vector<uint32_t> argb(static_cast<size_t>(frame->width()) * frame->height());
        auto* out = reinterpret_cast<uint8_t*>(argb.data());
        libyuv::I420ToARGB(frame->DataY(), frame->StrideY(), frame->DataU(), frame->StrideU(), frame->DataV(),
                           frame->StrideV(), out, frame->width() * 4, frame->width(), frame->height());
        if (!platform_os::writePngFromArgb(argv[4], out, frame->width() * 4, frame->width(), frame->height())) {
            std::fprintf(stderr, "cannot write %s\n", argv[4]);
            return 1;
        }
        std::printf("saved %s\n", argv[4]);
    }
    return 0;
}
