// A small YPP plug-in for the dispatcher's tests: a module table and an instance table of
// methods that echo, fail, run slowly (on a test clock), answer from another thread or
// without routing record, and encode pictures.
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include <Poco/Dynamic/Struct.h>

#include "ypepper/pp.h"
#include "ypp_dispatch.h"
#include "ypp_request_value.h"
#include "ypphelper.h"

namespace {

// Runs a plug-in whose replies a test can predict. Incoming messages go from the instance to the
// dispatcher together with Find, which looks the method name up in two tables; the handler then
// parses its parameter text and replies through Answer or, for "bare", straight through
// OnCallback. CreateModule makes g_now the dispatcher's clock and "slow" moves it forward, so a
// long call takes no real time. It is atomic because replies may also come from another thread.
std::atomic<int64_t> g_now{1000};

// Writes the status fields into its own copy of the result. Handlers that pass the parsed request
// therefore send the request's other fields back too.
void Answer(pp::Instance* instance, YPPHelper::Value result, int errNo = 0) {
    YPPHelper::SetValue(result, "errNo", errNo);
    YPPHelper::SetValue(result, "errMsg", std::string(errNo ? "failed" : ""));
    YPPDispatch::OnCallback(instance, YPPHelper::ToJson(result));
}

// Built on the first call and kept, so the returned reference stays valid. "who" stands in both
// tables, and its "table" field tells which one was used.
const YPPDispatch::MethodTable& ModuleTable() {
    static const YPPDispatch::MethodTable table = {
        {"who", [](pp::Instance* i, const std::string& p) {
             auto v = YPPHelper::ParseJson(p);
             YPPHelper::SetValue(v, "table", std::string("module"));
             Answer(i, v);
         }},
    };
    return table;
}

const YPPDispatch::MethodTable& InstanceTable() {
    static const YPPDispatch::MethodTable table = {
        {"who", [](pp::Instance* i, const std::string& p) {
             auto v = YPPHelper::ParseJson(p);
             YPPHelper::SetValue(v, "table", std::string("instance"));
             Answer(i, v);
         }},
        {"echo", [](pp::Instance* i, const std::string& p) {
             auto v = YPPHelper::ParseJson(p);
             // The raw text as the handler got it, beside the parsed fields.
             YPPHelper::SetValue(v, "received", p);
             Answer(i, v);
         }},
        {"fail", [](pp::Instance* i, const std::string& p) { Answer(i, YPPHelper::ParseJson(p), -5); }},
        {"slow", [](pp::Instance* i, const std::string& p) {
             // With "ms" at 250 a clock at 1000 goes to 1250; a missing "ms" reads as 0 and leaves
             // it alone.
             g_now += YPPRequest::Int(YPPHelper::ParseJson(p), "ms");
             Answer(i, YPPHelper::ParseJson(p));
         }},
        {"bare", [](pp::Instance* i, const std::string&) { YPPDispatch::OnCallback(i, R"({"errNo":0,"errMsg":"","x":1})"); }},
        {"fromThread", [](pp::Instance* i, const std::string& p) {
             // The reply path must not wait for the main thread, which is busy here.
             std::thread t([i, p] { Answer(i, YPPHelper::ParseJson(p)); });
             t.join();
         }},
        {"image", [](pp::Instance* i, const std::string& p) {
             auto v = YPPHelper::ParseJson(p);
             int w = YPPRequest::Int(v, "width"), h = YPPRequest::Int(v, "height");
             // A side of 0 or less gives an empty buffer, so the loop never divides by w and the
             // encoder gets a null pointer.
             std::vector<uint8_t> px(w > 0 && h > 0 ? size_t(w) * h * 4 : 0);
             for (size_t k = 0; k < px.size(); k += 4) {
                 size_t pixel = k / 4;
                 // The row number against half the height, rounded down: with h = 3 only row 0 is
                 // red, rows 1 and 2 are blue.
                 bool top = pixel / size_t(w) < size_t(h) / 2;
                 px[k] = top ? 0 : 255;  // blue below
                 px[k + 1] = 0;
                 px[k + 2] = top ? 255 : 0;  // red above
                 px[k + 3] = 255;
             }
             // A fresh object, so of the request only "userData" goes back.
             YPPHelper::Value out = Poco::DynamicStruct();
             YPPHelper::SetValue(out, "userData", YPPRequest::Get(v, "userData"));
             YPPHelper::SetValue(out, "videoData",
                                 YPPDispatch::EncodeImageBase64(px.empty() ? nullptr : px.data(), w, h));
             Answer(i, out);
         }},
    };
    return table;
}

YPPDispatch::Handler Find(const std::string& method) {
    return YPPDispatch::FindMethod(ModuleTable(), InstanceTable(), method);
}

class DispatchInstance : public pp::Instance {
public:
    explicit DispatchInstance(PP_Instance id) : pp::Instance(id) {}
    void HandleMessage(const pp::Var& message) override { YPPDispatch::HandleMessage(this, message, Find); }
};

class DispatchModule : public pp::Module {
public:
    pp::Instance* CreateInstance(PP_Instance id) override { return new DispatchInstance(id); }
};

}  // namespace

namespace pp {
Module* CreateModule() {
    YPPHelper::LoadConfig("ypp_dispatch_test_plugin");
    YPPHelper::InitLog();
    // Set before the module exists, so no instance can handle a message on another clock.
    YPPDispatch::SetClock([] { return g_now.load(); });
    return new DispatchModule();
}
}  // namespace pp
