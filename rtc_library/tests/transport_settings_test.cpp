// The receive buffer a media socket asks for, from its setting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "common/LibraryState.h"
#include "media_shared/rtc/ori/CSimpleSocket.h"
#include "rtc_base/logging.h"

namespace {

class WarningCount : public rtc::LogSink {
public:
    void OnLogMessage(const std::string& message) override {
        if (message.find("receive buffer setting") != std::string::npos) ++warnings;
    }
    int warnings = 0;
};

// Whole numbers of bytes from 64 KiB to 64 MiB are taken; anything else is
// the default, and a value that is there but unusable is named in the log.
TEST(ReceiveBufferSetting, WholeNumbersWithinTheRangeElseTheDefaultWithAWarning) {
    const int kDefault = CSimpleSocket::kDefaultReceiveBufferBytes;
    const struct {
        const char* text;
        int bytes;
        bool warned;
    } cases[] = {
        {nullptr, kDefault, false},
        {"", kDefault, false},
        {"65536", 65536, false},
        {"67108864", 67108864, false},
        {"4194304", 4194304, false},
        {"12abc", kDefault, true},
        {"12", kDefault, true},
        {"65535", kDefault, true},
        {"67108865", kDefault, true},
        {"1073741824", kDefault, true},
        {"99999999999999999999999", kDefault, true},
        {"-4194304", kDefault, true},
        {" 4194304", kDefault, true},
        {"4194304 ", kDefault, true},
        {"0x400000", kDefault, true},
        {"4e6", kDefault, true},
        {"+4194304", kDefault, true},
    };
    WarningCount sink;
    rtc::LogMessage::AddLogToStream(&sink, rtc::LS_WARNING);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        sink.warnings = 0;
        EXPECT_EQ(CSimpleSocket::receiveBufferFromSetting(c.text), c.bytes);
        EXPECT_EQ(sink.warnings, c.warned ? 1 : 0);
    }
    rtc::LogMessage::RemoveLogToStream(&sink);
}

// The library's transport settings read it from YRTC_RECEIVE_BUFFER_BYTES.
TEST(ReceiveBufferSetting, TheLibraryReadsItFromTheEnvironment) {
    setenv("YRTC_RECEIVE_BUFFER_BYTES", "12abc", 1);
    EXPECT_EQ(yrtc::standalone::transportSettings().receiveBufferBytes, CSimpleSocket::kDefaultReceiveBufferBytes);
    unsetenv("YRTC_RECEIVE_BUFFER_BYTES");
}

}  // namespace
