// The filter through its interface: beautify, faces, locking, stickers,
// failures and the entry points.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "IYaloRirada.h"
#include "YaloRirada_Shangtang.h"
#include "beauty_test_support.h"
#include "gl_context.h"
#include "rirada_log.h"
#include "st_mobile_testing.h"

using namespace beautytest;

namespace {

// Every test starts from the same point: an empty log, a reset st_mobile library, zeroed failure
// counters and startupState 0. Without these resets the exact line and call counts below would
// depend on the tests that ran before.
class Filter : public ::testing::Test {
protected:
    // One filter keeps the shared GL context for the whole suite, as a host
    // with a long-lived stream does; the others reuse it.
    static void SetUpTestSuite() {
        // The folder comes first, because constructing it redirects the host program's folder, and
        // Init looks there for probes and models.
        keeperHost_ = new HostFolder;
        keeper_ = new YaloRirada_Shangtang;
        ASSERT_TRUE(keeper_->Init(64, 64));
    }
    static void TearDownTestSuite() {
        // The filter goes before the folder it was set up from, the reverse of the set-up.
        delete keeper_;
        delete keeperHost_;
        keeper_ = nullptr;
        keeperHost_ = nullptr;
    }
    void SetUp() override {
        clearLog();
        st_mobile_test_reset();
        YaloRirada_Shangtang::resetFailureCountersForTesting();
        // 0 is the value a finished start-up probe leaves behind, so Init does not run that probe
        // again in each test.
        rirada::startupState = 0;
    }
    void TearDown() override { rirada::startupState = 0; }

