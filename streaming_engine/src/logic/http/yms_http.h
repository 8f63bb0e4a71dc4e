#pragma once

// Requests of the streaming engine to the streaming service: schedule,
// RTC signalling, stream switch and live / link-mic control. Every request is
// built on the caller's thread and handed to the core's shared HTTP client;
// its reply is judged and handed to the caller's completion on the core work
// thread, and only while the owner is still registered with the thread hub.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <utility>

#include "http/yms_ssp_context.h"
#include "yms/yms_engine_options.h"
#include "yms_core/yms_http.h"
#include "yms_core/yms_thread.h"

namespace yms {

using ScheduleCallback = std::function<void(bool ok, int32_t error_number, const std::string& error_text)>;
using OfferCallback = std::function<void(bool ok, int code, const std::string& message, const std::string& sdp,
                                         const std::string& type)>;
using SignalCallback = std::function<void(bool ok, int code, const std::string& message)>;
using ControlCallback = std::function<void(bool ok)>;

// ---- schedule ----------------------------------------------------------------
void requestScheduleAsync(const std::string& stream_name, const IYmsEngineConfig& config, const std::string& kind,
                          SspContext& ssp, ScheduleCallback completion, yms_core::YmsThreadConsumer* owner);
void requestEdges(const std::string& stream_name, const IYmsEngineConfig& config, SspContext& ssp,
                  ScheduleCallback completion, yms_core::YmsThreadConsumer* owner);
void requestOrigins(const std::string& stream_name, const IYmsEngineConfig& config, SspContext& ssp,
                    ScheduleCallback completion, yms_core::YmsThreadConsumer* owner);

// URL of a schedule request (the "ts" value is passed in).
std::string buildScheduleUrl(const std::string& stream_name, const IYmsEngineConfig& config, const std::string& kind,
                             const SspContext& ssp, int64_t ts);
// Judges a schedule reply body into the context; false with the error text
// ("" for envelope failures, which are logged here).
bool evaluateScheduleReply(const std::string& url, const std::string& kind, const std::string& body,
                           SspContext* ssp);

// Base64 + XXTEA decoding of the enciphered RTC block; empty on failure.
std::string decodeRtcInfo(const std::string& text);
// The key shared with the schedule service (16 characters). The setting
// "rtc_info_key" of the engine's config.ini overrides the default.
std::string rtcInfoKey();
void setRtcInfoKey(const std::string& key);

// ---- RTC signalling ---------------------------------------------------------------
void httpOfferSdpAsync(const std::string& streamName, bool isPush, const RtcHostContext& node,
                       const IYmsEngineConfig& config, const SspContext& ssp, bool audio, bool video,
                       bool videoSimulcast, int videoSimulcastType, const std::string& audioSimulcastType,
                       OfferCallback callback, yms_core::YmsThreadConsumer* owner);
void HttpSendAnswer(const std::string& streamName, bool isPush, const RtcHostContext& node,
                    const IYmsEngineConfig& config, const SspContext& ssp, const std::string& answerSdp,
                    SignalCallback callback, yms_core::YmsThreadConsumer* owner);
void stopStreamAsync(const std::string& streamName, bool isPush, const RtcHostContext& node,
                     const IYmsEngineConfig& config, const SspContext& ssp, SignalCallback callback,
                     yms_core::YmsThreadConsumer* owner);

void pushOfferSdpAsync(const std::string& streamName, const RtcHostContext& node, const IYmsEngineConfig& config,
                       const SspContext& ssp, bool audio, bool video, bool videoSimulcast, OfferCallback callback,
                       yms_core::YmsThreadConsumer* owner);
void pullOfferSdpAsync(const std::string& streamName, const RtcHostContext& node, const IYmsEngineConfig& config,
                       const SspContext& ssp, bool audio, bool video, int videoSimulcastType,
                       const std::string& audioSimulcastType, OfferCallback callback,
                       yms_core::YmsThreadConsumer* owner);
void pushSendAnswer(const std::string& streamName, const RtcHostContext& node, const IYmsEngineConfig& config,
                    const SspContext& ssp, const std::string& answerSdp, SignalCallback callback,
                    yms_core::YmsThreadConsumer* owner);
void pullSendAnswer(const std::string& streamName, const RtcHostContext& node, const IYmsEngineConfig& config,
                    const SspContext& ssp, const std::string& answerSdp, SignalCallback callback,
                    yms_core::YmsThreadConsumer* owner);
void pushStopStreamAsync(const std::string& streamName, const RtcHostContext& node, const IYmsEngineConfig& config,
                         const SspContext& ssp, SignalCallback callback, yms_core::YmsThreadConsumer* owner);
void pullStopStreamAsync(const std::string& streamName, const RtcHostContext& node, const IYmsEngineConfig& config,
                         const SspContext& ssp, SignalCallback callback, yms_core::YmsThreadConsumer* owner);

// ---- stream switch -----------------------------------------------------------------
bool pullStreamSwitchDefinition(const std::string& streamName, int definition, const RtcHostContext& node,
                                const IYmsEngineConfig& config, const std::string& sid,
                                yms_core::YmsThreadConsumer* owner);

// ---- live and link-mic control ----------------------------------------------------------
void liveStartAsync(const std::string& stream_name, const IYmsEngineConfig& config, const SspContext& ssp,
                    ControlCallback callback, yms_core::YmsThreadConsumer* owner);
void liveStopAsync(const std::string& stream_name, const IYmsEngineConfig& config, const SspContext& ssp,
                   ControlCallback callback, yms_core::YmsThreadConsumer* owner);
void micStartAsync(const std::string& main_stream_name, const std::string& sub_stream_name,
                   const IYmsEngineConfig& config, const SspContext& ssp, ControlCallback callback,
                   yms_core::YmsThreadConsumer* owner);
void micStopAsync(const std::string& main_stream_name, const std::string& sub_stream_name,
                  const IYmsEngineConfig& config, const SspContext& ssp, ControlCallback callback,
                  yms_core::YmsThreadConsumer* owner);

// Seconds since 1970 of a broken-down UTC time; -1 when a field is out of range.
int64_t tmToUnixSeconds(const std::tm& tm);
// Lower-case hexadecimal MD5 digest.
std::string md5Hex(const std::string& text);

// ---- shared helpers ----------------------------------------------------------------------
// Base address of a request to an RTC node, and its name-resolution entry.
std::pair<std::string, std::string> rtcNodeBase(const RtcHostContext& node);
// Copy of a URL, body or reply text fit for a log line: the value of every
// credential (token, Sign, userSig, auth_key, "a=ice-pwd:"...; the platform
// layer's masker) is left out.
std::string redactSecrets(const std::string& text);
// What a log line shows of a failed exchange with the service:
// "host[<host>:<port>] path[<path>] cause[<cause>]", the cause being the
// client's error text (connection refused, time-out, TLS, ...) or the HTTP
// status with the first bytes of a reply that is not JSON, masked. Empty when
// the transfer brought a JSON reply with a 2xx status (the service's own
// answer, which the callers judge and log).
std::string describeFailedRequest(const yms_core::YHttpReply& reply);
// Percent-encoded query value.
std::string queryValue(const std::string& value);

// The monotonic millisecond clock of the service client (tests may replace it).
int64_t serviceTimeMillis();
void setServiceClockForTesting(std::function<int64_t()> clock);

}  // namespace yms
