#include "platform_os/offscreen_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace platform_os;

TEST(OffscreenWindow, LifecycleAndSizes) {
  struct {
    int w, h;
    bool ok;
  } cases[] = {{1, 1, true}, {800, 600, true}, {0, 10, false}, {10, -1, false}, {16385, 4, false}};
  for (const auto& c : cases) {
    WindowHandle h = createOffscreenWindow(c.w, c.h);
    EXPECT_EQ(h != 0, c.ok) << c.w << "x" << c.h;
    if (h) destroyOffscreenWindow(h);
  }

  WindowHandle a = createOffscreenWindow(4, 3);
  WindowHandle b = createOffscreenWindow(4, 3);
  ASSERT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(isOffscreenWindow(a));
  EXPECT_FALSE(isOffscreenWindow(0));
  EXPECT_FALSE(isOffscreenWindow(1));
  EXPECT_EQ(windowHandleFromPointer(windowHandleToPointer(a)), a);

  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(readOffscreenWindowPixels(a, &px, &w, &h));
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(px, std::vector<uint32_t>(12, 0xFF000000u));

  // A picture is taken only at exactly the client size; rows may be padded.
  std::vector<uint8_t> pic(3 * 20, 0x7F);
  EXPECT_TRUE(presentToOffscreenWindow(a, pic.data(), 20, 4, 3));
  EXPECT_FALSE(presentToOffscreenWindow(a, pic.data(), 20, 5, 3));
  EXPECT_FALSE(presentToOffscreenWindow(a, pic.data(), 12, 4, 3));
  EXPECT_EQ(offscreenWindowPresentCount(a), 1u);
  ASSERT_TRUE(readOffscreenWindowPixels(a, &px, &w, &h));
  EXPECT_EQ(px[11], 0x7F7F7F7Fu);

  // Another process reaches the same window by its handle.
  const pid_t child = fork();
  if (child == 0) {
    std::vector<uint32_t> red(12, 0xFFFF0000u);
    _exit(presentToOffscreenWindow(a, reinterpret_cast<const uint8_t*>(red.data()), 16, 4, 3) ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(readOffscreenWindowPixels(a, &px, &w, &h));
  EXPECT_EQ(px[0], 0xFFFF0000u);
  EXPECT_EQ(offscreenWindowPresentCount(a), 2u);

  // Growing moves the pixels into a larger segment; shrinking keeps it.
  EXPECT_TRUE(resizeOffscreenWindow(a, 640, 480));
  ASSERT_TRUE(readOffscreenWindowPixels(a, &px, &w, &h));
  EXPECT_EQ(px.size(), 640u * 480u);
  EXPECT_EQ(px.back(), 0xFF000000u);
  EXPECT_TRUE(resizeOffscreenWindow(a, 6, 2));
  EXPECT_FALSE(resizeOffscreenWindow(a, 0, 2));
  ASSERT_TRUE(offscreenWindowClientSize(a, &w, &h));
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 2);

  EXPECT_TRUE(destroyOffscreenWindow(a));
  EXPECT_FALSE(destroyOffscreenWindow(a));
  EXPECT_FALSE(isOffscreenWindow(a));
  EXPECT_FALSE(offscreenWindowClientSize(a, &w, &h));
  EXPECT_FALSE(presentToOffscreenWindow(a, pic.data(), 24, 6, 2));
  EXPECT_FALSE(saveOffscreenWindowPng(a, "/tmp/never.png"));
  EXPECT_TRUE(isOffscreenWindow(b));
  destroyOffscreenWindow(b);
}

// Presents keep the window mapped between pictures; a window grown or
// destroyed meanwhile by another process is seen as it now is.
TEST(OffscreenWindow, WindowInUseChangedByAnotherProcess) {
  auto inChild = [](auto body) {
    const pid_t child = fork();
    if (child == 0) _exit(body() ? 0 : 1);
    int status = -1;
    return waitpid(child, &status, 0) == child && status == 0;
  };
  WindowHandle win = createOffscreenWindow(8, 4);
  ASSERT_NE(win, 0u);
  std::vector<uint32_t> grey(64 * 48, 0xFF808080u);
  const auto* pic = reinterpret_cast<const uint8_t*>(grey.data());
  ASSERT_TRUE(presentToOffscreenWindow(win, pic, 8 * 4, 8, 4));

  ASSERT_TRUE(inChild([&] { return resizeOffscreenWindow(win, 64, 48); }));
  EXPECT_FALSE(presentToOffscreenWindow(win, pic, 8 * 4, 8, 4));
  ASSERT_TRUE(presentToOffscreenWindow(win, pic, 64 * 4, 64, 48));
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(readOffscreenWindowPixels(win, &px, &w, &h));
  EXPECT_EQ(px, grey);
  EXPECT_EQ(offscreenWindowPresentCount(win), 2u);

  ASSERT_TRUE(inChild([&] { return destroyOffscreenWindow(win); }));
  EXPECT_FALSE(presentToOffscreenWindow(win, pic, 64 * 4, 64, 48));
  EXPECT_FALSE(isOffscreenWindow(win));
  EXPECT_FALSE(readOffscreenWindowPixels(win, &px, &w, &h));
}

TEST(OffscreenWindow, ConcurrentUseFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<WindowHandle> made(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &made] {
      WindowHandle h = createOffscreenWindow(32, 16);
      std::vector<uint8_t> pic(32 * 16 * 4, static_cast<uint8_t>(t));
      for (int i = 0; i < 50; ++i) {
        presentToOffscreenWindow(h, pic.data(), 32 * 4, 32, 16);
        resizeOffscreenWindow(h, 32, 16);
      }
      made[t] = h;
    });
  }
  for (auto& th : threads) th.join();
  for (WindowHandle h : made) {
    EXPECT_EQ(offscreenWindowPresentCount(h), 50u);
    EXPECT_TRUE(destroyOffscreenWindow(h));
  }
}