    static HostFolder* keeperHost_;
    static YaloRirada_Shangtang* keeper_;
    // Built anew for each test before SetUp, this folder replaces the suite's one as the host
    // program's folder. A test's own filters are locals, so they are destroyed before it.
    HostFolder host_;
};

HostFolder* Filter::keeperHost_ = nullptr;
YaloRirada_Shangtang* Filter::keeper_ = nullptr;

struct Rect {
    bool valid;
    int32_t x, y, w, h;
};

Rect faceRect(IYaloRirada& f) {
    // Zeroed first, so a call that writes nothing reads as 0 and can be told from the -1 that
    // reports "no face".
    Rect r{};
    f.GetFaceRect(&r.valid, &r.x, &r.y, &r.w, &r.h);
    return r;
}

TEST_F(Filter, EntryPointsAcceptNullHolders) {
    YaloRiradaDestory(nullptr);
    EXPECT_TRUE(hasLine("YaloRiradaDestory pptr null", rirada::kLogError));
    IYaloRirada* none = nullptr;
    // A null holder and a holder of null are two separate cases. Each logs its own error and still
    // reaches the "finished" line, hence the count of 2 below.
    YaloRiradaDestory(&none);
    EXPECT_TRUE(hasLine("YaloRiradaDestory *pptr null", rirada::kLogError));
    EXPECT_EQ(2, countLines("YaloRiradaDestory finished."));

    IYaloRirada* f = YaloRiradaCreate(7);
    ASSERT_NE(nullptr, f);
    EXPECT_TRUE(hasLine("YaloRiradaCreate finished. index:7"));
    EXPECT_TRUE(f->IsSupported());
    // The address is passed so that the caller's pointer is cleared and cannot be used after the
    // destruction.
    YaloRiradaDestory(&f);
    EXPECT_EQ(nullptr, f);

    EXPECT_EQ(3, YaloRiradaMainThreadInit(3, nullptr));
    EXPECT_TRUE(hasLine("YaloRiradaMainThreadInit sinit:3"));
    const int probes = rirada::testing::probeRuns();
    // -1 asks for the probe itself and returns 0, whereas 3 above came back as it was. The count
    // must rise by exactly two.
    EXPECT_EQ(0, YaloRiradaMainThreadInit(-1, "/root"));
    EXPECT_EQ(probes + 2, rirada::testing::probeRuns());  // FMA and AVX
}

TEST_F(Filter, InitBeforeMainThreadInitRunsTheStartUpProbe) {
    // -1 stands for "not probed yet"; Init has to catch up on the probe and leave 0.
    rirada::startupState = -1;
    const int probes = rirada::testing::probeRuns();
    YaloRirada_Shangtang f;
    ASSERT_TRUE(f.Init(640, 480));
    EXPECT_GE(rirada::testing::probeRuns(), probes + 2);
    EXPECT_EQ(0, rirada::startupState.load());
    // The defaults, in their order, then the detector's threshold.
    const std::string calls = stCallLog();
    const char* expected[] = {"beautify_setparam 5 0.000000", "beautify_setparam 3 0.000000",
                              "beautify_setparam 8 0.050000", "beautify_setparam 21 0.000000",
                              "beautify_setparam 26 0.000000", "human_action_setparam 2 0.350000"};
    // Each search starts at the previous match, so the calls must appear in this order while
    // others may stand between them. With a search from the start, a wrong order would pass
    // unnoticed.
    size_t at = 0;
    for (const char* e : expected) {
        auto next = calls.find(e, at);
        ASSERT_NE(std::string::npos, next) << e << " in\n" << calls;
        at = next;
    }
    EXPECT_NE(std::string::npos, calls.find("human_action_create " + host_.resource("st/models/M_SenseME_Face_Video_5.3.4.model") + " 0x201e0"));
}

TEST_F(Filter, MissingModelsFailInitOrOnlyLog) {
    Resources r;
    r.models = false;
    // The newest HostFolder decides where resources are looked up, so this one hides host_. Its
    // destructor does not switch back to host_ but clears the setting.
    HostFolder bare(r);
    YaloRirada_Shangtang f;
    EXPECT_FALSE(f.Init(640, 480));
    EXPECT_TRUE(hasLine("fail to init human_action handle:-10", rirada::kLogError));
    EXPECT_TRUE(hasLine("YaloRirada_Shangtang InitSt Failed.", rirada::kLogError));
}

TEST_F(Filter, ProcessBgrBeautifiesInPlaceAndReportsTheFace) {
    YaloRirada_Shangtang f;
    ASSERT_TRUE(f.Init(640, 480));
    const size_t frameBytes = 640 * 480 * 3;
    ASSERT_EQ(921600u, frameBytes);
    // The marker covers x 100 to 219 and y 60 to 149; the rectangle reported below must match it
    // exactly.
    auto frame = makeFrame(640, 480, 3, 100, 60, 120, 90, false);
    const auto original = frame;
    frame.resize(frameBytes + 64, 0xA5);  // guard bytes behind the frame
    // -5 is no possible count, so an output that was never written shows up.
    int32_t faces = -5;
    ASSERT_TRUE(f.ProcessBGR(frame.data(), 640, 480, &faces));
    EXPECT_EQ(1, faces);
    for (size_t i = frameBytes; i < frame.size(); ++i) ASSERT_EQ(0xA5, frame[i]) << "written past the frame at " << i;
    size_t changed = 0;
    for (size_t i = 0; i < frameBytes; ++i) changed += frame[i] != original[i];
    // Half the frame is 460,800 bytes, while the marker covers only 120 * 90 * 3 = 32,400. Passing
    // this takes an effect on the whole picture, not on the face alone.
    EXPECT_GT(changed, frameBytes / 2);
    Rect r = faceRect(f);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(100, r.x);
    EXPECT_EQ(60, r.y);
    EXPECT_EQ(120, r.w);
    EXPECT_EQ(90, r.h);

    // A width of 0 draws no marker. The rectangle of the first frame must not survive: all four
    // values go to -1.
    auto empty = makeFrame(640, 480, 3, 0, 0, 0, 0, false);
    ASSERT_TRUE(f.ProcessBGR(empty.data(), 640, 480, &faces));
    EXPECT_EQ(0, faces);
    r = faceRect(f);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(-1, r.x);
    EXPECT_EQ(-1, r.y);
    EXPECT_EQ(-1, r.w);
    EXPECT_EQ(-1, r.h);
}

TEST_F(Filter, BusyLockPassesTheFrameUnchanged) {
    YaloRirada_Shangtang f;
    ASSERT_TRUE(f.Init(320, 240));
    auto frame = makeFrame(320, 240, 4, 10, 10, 40, 40, true);
    const auto original = frame;
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    std::thread holder([&] {
        // The lock is taken before held is set, so once the test sees held, the filter is
        // certainly busy. It has to belong to another thread, since a recursive mutex would let
        // its own holder in.
        pthread_mutex_lock(f.filterLockForTesting());
        std::unique_lock<std::mutex> lk(m);
        held = true;
        cv.notify_all();
        cv.wait(lk, [&] { return release; });
        pthread_mutex_unlock(f.filterLockForTesting());
    });
    {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return held; });
    }
    int32_t faces = 0;
    EXPECT_TRUE(f.ProcessRGBA(frame.data(), 320, 240, &faces));
    // The busy path reports 1 although this filter has not yet detected a single frame.
    EXPECT_EQ(1, faces);
    EXPECT_EQ(original, frame);
    // A sticker change finding the lock busy changes nothing.
    bool flag = true;
    f.SetSticker("/nonexistent.zip", flag);
    EXPECT_EQ(0, countLines("SetSticker m_enableStiker"));
    {
        // Changing release under m keeps the holder from missing the wake-up between testing the
        // condition and going to sleep.
        std::lock_guard<std::mutex> lk(m);
        release = true;
    }
    cv.notify_all();
    // Only after the join is the filter's lock surely free; an earlier call could find it busy and
    // pass the frame unchanged again.
    holder.join();
    // Free again: the frame is beautified.
    EXPECT_TRUE(f.ProcessRGBA(frame.data(), 320, 240, &faces));
    EXPECT_NE(original, frame);
}

