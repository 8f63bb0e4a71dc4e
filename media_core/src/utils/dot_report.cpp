#include "dot_report.h"

#include <atomic>


namespace {
std::atomic<IDotReporter*> g_reporter{nullptr};
}

void setDotReporter(IDotReporter* reporter) { g_reporter.store(reporter); }

IDotReporter* dotReporter() { return g_reporter.load(); }

void sendDotEvent(DotType type, uint64_t startTime, uint64_t endTime, int result, const DotStruct& payload,
                  const std::string& text) {
    if (IDotReporter* r = g_reporter.load()) r->sendDot(type, startTime, endTime, result, payload, text);
}
