// A host that loads libyrtc.so as the player core does (dlopen, by full
// path) and drives it through yrtc::getYRTC, with libYaloMediaCoreSDK.so
// loaded into the same process first.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yrtc/IYRTC.h"

namespace {

using GetYRTC = yrtc::IYRTC* (*)();

// Loads two shared libraries into one process and reaches the tested one only through a symbol
// looked up by name. The load order matters: library() first calls mediaCore(), whose symbols are
// global, and then opens its own file with local visibility, so that a wrong binding between the
// two would show. Handles stay open for the whole process, and the entry object keeps its state
// from test to test.
std::string binDir() {
    const char* dir = getenv("YALO_BIN_DIR");
    return dir ? dir : ".";
}

void* mediaCore() {
    // Global on purpose: its symbols are the first a later library could
    // bind to.
    static void* handle = dlopen((binDir() + "/libYaloMediaCoreSDK.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    return handle;
}

void* library() {
    // The static initializer runs once even under concurrent calls. A failed load is kept as null
    // and not tried again.
    static void* handle = [] {
        mediaCore();
        return dlopen((binDir() + "/libyrtc.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    }();
    return handle;
}

// The string is the mangled form of yrtc::getYRTC(). The result is null when the library does not
// export it, so tests assert it before calling.
GetYRTC entry() { return reinterpret_cast<GetYRTC>(dlsym(library(), "_ZN4yrtc7getYRTCEv")); }

// Code 99 is none of the expected results 0 and -1, so a callback that never ran is noticed.
struct Result {
    int code = 99;
    std::string message;
    yrtc::ResultCallback cb() {
        return [this](int c, std::string m) {
            code = c;
            message = m;
        };
    }
};

}  // namespace

TEST(Host, BothLibrariesLoadAndKeepTheirOwnClasses) {
    ASSERT_NE(mediaCore(), nullptr) << dlerror();
    ASSERT_NE(library(), nullptr) << dlerror();
    ASSERT_NE(entry(), nullptr);
    // Neither library hands out the classes they share by name.
    for (const char* name : {"_ZN4yrtc7AppData11getInstanceEv", "_ZN4yrtc3uidB5cxx11E", "_ZN4yrtc3sidB5cxx11E",
                             "_ZN4yrtc7AppData15onPublishResultEiNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
                             "_ZTVN4yrtc5IYRTCE", "_ZTIN4yrtc10RoomConfigE", "_ZN3rtc10LogMessage14AddLogToStreamEPNS_7LogSinkENS_15LoggingSeverityE"}) {
        // RTLD_DEFAULT searches the global scope, where the media core was loaded; the next lookup
        // goes through the handle of the library itself.
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
        EXPECT_EQ(dlsym(library(), name), nullptr) << name;
    }
}

TEST(Host, OneEntryObjectUnderConcurrentFirstCalls) {
    GetYRTC get = entry();
    ASSERT_NE(get, nullptr);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates.
    std::vector<yrtc::IYRTC*> seen(8, nullptr);
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // Holds all threads back until go is set, which makes their first calls overlap as far
            // as possible.
            while (!go) {
            }
            seen[i] = get();
        });
    go = true;
    for (auto& t : threads) t.join();
    for (yrtc::IYRTC* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_NE(seen[0], nullptr);
}

TEST(Host, InitUnpublishReleaseAndOneLogSink) {
    yrtc::IYRTC* rtc = entry()();
    std::mutex m;
    std::vector<std::string> lines;
    rtc->setLogCallback([&](const char* line) {
        std::lock_guard<std::mutex> l(m);
        lines.push_back(line);
    });
    Result r;
    rtc->init("app", "secret-token-1", "u2", "g1", 0, nullptr, r.cb(), 0);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.message, "config is null");
    auto config = std::make_shared<yrtc::RoomConfig>();
    rtc->init("app", "secret-token-1", "u2", "g1", 0, config, r.cb(), 0);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.message, "current only support extenal video source");
    config->lite = 1;
    rtc->init("app", "secret-token-1", "u2", "g1", 0, config, r.cb(), 0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.message, "success");

    rtc->unpublish(r.cb());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.message, "stream is null");
    rtc->startPreview(r.cb());
    EXPECT_EQ(r.message, "success");
    rtc->stopPreview();
    // The previous step also ended in "success"; without this reset a release that never called
    // back would pass.
    r = Result();
    rtc->release(r.cb());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.message, "success");
    EXPECT_TRUE(rtc->sendMediaSideInfo(reinterpret_cast<const uint8_t*>("x"), 1, 0, 0));
    // The callback refers to the local mutex and vector, so it is removed before they go out of
    // scope.
    rtc->setLogCallback(nullptr);

    int preview = 0, nullLines = 0;
    std::lock_guard<std::mutex> l(m);
    for (const std::string& line : lines) {
        preview += line.find("startPreview") != std::string::npos;
        nullLines += line.find("config is null") != std::string::npos;
        // The token was passed to every init, including the refused ones, and must not appear in
        // any line.
        EXPECT_EQ(line.find("secret-token-1"), std::string::npos) << line;
    }
    EXPECT_EQ(preview, 1) << "one log sink after several inits";
    EXPECT_EQ(nullLines, 1);
}
