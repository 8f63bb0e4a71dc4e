#include "st_state.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "st_mobile_testing.h"

namespace st_standin {

CallRecord& calls() {
    static CallRecord* record = new CallRecord;  // lives as long as the process
    return *record;
}

void logCall(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(calls().lock);
    calls().log += line;
    calls().log += '\n';
}

}  // namespace st_standin

using st_standin::calls;

extern "C" {

void st_mobile_set_sse_only(int sse_only) {
    calls().sseOnly = sse_only ? 1 : 0;
    st_standin::logCall("set_sse_only %d", sse_only);
}

int st_mobile_test_call_log(char* buffer, int size) {
    std::lock_guard<std::mutex> guard(calls().lock);
    const int needed = static_cast<int>(calls().log.size()) + 1;
    if (buffer && size > 0) {
        const size_t n = std::min(static_cast<size_t>(size - 1), calls().log.size());
        std::memcpy(buffer, calls().log.data(), n);
        buffer[n] = '\0';
    }
    return needed;
}

void st_mobile_test_reset(void) {
    {
        std::lock_guard<std::mutex> guard(calls().lock);
        calls().log.clear();
    }
    calls().failDetect = 0;
    calls().detectCalls = 0;
    calls().beautifyCalls = 0;
    calls().sseOnly = 0;
}

void st_mobile_test_fail_detect(int result) { calls().failDetect = result; }
int st_mobile_test_detect_calls(void) { return calls().detectCalls; }
int st_mobile_test_beautify_calls(void) { return calls().beautifyCalls; }
int st_mobile_test_sse_only(void) { return calls().sseOnly; }
int st_mobile_test_live_handles(void) { return calls().liveHandles; }

}  // extern "C"