// The saved file, decoded by ffmpeg, gives back exactly the window's colours.
TEST(OffscreenWindow, SavedPngDecodesToThePixels) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null 2>&1"), 0)
      << "ffmpeg is required to decode the saved PNG";
  const int w = 301, h = 230;
  WindowHandle win = createOffscreenWindow(w, h);
  std::vector<uint32_t> pic(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      pic[static_cast<size_t>(y) * w + x] =
          0xFF000000u | (uint32_t(x & 0xFF) << 16) | (uint32_t(y & 0xFF) << 8) | uint32_t((x * y) & 0xFF);
  ASSERT_TRUE(presentToOffscreenWindow(win, reinterpret_cast<const uint8_t*>(pic.data()), w * 4, w, h));
  const std::string dir = std::string(std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "/tmp");
  std::system(("mkdir -p '" + dir + "'").c_str());
  const std::string png = dir + "/window_" + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(saveOffscreenWindowPng(win, png));
  destroyOffscreenWindow(win);

  const std::string cmd = "ffmpeg -v error -i '" + png + "' -f rawvideo -pix_fmt bgra -";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<uint32_t> back(pic.size());
  const size_t got = fread(back.data(), 4, back.size(), p);
  EXPECT_EQ(pclose(p), 0);
  ASSERT_EQ(got, back.size());
  EXPECT_EQ(back, pic);
  std::remove(png.c_str());

  // A plain picture is stored compressed.
  win = createOffscreenWindow(w, h);
  std::vector<uint32_t> flat(pic.size(), 0xFF2080C0u);
  ASSERT_TRUE(presentToOffscreenWindow(win, reinterpret_cast<const uint8_t*>(flat.data()), w * 4, w, h));
  ASSERT_TRUE(saveOffscreenWindowPng(win, png));
  destroyOffscreenWindow(win);
  struct stat st;
  ASSERT_EQ(stat(png.c_str(), &st), 0);
  EXPECT_LT(st.st_size, w * h * 3 / 20) << "compressed, not stored";
  EXPECT_FALSE(writePngFromArgb(dir + "/no/such/folder/x.png", reinterpret_cast<const uint8_t*>(flat.data()), w * 4, w, h));
  std::remove(png.c_str());
}

// A window's rectangle follows its size; posted messages wait in order in the
// window (the newest 64), are taken once, and reach no handle that is not a
// window; a child process reads the same queue by handle.
TEST(OffscreenWindow, RectangleAndPostedMessages) {
  WindowHandle win = createOffscreenWindow(320, 200);
  ASSERT_NE(win, 0u);
  WindowRect rect{-1, -1, -1, -1};
  ASSERT_TRUE(getOffscreenWindowRect(win, &rect));
  EXPECT_EQ(0, rect.left);
  EXPECT_EQ(0, rect.top);
  EXPECT_EQ(320, rect.right);
  EXPECT_EQ(200, rect.bottom);
  ASSERT_TRUE(resizeOffscreenWindow(win, 1000, 30));
  ASSERT_TRUE(getOffscreenWindowRect(win, &rect));
  EXPECT_EQ(1000, rect.right);
  EXPECT_EQ(30, rect.bottom);

  for (int i = 0; i < 70; ++i) ASSERT_TRUE(postOffscreenWindowMessage(win, 10224, i, -i));
  std::vector<WindowMessage> got;
  ASSERT_TRUE(takeOffscreenWindowMessages(win, &got));
  ASSERT_EQ(64u, got.size());
  EXPECT_EQ(6u, got.front().wParam);  // the six oldest went
  EXPECT_EQ(-6, got.front().lParam);
  EXPECT_EQ(69u, got.back().wParam);
  ASSERT_TRUE(takeOffscreenWindowMessages(win, &got));
  EXPECT_TRUE(got.empty());

  const pid_t child = fork();
  if (child == 0) _exit(postOffscreenWindowMessage(win, 7, 8, 9) ? 0 : 1);
  int status = -1;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_EQ(0, status);
  ASSERT_TRUE(takeOffscreenWindowMessages(win, &got));
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(7u, got[0].message);

  ASSERT_TRUE(destroyOffscreenWindow(win));
  EXPECT_FALSE(postOffscreenWindowMessage(win, 10224, 1, 1));
  EXPECT_FALSE(postOffscreenWindowMessage(12345, 10224, 1, 1));
  EXPECT_FALSE(getOffscreenWindowRect(win, &rect));
  EXPECT_FALSE(takeOffscreenWindowMessages(win, &got));
}

