// Side-information frames as they come from a pull stream: the receiver
// splits each into its records; each piece of input is one frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "http/yms_media_info_receiver.h"
#include "rtc_logging.h"
#include "yms_core/yms_media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static yms::MediaInfoReceiver* receiver = [] {
        rtc::LogMessage::LogToDebug(rtc::LS_NONE);
        auto* r = new yms::MediaInfoReceiver();
        r->setHeldBounds(64, 1 << 20);
        return r;
    }();
    auto frame = std::make_shared<yms_core::MediaFrame>();
    frame->media_type = yms_core::MEDIA_TYPE_DATA;
    frame->sub_type = yms_core::MEDIA_SUB_TYPE_SIDE_INFO;
    frame->buffer.assign(data, data + size);
    frame->size = size;
    receiver->recvMediaInfo(frame);
    return 0;
}
