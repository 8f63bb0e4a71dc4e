// Points the media engine's RTC adapter at the stack's entry object as soon
// as the media core is loaded.
#include "YRTCImpl/YRTCImpl.h"
#include "yrtc_entry.h"

namespace {

yrtc::IYRTC* entryObject() { return yrtc::YRTCImpl::getInstance(); }

struct Register {
    Register() { yrtc::setRtcEntryGetter(&entryObject); }
} g_register;

}  // namespace