namespace {
uint32_t pixelAt(WindowHandle w, int x, int y) {
  std::vector<uint32_t> px;
  int ww = 0, hh = 0;
  if (!readOffscreenWindowPixels(w, &px, &ww, &hh) || x >= ww || y >= hh) return 0;
  return px[static_cast<size_t>(y) * ww + x];
}
}  // namespace

TEST(OffscreenWindow, ChildrenPositionsZOrderAndComposition) {
  WindowHandle parent = createOffscreenWindow(40, 30);
  WindowHandle a = createOffscreenWindow(10, 10);
  WindowHandle b = createOffscreenWindow(10, 10);
  WindowHandle grandchild = createOffscreenWindow(2, 2);
  ASSERT_TRUE(parent && a && b && grandchild);
  ASSERT_TRUE(setOffscreenWindowClass(a, "lecture"));
  ASSERT_TRUE(setOffscreenWindowClass(b, "teacher"));
  EXPECT_EQ(offscreenWindowClass(a), "lecture");
  EXPECT_FALSE(setOffscreenWindowClass(a, std::string(256, 'x')));

  EXPECT_TRUE(setOffscreenWindowParent(a, parent));
  EXPECT_TRUE(setOffscreenWindowParent(b, parent));
  EXPECT_EQ(offscreenWindowParent(a), parent);
  EXPECT_EQ(offscreenWindowChildren(parent), (std::vector<WindowHandle>{b, a})) << "a new child goes on top";
  EXPECT_FALSE(setOffscreenWindowParent(parent, a)) << "no cycles";
  EXPECT_FALSE(setOffscreenWindowParent(a, a));
  EXPECT_EQ(findOffscreenWindow(parent, "lecture"), a);
  EXPECT_EQ(findOffscreenWindow(parent, "Lecture"), 0u);

  // Positions: a child's rectangle is its place inside the parent.
  EXPECT_TRUE(moveOffscreenWindow(a, 5, 4, 10, 10));
  EXPECT_TRUE(moveOffscreenWindow(b, 10, 8, 12, 6));
  WindowRect r{};
  ASSERT_TRUE(getOffscreenWindowRect(b, &r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 8);
  EXPECT_EQ(r.right, 22);
  EXPECT_EQ(r.bottom, 14);
  ASSERT_TRUE(getOffscreenWindowRect(parent, &r));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 40);

  // Composition: b over a over the parent, as the z-order says.
  ASSERT_TRUE(setOffscreenWindowColor(parent, 0x000000FFu));
  ASSERT_TRUE(setOffscreenWindowColor(a, 0xFFFF0000u));
  ASSERT_TRUE(setOffscreenWindowColor(b, 0xFF00FF00u));
  EXPECT_EQ(pixelAt(parent, 0, 0), 0xFF0000FFu) << "the colour is opaque";
  EXPECT_EQ(pixelAt(parent, 6, 5), 0xFFFF0000u);
  EXPECT_EQ(pixelAt(parent, 12, 10), 0xFF00FF00u) << "b is on top where both lie";
  EXPECT_EQ(pixelAt(parent, 21, 13), 0xFF00FF00u);
  EXPECT_EQ(pixelAt(parent, 22, 13), 0xFF0000FFu);
  ASSERT_TRUE(setOffscreenWindowZOrder(b, true));
  EXPECT_EQ(offscreenWindowChildren(parent), (std::vector<WindowHandle>{a, b}));
  EXPECT_EQ(pixelAt(parent, 12, 10), 0xFFFF0000u) << "a on top after b went to the bottom";

  // A grandchild is composed through its parent; an invisible child is not drawn.
  ASSERT_TRUE(setOffscreenWindowParent(grandchild, a));
  ASSERT_TRUE(moveOffscreenWindow(grandchild, 1, 1, 2, 2));
  ASSERT_TRUE(setOffscreenWindowColor(grandchild, 0xFFFFFFFFu));
  ASSERT_TRUE(getOffscreenWindowRect(grandchild, &r));
  EXPECT_EQ(r.left, 6);
  EXPECT_EQ(r.top, 5);
  EXPECT_EQ(pixelAt(parent, 6, 5), 0xFFFFFFFFu);
  uint32_t style = 0, ex = 0;
  ASSERT_TRUE(getOffscreenWindowStyle(a, &style, &ex));
  EXPECT_EQ(style, kWindowStyleVisible);
  ASSERT_TRUE(setOffscreenWindowStyle(a, 0, kWindowExStyleLayered));
  EXPECT_EQ(pixelAt(parent, 6, 5), 0xFF0000FFu);
  EXPECT_EQ(pixelAt(parent, 12, 10), 0xFF00FF00u);
  // The window's own pixels stay its own.
  std::vector<uint32_t> own;
  int w = 0, h = 0;
  ASSERT_TRUE(readOffscreenWindowPixels(b, &own, &w, &h));
  EXPECT_EQ(w, 12);
  EXPECT_EQ(own[0], 0xFF00FF00u);

  // Re-parenting leaves the old list; destroying the parent destroys its tree.
  ASSERT_TRUE(setOffscreenWindowParent(b, 0));
  EXPECT_EQ(offscreenWindowChildren(parent), (std::vector<WindowHandle>{a}));
  EXPECT_TRUE(destroyOffscreenWindow(parent));
  EXPECT_FALSE(isOffscreenWindow(a));
  EXPECT_FALSE(isOffscreenWindow(grandchild));
  EXPECT_TRUE(isOffscreenWindow(b));
  EXPECT_TRUE(destroyOffscreenWindow(b));
}