TEST_F(Filter, DetectFailuresAreLoggedOnceEveryHundred) {
    YaloRirada_Shangtang f;
    ASSERT_TRUE(f.Init(64, 64));
    auto frame = makeFrame(64, 64, 4, 0, 0, 0, 0, true);
    st_mobile_test_fail_detect(-4);
    int32_t faces = 0;
    for (int i = 0; i < 150; ++i) ASSERT_FALSE(f.ProcessRGBA(frame.data(), 64, 64, &faces));
    // 150 failures begin two groups of a hundred, hence two lines, although each call returned
    // false. Detection is tried every time, and a failed one ends the call before the beautifier.
    EXPECT_EQ(2, countLines("st_mobile_human_action_detect Failed! ret:-4 w:64 h64", rirada::kLogError));
    EXPECT_EQ(150, st_mobile_test_detect_calls());
    EXPECT_EQ(0, st_mobile_test_beautify_calls());
}

TEST_F(Filter, ConfigSendsTheBeautifierItsValues) {
    YaloRirada_Shangtang f;
    ASSERT_TRUE(f.Init(64, 64));
    // Drops the parameters that Init sent, so the log below holds the calls of this test alone.
    st_mobile_test_reset();
    EXPECT_TRUE(f.Config(1, 0.3f));
    EXPECT_TRUE(f.Config(5, 0.4f));
    EXPECT_TRUE(f.HumanActionConfig(2, 7));
    // 0.3 arrives doubled, as 0.600000. Two Config calls make three beautifier lines, so one of
    // them sets two parameters. Comparing the whole text also catches extra calls and a changed
    // order.
    EXPECT_EQ("beautify_setparam 1 0.600000\n"
              "beautify_setparam 12 0.400000\n"
              "beautify_setparam 5 0.400000\n"
              "human_action_setparam 2 7.000000\n",
              stCallLog());
    EXPECT_TRUE(hasLine("Config[ST_BEAUTIFY_ROUND_EYE_RATIO] ret:0"));
}

TEST_F(Filter, StickersAreComposedOverTheFace) {
    const std::string png = host_.path() + "sticker.png";
    writePng(png, 16, 16, 0, 255, 0, 255);
    const std::string zip = host_.path() + "sticker.zip";
    writeZipWith(zip, "frames/sticker_000.png", png);

    for (const std::string& package : {png, zip}) {
        SCOPED_TRACE(package);
        YaloRirada_Shangtang f;
        ASSERT_TRUE(f.Init(320, 240));
        bool flag = false;
        f.SetSticker(package.c_str(), flag);
        auto frame = makeFrame(320, 240, 4, 40, 30, 64, 48, true);
        const auto original = frame;
        int32_t faces = 0;
        ASSERT_TRUE(f.ProcessSticker(frame.data(), 320, 240, &faces));
        EXPECT_EQ(1, faces);
        // Four bytes per pixel, rows without padding: (45, 35) lies at (35 * 320 + 45) * 4 =
        // 44,980.
        auto px = [&](int x, int y) { return &frame[(static_cast<size_t>(y) * 320 + x) * 4]; };
        auto was = [&](int x, int y) { return &original[(static_cast<size_t>(y) * 320 + x) * 4]; };
        // The marker spans x 40 to 103 and y 30 to 77, so (100, 75) near its far corner proves
        // that the 16 by 16 picture was stretched over the face. In the next list (39, 29) is just
        // one pixel outside.
        for (auto [x, y] : {std::pair{45, 35}, std::pair{70, 50}, std::pair{100, 75}}) {
            EXPECT_EQ(0, px(x, y)[0]) << x << "," << y;
            EXPECT_EQ(255, px(x, y)[1]) << x << "," << y;
            EXPECT_EQ(0, px(x, y)[2]) << x << "," << y;
        }
        for (auto [x, y] : {std::pair{5, 5}, std::pair{200, 150}, std::pair{319, 239}, std::pair{39, 29}})
            EXPECT_EQ(0, std::memcmp(px(x, y), was(x, y), 4)) << x << "," << y;
        EXPECT_FALSE(faceRect(f).valid);  // only ProcessBGR publishes the face

        // Switched off: the next frame is only detected.
        f.SetSticker(nullptr, flag);
        // A fresh frame is needed, because the sticker has painted over the marker in the old one.
        // With a face present, unchanged pixels prove that the sticker is off.
        auto plain = makeFrame(320, 240, 4, 40, 30, 64, 48, true);
        const auto before = plain;
        ASSERT_TRUE(f.ProcessSticker(plain.data(), 320, 240, &faces));
        EXPECT_EQ(before, plain);
        f.UnInit();
    }
}

