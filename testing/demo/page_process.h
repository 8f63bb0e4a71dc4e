// A page in the headless plug-in host: one `ypp_host` process driven through
// its line protocol (one JSON request per input line, one JSON event per
// output line). Every request (credentials masked) and event (as the host
// wrote it) goes to a conversation file of JSON lines as it happens.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace demo {

class PageProcess {
public:
    using json = nlohmann::json;
    using Match = std::function<bool(const json& event)>;

    PageProcess() = default;
    ~PageProcess();
    PageProcess(const PageProcess&) = delete;
    PageProcess& operator=(const PageProcess&) = delete;

    // Starts `host` with the plug-in; `env` entries ("NAME=value") are added to
    // the inherited environment. Standard error goes to `stderrFile`. False
    // (with `error` set) when the process cannot start or the plug-in does not load.
    bool start(const std::string& host, const std::string& plugin, const std::vector<std::string>& env,
               const std::string& conversationFile, const std::string& stderrFile, std::string* error);

    // A page element of width x height; 0 when the host made none in time.
    int create(int width, int height);
    // Posts a page request {"method","callback","parameters"} to an element;
    // the reply comes back with callback `method + "_cb"`.
    void send(int instance, const std::string& method, const json& parameters = json::object());
    // The reply's "parameters" to an earlier send; null after the wait.
    json reply(int instance, const std::string& method, std::chrono::milliseconds wait);
    // send + reply.
    json call(int instance, const std::string& method, const json& parameters, std::chrono::milliseconds wait);
    // The next unread page message (the plug-in's own JSON) of an element for
    // which `match` holds; null after the wait.
    json next(int instance, const Match& match, std::chrono::milliseconds wait);
    // Every page message of an element with this callback name, read or not.
    std::vector<json> all(int instance, const std::string& callback);
    // The element's picture as a PNG file.
    bool save(int instance, const std::string& path, std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Ends the host ("quit", then a signal after `wait`); its exit status.
    int quit(std::chrono::milliseconds wait);
    // How the host ended when it ended other than through quit(): "ended by
    // signal 9 (SIGKILL)", "exited with status 3"; empty while it runs.
    std::string death();
    // Called once, on the reader's thread, with death()'s text when the host
    // ends other than through quit(). Set before start().
    void onDeath(std::function<void(const std::string& how)> f) { onDeath_ = std::move(f); }
    // Every wait on this page, running or to come, returns at once (empty).
    void abandon();
    // Lines of standard error that name a sanitizer report.
    bool sanitizerReport() const;

    pid_t pid() const { return pid_; }
    // Masks credentials of a text as they go to the conversation file.
    static std::string masked(const std::string& text);

private:
    void writeLine(const json& j);
    void readLoop();
    json waitEvent(const std::function<bool(const json&)>& match, std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int exitStatus_ = -1;
    std::string stderrFile_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<json> events_;
    std::vector<bool> read_;
    bool ended_ = false;  // the host closed its output and ended (its status read, not reaped: quit() reaps)
    bool quitting_ = false;
    bool abandoned_ = false;
    std::string death_;
    std::function<void(const std::string&)> onDeath_;
    FILE* conversation_ = nullptr;
    std::chrono::steady_clock::time_point begin_ = std::chrono::steady_clock::now();
};

}  // namespace demo