TEST(OffscreenWindow, TopLevelSearchAndDestroyedChildLeavesItsParent) {
  WindowHandle top = createOffscreenWindow(4, 4);
  ASSERT_TRUE(setOffscreenWindowClass(top, "only-here-class"));
  EXPECT_EQ(findOffscreenWindow(0, "only-here-class"), top);
  WindowHandle child = createOffscreenWindow(2, 2);
  ASSERT_TRUE(setOffscreenWindowClass(child, "only-here-child"));
  ASSERT_TRUE(setOffscreenWindowParent(child, top));
  EXPECT_EQ(findOffscreenWindow(0, "only-here-child"), 0u) << "children are no top-level windows";
  EXPECT_TRUE(destroyOffscreenWindow(child));
  EXPECT_TRUE(offscreenWindowChildren(top).empty());
  EXPECT_TRUE(destroyOffscreenWindow(top));
  EXPECT_EQ(findOffscreenWindow(0, "only-here-class"), 0u);
}

// Drawing in place: what the function writes is the window's picture and
// counts as a present there and above; a refused size or a failed drawing
// counts nothing, and a refused size never calls the function.
TEST(OffscreenWindow, DrawingInPlaceCountsLikeAPresent) {
  const WindowHandle parent = createOffscreenWindow(8, 6);
  const WindowHandle child = createOffscreenWindow(3, 2);
  ASSERT_TRUE(setOffscreenWindowParent(child, parent));
  int calls = 0;
  EXPECT_TRUE(drawInOffscreenWindow(child, 3, 2, [&](uint8_t* p, int stride) {
    ++calls;
    EXPECT_EQ(stride, 12);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) reinterpret_cast<uint32_t*>(p + y * stride)[x] = 0xFF000000u | (y * 16 + x);
    return true;
  }));
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(readOffscreenWindowPixels(child, &px, &w, &h));
  EXPECT_EQ(px, (std::vector<uint32_t>{0xFF000000u, 0xFF000001u, 0xFF000002u, 0xFF000010u, 0xFF000011u,
                                       0xFF000012u}));
  EXPECT_EQ(offscreenWindowPresentCount(child), 1u);
  EXPECT_EQ(offscreenWindowPresentCount(parent), 1u);

  EXPECT_FALSE(drawInOffscreenWindow(child, 3, 3, [&](uint8_t*, int) { return ++calls, true; }));
  EXPECT_FALSE(drawInOffscreenWindow(child, 3, 2, [&](uint8_t*, int) { return ++calls, false; }));
  EXPECT_FALSE(drawInOffscreenWindow(child, 3, 2, nullptr));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(offscreenWindowPresentCount(child), 1u);
  EXPECT_EQ(offscreenWindowPresentCount(parent), 1u);
  destroyOffscreenWindow(parent);
  EXPECT_FALSE(drawInOffscreenWindow(child, 3, 2, [&](uint8_t*, int) { return ++calls, true; }));
  EXPECT_EQ(calls, 2);
}