TEST_F(Filter, BadOrOverlongPackagesAreRefused) {
    YaloRirada_Shangtang f;
    ASSERT_TRUE(f.Init(64, 64));
    bool flag = false;
    // This many characters leave no room for the terminating null in a buffer of kPackagePathSize.
    // The path is refused whole, not cut, and no package change reaches the library.
    const std::string longPath(YaloRirada_Shangtang::kPackagePathSize, 'a');
    f.SetSticker(longPath.c_str(), flag);
    EXPECT_TRUE(hasLine("SetSticker path longer than 259 characters refused", rirada::kLogError));
    auto frame = makeFrame(64, 64, 4, 0, 0, 0, 0, true);
    int32_t faces = 0;
    EXPECT_TRUE(f.ProcessSticker(frame.data(), 64, 64, &faces));
    EXPECT_EQ(std::string::npos, stCallLog().find("sticker_change_package"));

    const std::string missing = "/nonexistent/sticker.zip";
    f.SetSticker(missing.c_str(), flag);
    // SetSticker itself reports nothing; the package is opened by the next ProcessSticker, which
    // is where the failure shows.
    EXPECT_FALSE(f.ProcessSticker(frame.data(), 64, 64, &faces));
    EXPECT_TRUE(hasLine("st_mobile_sticker_change_package Failed! path:" + missing, rirada::kLogError));
    // Not tried again until the next SetSticker.
    clearLog();
    EXPECT_TRUE(f.ProcessSticker(frame.data(), 64, 64, &faces));
    EXPECT_FALSE(hasLine("st_mobile_sticker_change_package Failed!"));
}

// Kept out of the Filter fixture, whose keeper would hold one more use and prevent both the count
// of 2 and the tear-down.
TEST(SharedGl, TheLastFilterTearsTheSharedGlDown) {
    clearLog();
    HostFolder host;
    const std::string png = host.path() + "s.png";
    writePng(png, 8, 8, 255, 0, 0, 255);
    YaloRirada_Shangtang a, b;
    ASSERT_TRUE(a.Init(160, 120));
    ASSERT_TRUE(b.Init(160, 120));
    EXPECT_EQ(2, rirada::testing::glUsers());
    a.UnInit();
    EXPECT_TRUE(rirada::testing::sharedWindowExists());
    bool flag = false;
    b.SetSticker(png.c_str(), flag);
    auto frame = makeFrame(160, 120, 4, 20, 20, 32, 32, true);
    int32_t faces = 0;
    ASSERT_TRUE(b.ProcessSticker(frame.data(), 160, 120, &faces));
    // Pixel (30, 30) lies within the marker, x and y 20 to 51. Its red shows that b still renders
    // after a has left.
    const uint8_t* p = &frame[(static_cast<size_t>(30) * 160 + 30) * 4];
    EXPECT_EQ(255, p[0]);
    EXPECT_EQ(0, p[1]);
    EXPECT_EQ(0, p[2]);
    b.UnInit();
    EXPECT_FALSE(rirada::testing::sharedWindowExists());
    EXPECT_EQ(0, rirada::testing::glUsers());
    EXPECT_TRUE(hasLine("unInitGL", rirada::kLogInfo));
}

}  // namespace
