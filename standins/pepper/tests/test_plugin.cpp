// A small plug-in that exercises the host: every request is a JSON text with "cmd".
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ypepper/gles2.h"
#include "ypepper/pp.h"

#ifdef YPP_WITH_FOUNDATION
#include "ypp_gl_program.h"
#include "ypphelper.h"
#endif

namespace {

std::atomic<int> g_orphan_calls{0};

// Reads an integer member of a flat JSON object text ("key":123); enough for the test requests.
int IntField(const std::string& text, const std::string& key, int fallback) {
  size_t p = text.find("\"" + key + "\"");
  if (p == std::string::npos) return fallback;
  p = text.find(':', p);
  if (p == std::string::npos) return fallback;
  try {
    return std::stoi(text.substr(p + 1));
  } catch (...) {
    return fallback;
  }
}

std::string StringField(const std::string& text, const std::string& key) {
  size_t p = text.find("\"" + key + "\"");
  if (p == std::string::npos) return "";
  p = text.find('"', text.find(':', p) + 1);
  size_t e = text.find('"', p + 1);
  if (p == std::string::npos || e == std::string::npos) return "";
  return text.substr(p + 1, e - p - 1);
}

// An object whose callbacks must never run once it is gone.
class Helper {
 public:
  Helper() : factory_(this) {}
  pp::CompletionCallback Make() { return factory_.NewCallback(&Helper::Ran); }
  void Ran(int32_t) { ++g_orphan_calls; }

 private:
  pp::CompletionCallbackFactory<Helper, pp::ThreadSafeThreadTraits> factory_;
};

class TestInstance : public pp::Instance, public pp::Graphics3DClient {
 public:
  explicit TestInstance(PP_Instance id) : pp::Instance(id), pp::Graphics3DClient(this), factory_(this) {}

  bool Init(uint32_t argc, const char* argn[], const char* argv[]) override {
    pp::VarDictionary attrs;
    for (uint32_t i = 0; i < argc; ++i) attrs.Set(argn[i], argv[i]);
    pp::VarDictionary reply;
    reply.Set("cmd", "init");
    reply.Set("attrs", attrs);
    reply.Set("onMain", pp::Module::Get()->core()->IsMainThread());
    PostMessage(reply);
    return true;
  }

  void DidChangeView(const pp::View& view) override {
    size_ = view.GetRect().size();
    if (!context_.is_null()) context_.ResizeBuffers(size_.width(), size_.height());
    Post("{\"cmd\":\"view\",\"width\":" + std::to_string(size_.width()) + ",\"height\":" +
         std::to_string(size_.height()) + ",\"fullscreen\":" + (view.IsFullscreen() ? "true" : "false") + "}");
  }

  void Graphics3DContextLost() override {
    context_ = pp::Graphics3D();
    Post("{\"cmd\":\"contextLost\"}");
  }

