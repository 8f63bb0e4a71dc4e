// Uses the beauty filter through its public header and shared library only.
#include <cstdio>
#include <cstring>
#include <vector>

#include "IYaloRirada.h"

// Each failed step returns its own code from 10 to 15, so the exit status alone tells the calling
// test where the run stopped.
int main() {
    if (YaloRiradaMainThreadInit(-1, "/") != 0) return 10;
    IYaloRirada* filter = YaloRiradaCreate(0);
    if (!filter || !filter->IsSupported()) return 11;
    if (!filter->Init(320, 240)) return 12;
    std::vector<uint8_t> frame(320 * 240 * 3, 90);
    // Rows 40 to 99 and columns 50 to 129 turn magenta on grey, which is the 80x60 rectangle at
    // 50,40 expected below.
    for (int y = 40; y < 100; ++y)
        for (int x = 50; x < 130; ++x) {
            uint8_t* p = &frame[(static_cast<size_t>(y) * 320 + x) * 3];
            p[0] = 255;  // blue
            p[1] = 0;
            p[2] = 255;  // red
        }
    int32_t faces = 0;
    if (!filter->ProcessBGR(frame.data(), 320, 240, &faces) || faces != 1) return 13;
    bool valid = false;
    int32_t x = 0, y = 0, w = 0, h = 0;
    filter->GetFaceRect(&valid, &x, &y, &w, &h);
    if (!valid || x != 50 || y != 40 || w != 80 || h != 60) return 14;
    std::printf("face %d,%d %dx%d\n", x, y, w, h);
    YaloRiradaDestory(&filter);
    return filter == nullptr ? 0 : 15;
}
