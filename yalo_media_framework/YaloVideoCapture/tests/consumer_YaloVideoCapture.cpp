// Built on the public headers only and linked against the shared library:
// captures from the synthetic camera until a picture arrives.
#include <chrono>
#include <cstdio>
#include <thread>

#include "IYaloVideoCapture.h"

int main() {
    IYaloVideoCapture* cam = getYaloVideoCapture();
    if (!cam) return 1;
    cam->setLogCallback(nullptr);
    if (cam->getCameraCount() < 1) return 2;
    char name[128], id[128];
    if (!cam->getCameraNameAndId(0, name, sizeof name, id, sizeof id)) return 3;
    if (!cam->startCapture(id, 320, 240)) return 4;
    std::shared_ptr<yalo::VideoFrame> frame;
    for (int i = 0; i < 500 && !frame; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        frame = cam->getLatestFrame();
    }
    cam->stopCapture();
    if (!frame) return 5;
    if (frame->width() <= 0 || frame->height() <= 0 || !frame->DataY()) return 6;
    std::printf("YaloVideoCapture consumer ok: %s, %dx%d\n", name, frame->width(), frame->height());
    return 0;
}