  void HandleMessage(const pp::Var& message) override {
    bool on_main = pp::Module::Get()->core()->IsMainThread();
    if (message.is_dictionary()) {
      // Dictionaries come back as they are, with a mark.
      pp::VarDictionary dict(message);
      dict.Set("echoed", true);
      dict.Set("onMain", on_main);
      PostMessage(dict);
      return;
    }
    if (!message.is_string()) {
      LogToConsole(PP_LOGLEVEL_ERROR, "message type not supported");
      return;
    }
    const std::string text = message.AsString();
    const std::string cmd = StringField(text, "cmd");
    if (cmd == "echo") {
      Post("{\"cmd\":\"echo\",\"onMain\":" + std::string(on_main ? "true" : "false") + ",\"text\":\"" +
           StringField(text, "text") + "\"}");
    } else if (cmd == "threads") {
      RunThreads(IntField(text, "threads", 3), IntField(text, "count", 10));
    } else if (cmd == "delay") {
      start_ticks_ = pp::Module::Get()->core()->GetTimeTicks();
      int delay = IntField(text, "ms", 50);
      pp::Module::Get()->core()->CallOnMainThread(delay, factory_.NewCallback(&TestInstance::OnDelayed, delay));
      pp::Module::Get()->core()->CallOnMainThread(0, factory_.NewCallback(&TestInstance::OnImmediate));
    } else if (cmd == "orphan") {
      auto helper = std::make_unique<Helper>();
      pp::CompletionCallback cc = helper->Make();
      helper.reset();
      pp::Module::Get()->core()->CallOnMainThread(0, cc);
      pp::Module::Get()->core()->CallOnMainThread(0, factory_.NewCallback(&TestInstance::OnOrphanChecked));
    } else if (cmd == "gl") {
      DrawGl(IntField(text, "r", 0), IntField(text, "g", 0), IntField(text, "b", 0), IntField(text, "twice", 0) != 0);
    } else if (cmd == "2d") {
      Draw2D(IntField(text, "r", 0), IntField(text, "g", 0), IntField(text, "b", 0));
#ifdef YPP_WITH_FOUNDATION
    } else if (cmd == "program") {
      BuildTestProgram(IntField(text, "broken", 0) != 0);
#endif
    } else if (cmd == "log") {
      LogToConsoleWithSource(PP_LOGLEVEL_WARNING, "test_plugin.cpp", StringField(text, "text"));
#ifdef YPP_WITH_FOUNDATION
      YPPHelper::WriteLog(Yalo::Common::WARN, StringField(text, "text"), this, __FILE__, "TestInstance::HandleMessage",
                          __LINE__);
#endif
    } else if (cmd == "config") {
#ifdef YPP_WITH_FOUNDATION
      Post("{\"cmd\":\"config\",\"root\":\"" + YPPHelper::GetGlobalText("root-path") + "\",\"log\":\"" +
           YPPHelper::GetGlobalText("log-path") + "\"}");
#else
      Post("{\"cmd\":\"config\"}");
#endif
    } else {
      Post("{\"cmd\":\"unknown\"}");
    }
  }

 private:
  void Post(const std::string& text) { PostMessage(pp::Var(text)); }

  void RunThreads(int threads, int count) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([this, t, count] {
        for (int k = 0; k < count; ++k)
          Post("{\"cmd\":\"thread\",\"t\":" + std::to_string(t) + ",\"seq\":" + std::to_string(k) + "}");
      });
    for (auto& w : workers) w.join();
    Post("{\"cmd\":\"threadsDone\"}");
  }

  void OnImmediate(int32_t) { Post("{\"cmd\":\"immediate\"}"); }

  void OnDelayed(int32_t result, int delay) {
    double elapsed_ms = (pp::Module::Get()->core()->GetTimeTicks() - start_ticks_) * 1000.0;
    Post("{\"cmd\":\"delayed\",\"result\":" + std::to_string(result) + ",\"delay\":" + std::to_string(delay) +
         ",\"elapsed\":" + std::to_string(static_cast<int>(elapsed_ms)) + ",\"onMain\":" +
         (pp::Module::Get()->core()->IsMainThread() ? "true" : "false") + "}");
  }

  void OnOrphanChecked(int32_t) { Post("{\"cmd\":\"orphanChecked\",\"calls\":" + std::to_string(g_orphan_calls.load()) + "}"); }

