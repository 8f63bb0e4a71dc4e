// Uses the AI engine through its public header and shared library only: a refused start,
// a start, findings with the sender's text, log lines, and a release that may come twice.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "yaiengine.h"

namespace {
struct Handler : NS_YaloEngine::iYaloAiEngineHandler {
    // Both lists copy the text: the engine passes the buffer of a local string to onResult, and
    // that buffer is gone once the call returns.
    std::vector<std::string> results, logs;
    void onLog(int, const char* text, const char*, const char*, int) override { logs.push_back(text); }
    void onResult(const char* json) override { results.push_back(json); }
};
int fail(const char* what) {
    std::fprintf(stderr, "consumer_yAiEngine: %s\n", what);
    return 1;
}
}  // namespace

int main() {
    NS_YaloEngine::iYaloAiEngine* engine = GetYaloAiEngine();
    if (!engine || engine != GetYaloAiEngine()) return fail("one engine");
    Handler handler;
    setenv("YAIENGINE_REFUSE", "1", 1);
    if (engine->init("{}", &handler) != -1 || engine->isRunning()) return fail("refusal");
    if (std::string(engine->lastError()).empty()) return fail("refusal text");
    // init reads the environment on each call, so the refusal must be cleared and the interval set
    // before the second start.
    unsetenv("YAIENGINE_REFUSE");
    setenv("YAIENGINE_REPORT_EVERY", "2", 1);
    if (engine->init("{\"k\":1}", &handler) != 0 || !engine->isRunning()) return fail("start");
    std::vector<unsigned char> pixels(64 * 32 * 4, 200);
    NS_YaloEngine::AiFrame frame{pixels.data(), 64, 32};
    engine->setFeatures("{\"name\":\"hand\"}");
    // Frames are counted per sender text: with an interval of 2, instance 3 reports at its frames
    // 2 and 4, while instance 4 stops at count 1 and reports nothing, which makes two findings.
    for (int i = 0; i < 4; ++i) engine->pushFrame(&frame, "{\"instance\":3}");
    engine->pushFrame(&frame, "{\"instance\":4}");
    if (handler.results.size() != 2) return fail("a finding every second frame of a sender");
    // The last finding belongs to frame 4. The engine samples every 8th column and row, 8 x 4 = 32
    // green bytes of 200, so the mean is 6400 / 32 = 200.
    const std::string& r = handler.results.back();
    if (r.find("\"userData\":{\"instance\":3}") == std::string::npos || r.find("\"frames\":4") == std::string::npos ||
        r.find("\"width\":64") == std::string::npos || r.find("\"mean\":200") == std::string::npos)
        return fail(r.c_str());
    engine->release();
    engine->release();
    if (engine->isRunning()) return fail("release");
    engine->pushFrame(&frame, "{\"instance\":3}");
    if (handler.results.size() != 2) return fail("no finding after the release");
    // The refused init returns before it reaches the handler and the second release returns early,
    // so neither adds a line.
    if (handler.logs.size() != 2) return fail("one start and one release line");
    return 0;
}
