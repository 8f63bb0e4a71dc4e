#include "color_circle_tuner.h"

#include <opencv2/highgui.hpp>

#include <sstream>
#include <string>

#include "IYaloMediaEngine.h"
#include "rtc_base/logging.h"

namespace yalo {
namespace {

// OpenCV's window toolkit here finds windows and sliders by Latin-1 names
// only: a title or label outside ASCII leaves the sliders out, so the window
// and the brightness slider carry English names.
const char kWindowTitle[] = "color circle filter";
const char kBrightness[] = "brightness";
const char kFilter[] = "color_filter_circle";

// Slider positions, 0 to 100; they keep their values between openings.
int edgeValue = 50;
int centerX = 50;
int centerY = 50;
int circleSize = 50;

void sendProperty(const char* key, int position) {
    std::ostringstream text;
    text << static_cast<float>(position) / 100;
    std::string value = text.str();
    getYaloMediaEngine()->setFilterProperty(kFilter, key, &value[0]);
}

void onEdgeValue(int position, void*) { sendProperty("edgeValue", position); }
void onCenterX(int position, void*) { sendProperty("centerX", position); }
void onCenterY(int position, void*) { sendProperty("centerY", position); }
void onCircleSize(int position, void*) { sendProperty("circleSize", position); }

}  // namespace

void showColorCircleFilterTuner() {
    getYaloMediaEngine()->SetColorCircleFilterEnabled(true);
    try {
        cv::namedWindow(kWindowTitle, 0);
        cv::resizeWindow(kWindowTitle, 400, 400);
        cv::createTrackbar(kBrightness, kWindowTitle, &edgeValue, 100, onEdgeValue);
        cv::createTrackbar("X", kWindowTitle, &centerX, 100, onCenterX);
        cv::createTrackbar("Y", kWindowTitle, &centerY, 100, onCenterY);
        cv::createTrackbar("circleSize", kWindowTitle, &circleSize, 100, onCircleSize);
    } catch (const cv::Exception& e) {
        // No display (a service session): the filter runs with its current values.
        RTC_LOG(LS_WARNING) << "color circle filter tuner not shown: " << e.what();
    }
}

}  // namespace yalo
