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
#include <functional>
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
// Lets |draw| write the pixels in place (rows of |stride| bytes), the window
// held while it runs, and counts a present as above when it returns true;
// false when the client size is not width x height or the window is gone.
// |draw| must not call into this layer for the same window.
bool drawInOffscreenWindow(WindowHandle window, int width, int height,
                           const std::function<bool(uint8_t* pixels, int stride)>& draw);
// How many pictures were presented since the window was made, into the
// window or any window below it.
uint64_t offscreenWindowPresentCount(WindowHandle window);
// The window's rectangle on the (virtual) desktop: a window without a parent
// sits at the origin unless moved, so it is (0, 0, width, height); a child's
// rectangle is its position added to its parent's.
struct WindowRect {
  int32_t left, top, right, bottom;
};
bool getOffscreenWindowRect(WindowHandle window, WindowRect* rect);

// Window tree. A window may have a parent: it then sits at its position
// inside the parent (which getOffscreenWindowRect adds to the parent's own
// rectangle) and among its siblings in a z-order. Reading a parent's pixels
// composes its visible children over its own pixels, bottom child first, as
// a screen shows them. Destroying a window destroys its children. Every
// window also carries a class name (up to 255 bytes), style bits (the Win32
// values below; a new window is visible) and a background colour.
constexpr uint32_t kWindowStylePopup = 0x80000000u;
constexpr uint32_t kWindowStyleChild = 0x40000000u;
constexpr uint32_t kWindowStyleVisible = 0x10000000u;
constexpr uint32_t kWindowStyleClipSiblings = 0x04000000u;
constexpr uint32_t kWindowStyleClipChildren = 0x02000000u;
constexpr uint32_t kWindowExStyleLayered = 0x00080000u;

// A new parent (0: none); the window goes to the top of its new siblings.
// False when either is no window or the parent is the window or below it.
bool setOffscreenWindowParent(WindowHandle window, WindowHandle parent);
WindowHandle offscreenWindowParent(WindowHandle window);
// The children, top of the z-order first.
std::vector<WindowHandle> offscreenWindowChildren(WindowHandle parent);
// The topmost child of `parent` with that class (exact, case-sensitive); with
// parent 0, a window of this process without a parent. 0 when none.
WindowHandle findOffscreenWindow(WindowHandle parent, const std::string& className);
bool setOffscreenWindowClass(WindowHandle window, const std::string& className);
std::string offscreenWindowClass(WindowHandle window);
bool setOffscreenWindowStyle(WindowHandle window, uint32_t style, uint32_t exStyle);
bool getOffscreenWindowStyle(WindowHandle window, uint32_t* style, uint32_t* exStyle);
// Moves the window to the top or the bottom of its siblings.
bool setOffscreenWindowZOrder(WindowHandle window, bool bottom);
// Position inside the parent and client size (a new size resets the pixels
// to the background colour).
bool moveOffscreenWindow(WindowHandle window, int x, int y, int width, int height);
// The background colour (0xAARRGGBB, alpha forced opaque); the pixels are
// filled with it.
bool setOffscreenWindowColor(WindowHandle window, uint32_t argb);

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

// A copy of the pixels, one uint32_t each (0xAARRGGBB), with the visible
// children composed over them.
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
