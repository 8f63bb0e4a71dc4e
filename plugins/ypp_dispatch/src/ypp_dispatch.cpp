// The YPP page-message dispatcher, its reply path and the image encoder.
#include "ypp_dispatch.h"

#include <chrono>
#include <mutex>

#include <Poco/Dynamic/Struct.h>

#include "sysutil.h"
#include "ximage.h"
#include "ypepper/pp.h"
#include "ypp_request_value.h"
#include "ypphelper.h"

namespace YPPDispatch {
namespace {

using YPPHelper::Value;

std::mutex g_clock_mutex;
std::function<int64_t()> g_clock;

int64_t NowMs() {
    std::function<int64_t()> clock;
    {
        std::lock_guard<std::mutex> lock(g_clock_mutex);
        clock = g_clock;
    }
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void SetClock(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    g_clock = std::move(clock);
}

Handler FindMethod(const MethodTable& moduleTable, const MethodTable& instanceTable, const std::string& method) {
    auto m = moduleTable.find(method);
    if (m != moduleTable.end()) return m->second;
    auto i = instanceTable.find(method);
    return i == instanceTable.end() ? Handler() : i->second;
}

void HandleMessage(pp::Instance* instance, const pp::Var& message, const MethodLookup& findMethod,
                   Dialect dialect) {
    if (!message.is_string()) {
        YPP_LOG_ERROR("message type not supported", instance);
        return;
    }
    std::string text = message.AsString();
    YPP_LOG_DEBUG(text, instance);
    Value request = YPPHelper::ParseJson(text);
    std::string method = YPPRequest::Text(request, "method");
    std::string callback = YPPRequest::Text(request, "callback");
    Value userData = Poco::DynamicStruct();
    YPPHelper::SetValue(userData, "method", method);
    YPPHelper::SetValue(userData, "callback", callback);
    const int32_t id = static_cast<int32_t>(instance ? instance->pp_instance() : 0);
    const bool liveRoom = dialect == Dialect::kLiveRoom;
    if (liveRoom) YPPHelper::SetValue(userData, "instance", id);

    Value parameters = Poco::DynamicStruct();
    if (YPPRequest::Has(request, "parameters")) {
        parameters = YPPRequest::Get(request, "parameters");
        if (liveRoom && parameters.isEmpty()) {
            parameters = Poco::DynamicStruct();  // null reads as absent
        } else if (parameters.isEmpty() || parameters.type() != typeid(Poco::DynamicStruct)) {
            Value answer = Poco::DynamicStruct();
            YPPHelper::SetValue(answer, "errNo", -1);
            YPPHelper::SetValue(answer, "errMsg", std::string("parameters type error."));
            YPPHelper::SetValue(answer, "userData", userData);
            OnCallback(instance, YPPHelper::ToJson(answer), dialect);
            return;
        }
    }
    YPPHelper::SetValue(parameters, "instance", id);
    YPPHelper::SetValue(parameters, "userData", userData);

    Handler handler = findMethod ? findMethod(method) : Handler();
    if (!handler) {
        Value answer = Poco::DynamicStruct();
        YPPHelper::SetValue(answer, "errMsg", std::string("method not found"));
        YPPHelper::SetValue(answer, "errNo", -99999);
        YPPHelper::SetValue(answer, "method", method);
        std::string reply = YPPHelper::ToJson(answer);
        if (instance) instance->PostMessage(pp::Var(reply));
        YPP_LOG_ERROR(reply, instance);
        return;
    }
    int64_t start = NowMs();
    handler(instance, YPPHelper::ToJson(parameters));
    int64_t took = NowMs() - start;
    if (took > kSlowCallMs)
        YPP_LOG_WARN("method:" + method + " use time " + YPPHelper::Int64ToString(took) + "ms.", instance);
}

void OnCallback(pp::Instance* instance, const std::string& result, Dialect dialect) {
    Value value = YPPHelper::ParseJson(result);
    const bool isObject = !value.isEmpty() && value.type() == typeid(Poco::DynamicStruct);
    Value userData = YPPRequest::Get(value, "userData");
    Value parameters;
    if (dialect == Dialect::kLiveRoom) {
        // The result keeps its "userData"; an array stays as it is.
        parameters = value.isEmpty() ? Value(Poco::DynamicStruct()) : value;
    } else {
        if (!isObject) value = Poco::DynamicStruct();
        Poco::DynamicStruct rest = value.extract<Poco::DynamicStruct>();
        rest.erase("userData");
        parameters = rest;
    }
    YPPHelper::SetValue(parameters, "nativeMethod", YPPRequest::Text(userData, "method"));
    Value reply = Poco::DynamicStruct();
    YPPHelper::SetValue(reply, "callback", YPPRequest::Text(userData, "callback"));
    YPPHelper::SetValue(reply, "parameters", parameters);
    std::string text = YPPHelper::ToJson(reply);
    if (instance) instance->PostMessage(pp::Var(text));
    if (YPPRequest::Int64(value, "errNo") != 0) YPP_LOG_ERROR(text, instance);
    else YPP_LOG_DEBUG(text, instance);
}

std::string EncodeImageBase64(const uint8_t* bgra, int width, int height) {
    if (!bgra || width <= 0 || height <= 0) return std::string();
    CxImage image;
    if (!image.CreateFromArray(const_cast<BYTE*>(bgra), static_cast<DWORD>(width), static_cast<DWORD>(height), 32,
                               static_cast<DWORD>(width) * 4, true))
        return std::string();
    image.SetJpegQuality(100);
    BYTE* buffer = nullptr;
    int32_t size = 0;
    if (!image.Encode(buffer, size, CXIMAGE_FORMAT_JPG) || !buffer || size <= 0) {
        CxImage::FreeMemory(buffer);
        return std::string();
    }
    std::string jpeg(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
    CxImage::FreeMemory(buffer);
    std::string base64;
    if (SysUtil::Base64Encode(jpeg, base64) != 0) return std::string();
    return base64;
}

}  // namespace YPPDispatch
