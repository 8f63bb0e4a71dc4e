// The colour-circle filter tuner on a real X server (Xvfb) with OpenCV's
// window and sliders: opened by startPreview when config.ini asks for it, it
// switches the filter on, and a moved slider reaches the AV engine as a
// filter property.
#include <gtest/gtest.h>

#include <opencv2/highgui.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "IYaloAVEngine.h"
#include "YaloAVEngineControl.h"
#include "YaloMediaEngineImpl.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "ytesting/temp_dir.h"
#include "ytesting/xvfb.h"

namespace {

using yalo::YaloMediaEngineImpl;

const char kTitle[] = "color circle filter";

void drain() {
    std::promise<void> done;
    YaloMediaEngineImpl::getInstance()->post([&] { done.set_value(); });
    ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::seconds(10)));
}

YaloAVEngineControl* avControl() { return dynamic_cast<YaloAVEngineControl*>(GetIYaloAVEngine()); }

int countCalls(const std::string& line) {
    int n = 0;
    for (const auto& c : avControl()->callLog()) n += c == line;
    return n;
}

TEST(ColorCircleTuner, StartPreviewOpensItAndSlidersSendFilterProperties) {
    ytesting::Xvfb x;
    x.exportDisplay();
    ytesting::TempDir dir("tuner");
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    setenv("YALO_SYNTHETIC_CAMERAS", "Cam A|cam-a|320x240@20", 1);
    AppData::startEventThread();
    YaloMediaEngineImpl* engine = YaloMediaEngineImpl::getInstance();
    yalo::replaceEngineRoomConfig(yalo::RoomConfig());

    // Without the key: no tuner.
    engine->startPreview(nullptr);
    drain();
    EXPECT_EQ(0, countCalls("SetColorCircleFilterEnabled(1)"));

    ASSERT_TRUE(Utils::writeConfig("color_circle_filter", "true", true));
    avControl()->clearCallLog();
    engine->startPreview(nullptr);
    drain();
    EXPECT_EQ(1, countCalls("SetColorCircleFilterEnabled(1)"));
    EXPECT_EQ(50, cv::getTrackbarPos("X", kTitle));

    const struct {
        const char* slider;
        int position;
        const char* line;
    } moves[] = {
        {"X", 70, "SetFilterProperty(\"color_filter_circle\", \"centerX\", \"0.7\")"},
        {"Y", 100, "SetFilterProperty(\"color_filter_circle\", \"centerY\", \"1\")"},
        {"circleSize", 0, "SetFilterProperty(\"color_filter_circle\", \"circleSize\", \"0\")"},
        {"brightness", 25, "SetFilterProperty(\"color_filter_circle\", \"edgeValue\", \"0.25\")"},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.line);
        cv::setTrackbarPos(m.slider, kTitle, m.position);
        cv::waitKey(1);
        drain();
        EXPECT_EQ(1, countCalls(m.line));
    }

    // Opened again: the filter is switched on again, the sliders keep their places.
    avControl()->clearCallLog();
    engine->startPreview(nullptr);
    drain();
    EXPECT_EQ(1, countCalls("SetColorCircleFilterEnabled(1)"));
    EXPECT_EQ(70, cv::getTrackbarPos("X", kTitle));

    engine->stopPreview();
    drain();
    cv::destroyAllWindows();
    AppData::stopEventThread();
}

}  // namespace
