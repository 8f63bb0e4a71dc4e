// The tuner window: the module yalo_color_circle_tuner, over OpenCV highgui.
#include "color_circle_tuner.h"

#include <opencv2/highgui.hpp>

#include <atomic>
#include <sstream>
#include <string>

#include "IYaloMediaEngine.h"

namespace {

// OpenCV's window toolkit here finds windows and sliders by Latin-1 names
// only: a title or label outside ASCII leaves the sliders out, so the window
// and the brightness slider carry English names.
const char kWindowTitle[] = "color circle filter";
const char kBrightness[] = "brightness";
const char kFilter[] = "color_filter_circle";

std::atomic<yalo::IYaloMediaEngine*> tunedEngine{nullptr};

// Slider positions, 0 to 100; they keep their values between openings.
int edgeValue = 50;
int centerX = 50;
int centerY = 50;
int circleSize = 50;

void sendProperty(const char* key, int position) {
    yalo::IYaloMediaEngine* engine = tunedEngine.load();
    if (!engine) return;
    std::ostringstream text;
    text << static_cast<float>(position) / 100;
    std::string value = text.str();
    engine->setFilterProperty(kFilter, key, &value[0]);
}

void onEdgeValue(int position, void*) { sendProperty("edgeValue", position); }
void onCenterX(int position, void*) { sendProperty("centerX", position); }
void onCenterY(int position, void*) { sendProperty("centerY", position); }
void onCircleSize(int position, void*) { sendProperty("circleSize", position); }

}  // namespace

extern "C" __attribute__((visibility("default"))) bool yaloShowColorCircleFilterTuner(yalo::IYaloMediaEngine* engine) {
    if (!engine) return false;
    tunedEngine = engine;
    engine->SetColorCircleFilterEnabled(true);
    try {
        cv::namedWindow(kWindowTitle, 0);
        cv::resizeWindow(kWindowTitle, 400, 400);
        cv::createTrackbar(kBrightness, kWindowTitle, &edgeValue, 100, onEdgeValue);
        cv::createTrackbar("X", kWindowTitle, &centerX, 100, onCenterX);
        cv::createTrackbar("Y", kWindowTitle, &centerY, 100, onCenterY);
        cv::createTrackbar("circleSize", kWindowTitle, &circleSize, 100, onCircleSize);
    } catch (const cv::Exception&) {
        return false;  // no display: the filter runs with its current values
    }
    return true;
}
