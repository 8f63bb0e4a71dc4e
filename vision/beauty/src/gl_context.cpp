#include "gl_context.h"

#include <GLFW/glfw3.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform_os/codepage.h"
#include "platform_os/process.h"
#include "rirada_log.h"
#include "st_mobile_common.h"

namespace rirada {

namespace {

// Process-wide GL state: one hidden window for every filter, meant for one
// GL thread (the thread of the first Init).
GLFWwindow* sharedWindow = nullptr;
std::map<GLuint, std::pair<int32_t, int32_t>> textureRegistry;
bool glLoaded = false;

std::mutex usersLock;
int users = 0;

std::mutex testLock;
std::string exeDirectoryOverride;
std::string glVersionOverride;
std::string glslVersionOverride;
std::atomic<int> timeoutOverride{0};
std::atomic<int> allocations{0};
std::atomic<int> uploads{0};
std::atomic<int> probes{0};

std::string exeDirectory() {
    {
        std::lock_guard<std::mutex> guard(testLock);
        if (!exeDirectoryOverride.empty()) return exeDirectoryOverride;
    }
    std::string exe = platform_os::currentExePath();
    auto slash = exe.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

std::string resourceFolder() { return exeDirectory() + "yalorirada"; }

void onGlfwError(int code, const char* text) { blog(kLogInfo, "glfwerror %d %s\n", code, text ? text : ""); }

std::string glText(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

GLFWwindow* createHiddenWindow() {
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    return glfwCreateWindow(10, 10, "hello", nullptr, nullptr);
}

}  // namespace

int probeTimeoutMs() {
    if (int t = timeoutOverride.load()) return t;
    if (const char* v = std::getenv("YALORIRADA_PROBE_TIMEOUT_MS")) {
        char* end = nullptr;
        long ms = std::strtol(v, &end, 10);
        if (end != v && *end == '\0' && ms > 0 && ms <= 600000) return static_cast<int>(ms);
    }
    return 10000;
}

bool ParseFloat(const std::string& text, float& value) {
    std::istringstream in(text);
    float v = 0.0f;
    if (!(in >> v)) return false;
    value = v;
    return true;
}

std::u16string GetExeDirectory() {
    std::u16string wide;
    if (!platform_os::utf8ToUtf16(exeDirectory(), wide)) return {};
    return wide;
}

std::string WideToNarrow(const std::u16string& text) {
    std::string narrow;
    if (!platform_os::utf16ToUtf8(text, narrow) || narrow.size() >= 1024) return {};
    return narrow;
}

bool InitGL() {
    glfwSetErrorCallback(onGlfwError);
    if (sharedWindow) {
        if (!glfwGetCurrentContext()) glfwMakeContextCurrent(sharedWindow);
        return true;
    }
    try {
        if (CheckOpenGL()) {
            if (!glfwInit()) {
                blog(kLogError, "OpenGL: fail to create window context!err:%d", 0);
                throw std::runtime_error("OpenGL: fail to create window context!");
            }
            sharedWindow = createHiddenWindow();
        }
        bool loaded = false;
        if (sharedWindow) {
            glfwMakeContextCurrent(sharedWindow);
            loaded = gl3wInit() == GL3W_OK;
        }
        if (!loaded) InitMesaGL();
        glLoaded = true;

        std::string version = glText(GL_VERSION), glsl = glText(GL_SHADING_LANGUAGE_VERSION);
        {
            std::lock_guard<std::mutex> guard(testLock);
            if (!glVersionOverride.empty()) version = glVersionOverride;
            if (!glslVersionOverride.empty()) glsl = glslVersionOverride;
        }
        float glVersion = 0.0f, glslVersion = 0.0f;
        ParseFloat(version, glVersion);
        ParseFloat(glsl, glslVersion);
        blog(kLogInfo, "OpenGL: Renderer:%s OpenGL version:%s OpenGLSL version:%s", glText(GL_RENDERER).c_str(),
             version.c_str(), glsl.c_str());
        if (glVersion < 2.1f || glslVersion < 1.2f) {
            blog(kLogError, "OpenGL version is too old, we only support above opengl2.1 and glsl1.2.0");
            throw std::runtime_error("OpenGL version is too old, we only support above opengl2.1 and glsl1.2.0");
        }
        return true;
    } catch (const std::exception& e) {
        blog(kLogError, "%s", e.what());
    } catch (...) {
    }
    // A failed set-up leaves nothing behind, so the next InitGL starts over
    // instead of taking a half-made window for a usable one.
    unInitGL();
    return false;
}

void InitMesaGL() {
    unInitGL();
    const std::string folder = resourceFolder();
    // Mesa's software rasteriser for the fallback context.
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    if (!glfwInit()) {
        blog(kLogError, "MESA OpenGL: fail to init glfw");
        throw std::runtime_error("MESA OpenGL: fail to init glfw");
    }
    sharedWindow = createHiddenWindow();
    if (!sharedWindow) {
        unInitGL();
        blog(kLogError, "MESA OpenGL: fail to create window context!");
        throw std::runtime_error("MESA OpenGL: fail to create window context!");
    }
    glfwMakeContextCurrent(sharedWindow);
    const std::string library = folder + "/libGL.so.1";
    int rc = gl3wInitWithPath(library.c_str());
    if (rc != GL3W_OK) {
        blog(kLogError, "gl3wInit error:%d", rc);
        throw std::runtime_error("MESA OpenGL: fail to init gl3w\n");
    }
}

void unInitGL() {
    if (glLoaded && sharedWindow && glfwGetCurrentContext() == sharedWindow) {
        for (auto& entry : textureRegistry) {
            GLuint id = entry.first;
            if (glIsTexture(id)) glDeleteTextures(1, &id);
        }
    }
    glLoaded = false;
    if (sharedWindow) {
        glfwDestroyWindow(sharedWindow);
        sharedWindow = nullptr;
    }
    glfwTerminate();
}

bool PrepareTexture(const unsigned char* rgba, int width, int height, GLuint& texture) {
    if (!glLoaded) return false;
    if (!glIsTexture(texture) || textureRegistry.find(texture) == textureRegistry.end()) {
        glGenTextures(1, &texture);
        textureRegistry[texture] = {width, height};
    }
    auto& size = textureRegistry[texture];
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (!glIsTexture(texture) || size.first != width || size.second != height) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        size = {width, height};
        ++allocations;
    } else if (rgba) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        ++uploads;
    }
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        std::printf("error : %d\n", static_cast<int>(error));
        return false;
    }
    return true;
}