  // Creates the context once and makes it current; false (with a glFailed post) when it cannot.
  bool CurrentContext() {
    if (!glInitializePPAPI(pp::Module::Get()->get_browser_interface())) {
      Post("{\"cmd\":\"glFailed\",\"step\":\"init\"}");
      return false;
    }
    const int32_t attrs[] = {PP_GRAPHICS3DATTRIB_ALPHA_SIZE, 0, PP_GRAPHICS3DATTRIB_BLUE_SIZE, 8,
                             PP_GRAPHICS3DATTRIB_GREEN_SIZE, 8, PP_GRAPHICS3DATTRIB_RED_SIZE, 8,
                             PP_GRAPHICS3DATTRIB_DEPTH_SIZE, 0, PP_GRAPHICS3DATTRIB_STENCIL_SIZE, 0,
                             PP_GRAPHICS3DATTRIB_SAMPLES, 0, PP_GRAPHICS3DATTRIB_SAMPLE_BUFFERS, 0,
                             PP_GRAPHICS3DATTRIB_WIDTH, size_.width(), PP_GRAPHICS3DATTRIB_HEIGHT, size_.height(),
                             PP_GRAPHICS3DATTRIB_NONE};
    if (context_.is_null()) {
      context_ = pp::Graphics3D(this, attrs);
      if (context_.is_null() || !BindGraphics(context_)) {
        Post("{\"cmd\":\"glFailed\",\"step\":\"create\"}");
        return false;
      }
    }
    glSetCurrentContextPPAPI(context_.pp_resource());
    return true;
  }

#ifdef YPP_WITH_FOUNDATION
  // The plug-ins' shader step on a program that builds, or on one whose fragment shader
  // does not compile (so the program does not link either).
  void BuildTestProgram(bool broken) {
    if (!CurrentContext()) return;
    const std::string vertex = "attribute vec4 a_position;\nvoid main() { gl_Position = a_position; }\n";
    const std::string fragment = broken ? "precision mediump float;\nvoid main() { gl_FragColor = undefined_colour; }\n"
                                        : "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n";
    const GLuint program = YPPHelper::BuildProgram(vertex, fragment, this);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    glDeleteProgram(program);
    Post("{\"cmd\":\"program\",\"linked\":" + std::string(linked == GL_TRUE ? "true" : "false") + "}");
  }
#endif

  void DrawGl(int r, int g, int b, bool twice) {
    if (!CurrentContext()) return;
    glViewport(0, 0, size_.width(), size_.height());
    glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    int32_t rc = context_.SwapBuffers(factory_.NewCallback(&TestInstance::OnSwapped));
    if (rc != PP_OK_COMPLETIONPENDING) Post("{\"cmd\":\"glFailed\",\"step\":\"swap\"}");
    // A second swap before the first completed is refused through its own callback.
    if (twice) context_.SwapBuffers(factory_.NewCallback(&TestInstance::OnSwapped));
  }

  void OnSwapped(int32_t result) { Post("{\"cmd\":\"swapped\",\"result\":" + std::to_string(result) + "}"); }

  void Draw2D(int r, int g, int b) {
    graphics2d_ = pp::Graphics2D(this, size_, false);
    if (graphics2d_.is_null() || !BindGraphics(graphics2d_)) {
      Post("{\"cmd\":\"2dFailed\"}");
      return;
    }
    pp::ImageData image(this, PP_IMAGEDATAFORMAT_BGRA_PREMUL, size_, false);
    for (int y = 0; y < size_.height(); ++y)
      for (int x = 0; x < size_.width(); ++x)
        *image.GetAddr32(pp::Point(x, y)) = 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
    graphics2d_.ReplaceContents(&image);
    // A white 2x2 patch painted over the top left corner, from an RGBA image.
    pp::ImageData patch(this, PP_IMAGEDATAFORMAT_RGBA_PREMUL, pp::Size(4, 4), true);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) *patch.GetAddr32(pp::Point(x, y)) = 0xFFFFFFFFu;
    graphics2d_.PaintImageData(patch, pp::Point(-1, -1), pp::Rect(1, 1, 2, 2));
    graphics2d_.Flush(factory_.NewCallback(&TestInstance::OnFlushed));
  }

  void OnFlushed(int32_t result) { Post("{\"cmd\":\"flushed\",\"result\":" + std::to_string(result) + "}"); }

  pp::Size size_;
  double start_ticks_ = 0;
  pp::Graphics3D context_;
  pp::Graphics2D graphics2d_;
  pp::CompletionCallbackFactory<TestInstance> factory_;
};

class TestModule : public pp::Module {
 public:
  pp::Instance* CreateInstance(PP_Instance instance) override { return new TestInstance(instance); }
};

}  // namespace

namespace pp {
Module* CreateModule() {
#ifdef YPP_WITH_FOUNDATION
  YPPHelper::LoadConfig("ypp_test_plugin");
  YPPHelper::SetupCrashReport();
  YPPHelper::InitLog();
#endif
  return new TestModule();
}
}  // namespace pp
