// The headless plug-in host: loads a plug-in library, runs its main thread, creates
// instances, delivers page messages and collects what the plug-in posts and logs.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ypepper/c/ypp_c.h"

namespace ypp {

// One message a plug-in instance posted to its page.
struct PostedMessage {
  PP_Instance instance = 0;
  std::string json;     // the posted value as JSON text
  bool is_string = false;
  std::string text;     // the raw text when the value is a string
  std::thread::id thread;  // the thread that posted it
};

// One line the plug-in wrote to an instance's console.
struct ConsoleLine {
  PP_Instance instance = 0;
  PP_LogLevel level = PP_LOGLEVEL_LOG;
  std::string source;
  std::string text;
};

class HostImpl;

class Host {
 public:
  Host();
  ~Host();  // shuts the plug-in down when still loaded
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads the library, starts the main thread and runs PPP_InitializeModule there.
  // Only one host may have a plug-in loaded at a time in a process.
  bool Load(const std::string& library_path, std::string* error = nullptr);
  bool loaded() const;
  // Whether the host offers 3D devices (OpenGL ES); set before Load. Without them a
  // plug-in's glInitializePPAPI fails and it falls back to 2D.
  void SetGraphics3DEnabled(bool enabled);
  // Destroys the remaining instances, completes what is still queued, runs
  // PPP_ShutdownModule and unloads the library.
  void Shutdown();

  // Creates an instance with the element's attributes (in order); 0 on failure. A
  // "width" and "height" attribute also give the first view.
  PP_Instance CreateInstance(const std::vector<std::pair<std::string, std::string>>& attributes = {});
  bool DestroyInstance(PP_Instance instance);
  std::vector<PP_Instance> instances() const;

  // Page messages, delivered asynchronously on the main thread.
  bool PostText(PP_Instance instance, const std::string& text);  // as a string value
  // A JSON text converted to values (objects to dictionaries, arrays to arrays).
  bool PostJson(PP_Instance instance, const std::string& json_text, std::string* error = nullptr);

  bool ChangeView(PP_Instance instance, int32_t x, int32_t y, int32_t width, int32_t height,
                  bool visible = true, float device_scale = 1.0f, bool fullscreen = false);
  bool ChangeFocus(PP_Instance instance, bool focus);
  // Marks the instance's 3D devices lost and tells the instance.
  bool LoseContext(PP_Instance instance);

  // Swap and flush completions: while held they are kept back (the device stays busy and
  // a further swap or flush is refused); release posts the kept ones to the main thread
  // and answers how many. RefusedPresents counts the swaps and flushes refused because
  // one was still outstanding.
  void HoldPresentCompletions(bool hold);
  size_t ReleasePresentCompletions();
  size_t RefusedPresents() const;
  // Posts the plug-in made for an instance after it was destroyed (dropped, not recorded).
  size_t PostsAfterDestroy() const;

  // Waits until everything due on the main thread by now has run.
  void Sync();
  // Runs fn on the main thread and waits for it.
  void RunOnMainThread(const std::function<void()>& fn);

  // What the plug-in posted and logged so far; Take* empties the list.
  std::vector<PostedMessage> TakeMessages();
  std::vector<PostedMessage> Messages() const;
  std::vector<ConsoleLine> TakeConsole();
  // Waits until at least count messages are held (true) or the wait ends (false).
  bool WaitForMessages(size_t count, std::chrono::milliseconds wait);
  // Called for every post and console line, on the posting thread, as they come.
  void SetMessageListener(std::function<void(const PostedMessage&)> fn);
  void SetConsoleListener(std::function<void(const ConsoleLine&)> fn);

  // The last presented picture of the instance's bound device (2D flush or 3D swap),
  // as RGBA rows from the top.
  bool Snapshot(PP_Instance instance, int32_t* width, int32_t* height, std::vector<uint8_t>* rgba);
  bool SavePng(PP_Instance instance, const std::string& path);
  // The kind of device bound to the instance: "2d", "3d", or "" for none.
  std::string BoundDevice(PP_Instance instance);

  // How many page-created values are still held by the plug-in (for leak checks).
  size_t LiveVarCount() const;

 private:
  std::unique_ptr<HostImpl> impl_;
};

// Converts a value to JSON text (undefined becomes null; array buffers arrays of bytes).
std::string VarToJson(const PP_Var& var);

// Writes RGBA rows from the top as an 8-bit PNG.
bool WritePng(const std::string& path, int32_t width, int32_t height, const std::vector<uint8_t>& rgba);
// Reads a PNG into RGBA rows from the top.
bool ReadPng(const std::string& path, int32_t* width, int32_t* height, std::vector<uint8_t>* rgba);

// The line-driven program: reads requests from in, writes events to out; returns the
// exit code. argv holds the library path and options.
int RunHostProgram(int argc, char** argv, std::FILE* in, std::FILE* out);

}  // namespace ypp