bool CheckOpenGL() {
    ++probes;
    // Started by its absolute path in the resource folder, never through the
    // current folder: only the program shipped beside the host runs.
    const std::string probe = resourceFolder() + "/opengl_check";
    auto run = platform_os::runCaptured(probe, {}, probeTimeoutMs());
    if (run.status == platform_os::CapturedRun::StartFailed) {
        blog(kLogError, "CreateProcess failed or cannot find opengl_check.exe:%d", ENOENT);
        return true;
    }
    if (run.status != platform_os::CapturedRun::Ok) {
        blog(kLogError, "opengl_check did not finish within %d ms: taking the software OpenGL", probeTimeoutMs());
        return false;
    }
    return run.exitCode == 0;
}

bool CheckRuntime(bool* fma, bool* avx) {
    if (!fma || !avx) return false;
    *fma = false;
    *avx = false;
    const std::string probe = resourceFolder() + "/runtime_check";
    for (const char* feature : {"FMA", "AVX"}) {
        ++probes;
        auto run = platform_os::runCaptured(probe, {feature}, probeTimeoutMs());
        if (run.status == platform_os::CapturedRun::StartFailed) {
            std::printf("CreateProcess failed: %d\n", ENOENT);
            return false;
        }
        if (run.status != platform_os::CapturedRun::Ok) {
            std::printf("runtime_check %s did not finish within %d ms\n", feature, probeTimeoutMs());
            return false;
        }
        bool present = false;
        auto colon = run.output.find(':');
        if (colon != std::string::npos && colon + 2 + 4 <= run.output.size())
            present = run.output.compare(colon + 2, 4, "true") == 0;
        (feature[0] == 'F' ? *fma : *avx) = present;
    }
    return true;
}

void CheckCpuFeatures() {
    bool fma = false, avx = false;
    bool ran = CheckRuntime(&fma, &avx);
    blog(kLogInfo, "CheckCpuFeatures fma:%d avx:%d", fma ? 1 : 0, avx ? 1 : 0);
    if (!ran || !fma || !avx) st_mobile_set_sse_only(1);
}

void addGlUser() {
    std::lock_guard<std::mutex> guard(usersLock);
    ++users;
}

bool removeGlUser() {
    {
        std::lock_guard<std::mutex> guard(usersLock);
        if (users > 0) --users;
        if (users > 0) return false;
    }
    unInitGL();
    return true;
}

namespace testing {
void setExeDirectory(const std::string& folder) {
    std::lock_guard<std::mutex> guard(testLock);
    exeDirectoryOverride = folder;
}
void setReportedVersions(const std::string& glVersion, const std::string& glslVersion) {
    std::lock_guard<std::mutex> guard(testLock);
    glVersionOverride = glVersion;
    glslVersionOverride = glslVersion;
}
void setProbeTimeoutMs(int ms) { timeoutOverride = ms; }
int textureAllocations() { return allocations; }
int textureUploads() { return uploads; }
int probeRuns() { return probes; }
bool sharedWindowExists() { return sharedWindow != nullptr; }
int glUsers() {
    std::lock_guard<std::mutex> guard(usersLock);
    return users;
}
}  // namespace testing

}  // namespace rirada
