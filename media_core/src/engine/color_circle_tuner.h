// The colour-circle filter tuner: a small window with four sliders whose
// positions go to the AV engine's colour-circle filter through the media
// engine, so that the effect shows at once in the preview. A developer tool,
// opened by startPreview when config.ini says "color_circle_filter" "true".
//
// The window lives in a module of its own, loaded on first use from the
// folder of the media core, so that the window toolkit is loaded only by a
// process that opens the tuner.
#pragma once

namespace yalo {

class IYaloMediaEngine;

// Switches the filter on and shows the window "color circle filter" with
// its sliders "brightness", "X", "Y" and "circleSize" (created on the
// calling thread; the sliders answer through that thread's window events).
// Without the module or a display the filter is still switched on and the
// window is left out.
void showColorCircleFilterTuner();

}  // namespace yalo

// The module's entry: shows the window for `engine`, false when it cannot.
extern "C" bool yaloShowColorCircleFilterTuner(yalo::IYaloMediaEngine* engine);
