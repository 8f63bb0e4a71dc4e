#pragma once

// Offscreen windows: in place of native windows, a window handle is an opaque
// 64-bit id of a surface with a client size and 32-bit pixels (bytes blue,
// green, red, alpha in memory order, rows without padding). Renderers present
// pictures into it; tests and the demo read the pixels back or save them as
// PNG. A window lives in shared memory named after its handle, so every
// library of the process (each links its own copy of this layer) and other
// processes of the user reach the same window. All functions are
// thread-safe; an unknown or destroyed handle is answered with false (or 0).
// A window left behind by a process that ended is removed by the next
// process that creates one.

#include <cstdint>
#include <string>
#include <vector>

namespace platform_os {

using WindowHandle = uint64_t;  // 0 is never a window

// A new window with opaque black pixels; 0 when a size is not in 1..16384.
WindowHandle createOffscreenWindow(int width, int height);
bool destroyOffscreenWindow(WindowHandle window);
bool isOffscreenWindow(WindowHandle window);
// A new client size; the pixels are reset to opaque black.
bool resizeOffscreenWindow(WindowHandle window, int width, int height);
bool offscreenWindowClientSize(WindowHandle window, int* width, int* height);

// Replaces the pixels with a picture of exactly the client size (rows of
// |stride| bytes); false when the sizes differ or the window is gone.
bool presentToOffscreenWindow(WindowHandle window, const uint8_t* pixels, int stride,
                              int width, int height);
// How many pictures were presented since the window was made.
uint64_t offscreenWindowPresentCount(WindowHandle window);
// The window's rectangle on the (virtual) desktop: offscreen windows sit at
// the origin, so it is (0, 0, width, height).
struct WindowRect {
  int32_t left, top, right, bottom;
};
bool getOffscreenWindowRect(WindowHandle window, WindowRect* rect);

// A message posted to a window waits in the window's queue (the newest 64;
// the oldest goes when more arrive) until it is taken. False for a handle
// that is no window: nothing is delivered then.
struct WindowMessage {
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};
bool postOffscreenWindowMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);
// Takes every waiting message, oldest first.
bool takeOffscreenWindowMessages(WindowHandle window, std::vector<WindowMessage>* messages);

// A copy of the pixels, one uint32_t each (0xAARRGGBB).
bool readOffscreenWindowPixels(WindowHandle window, std::vector<uint32_t>* pixels,
                               int* width, int* height);
// Saves the pixels as an 8-bit RGB PNG file.
bool saveOffscreenWindowPng(WindowHandle window, const std::string& path);

// Writes 32-bit pixels (as above) as an 8-bit RGB PNG file.
bool writePngFromArgb(const std::string& path, const uint8_t* pixels, int stride,
                      int width, int height);

// Writes 32-bit pixels (as above) as a baseline JPEG file (libjpeg).
bool writeJpegFromArgb(const std::string& path, const uint8_t* pixels, int stride, int width, int height,
                       int quality = 90);

// Writes packed R, G, B (and A with alpha) bytes, row after row, as a
// compressed 8-bit PNG file (libpng).
bool writePngBytes(const std::string& path, const uint8_t* bytes, int width, int height, bool alpha);

// Window handles travel through the system's interfaces as pointers.
inline void* windowHandleToPointer(WindowHandle window) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(window));
}
inline WindowHandle windowHandleFromPointer(const void* window) {
  return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(window));
}

}  // namespace platform_os
