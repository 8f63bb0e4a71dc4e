/*
 * Runs one host process and talks with it in JSON lines over two pipes. Requests go out through
 * writeLine() on the caller's thread; a reader thread turns each line that comes back into an
 * entry of `events_`, and the waiting calls take entries from there by predicate. `mutex_` guards
 * the event list, the end flags and the conversation file, and `changed_` wakes the waiters.
 * start() comes first, then create() for an instance id, then requests and waits on that id;
 * quit() ends and reaps the process, and the destructor calls it if nobody did.
 */
#include "page_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform_os/text.h"

extern char** environ;

namespace demo {

namespace {

// The environment of the child: the parent's with `extra` added or replacing.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        // The name is compared together with its '=', so an extra "PATHX=1" leaves the parent's
        // "PATH=/bin" in place, while "PATH=/opt" drops it and is appended below.
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra)
            if (x.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

}  // namespace

// The reader thread writes to the conversation file, so it is joined before that file is closed. A
// host still running gets five seconds to leave before quit() kills it.
PageProcess::~PageProcess() {
    if (pid_ > 0 && exitStatus_ < 0) quit(std::chrono::seconds(5));
    if (reader_.joinable()) reader_.join();
    if (in_ >= 0) close(in_);
    if (conversation_) std::fclose(conversation_);
}

std::string PageProcess::masked(const std::string& text) { return platform_os::maskSecrets(text); }

bool PageProcess::start(const std::string& host, const std::string& plugin, const std::vector<std::string>& env,
                        const std::string& conversationFile, const std::string& stderrFile, std::string* error) {
    // A host that died must not take the driver with it on the next request.
    signal(SIGPIPE, SIG_IGN);
    conversation_ = std::fopen(conversationFile.c_str(), "w");
    stderrFile_ = stderrFile;
    // Close-on-exec keeps these ends out of other page processes started later: a stray copy of a
    // write end would hold back the end of file that both sides rely on. The dup2 actions below
    // give the child copies without that flag, as its descriptors 0 and 1.
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        *error = "no pipes";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {host, plugin};
    std::vector<char*> argv;
    // The pointers lead into the strings of `args` (and `merged` below), so neither vector may
    // change until posix_spawn has returned.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> merged = mergedEnvironment(env);
    std::vector<char*> envp;
    for (auto& e : merged) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // posix_spawn returns the error number itself instead of setting errno, hence strerror(rc)
    // below.
    const int rc = posix_spawn(&pid_, host.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. With its own copy of fromChild[1] open, the read in
    // readLoop() would never see end of file when the host exits.
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (rc != 0) {
        // With no process id, quit() returns -1 at once and the destructor has nothing to signal
        // or reap.
        pid_ = -1;
        *error = std::string("cannot start ") + host + ": " + std::strerror(rc);
        return false;
    }
    // The thread must run before the wait below, since it alone fills `events_`.
    reader_ = std::thread([this] { readLoop(); });
    const json loaded = waitEvent(
        [](const json& e) { return e.value("event", "") == "loaded" || e.value("event", "") == "error"; },
        std::chrono::seconds(20));
    if (loaded.is_null() || loaded.value("event", "") != "loaded") {
        *error = loaded.is_null() ? "the host did not load the plug-in in 20 s" : loaded.dump();
        return false;
    }
    return true;
}

// Only the copy in the conversation file is masked; the host gets the request unchanged. Invalid
// UTF-8 is replaced in both, where a plain dump() would throw.
void PageProcess::writeLine(const json& j) {
    const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (conversation_) {
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin_).count();
            std::fprintf(conversation_, "{\"ms\":%.0f,\"sent\":%s}\n", ms,
                         masked(j.dump(-1, ' ', false, json::error_handler_t::replace)).c_str());
            std::fflush(conversation_);
        }
    }
    // The pipe is written without the lock. If the host stopped reading because its own output
    // pipe was full, a writer holding the lock would block the reader thread that has to drain
    // that output. A write may take only part of the line, hence the loop.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(in_, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void PageProcess::readLoop() {
    // Holds the start of a line whose end has not arrived: after `{"a":1}\n{"b"` the first object
    // is handled and `{"b"` waits for the next read.
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(out_, buffer, sizeof(buffer));
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            // Parsing without exceptions, as one escaping this thread would end the driver. Lines
            // that are not JSON are dropped and do not reach the conversation file.
            json j = json::parse(line, nullptr, false);
            if (j.is_discarded()) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            if (conversation_) {
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin_).count();
                // Pictures (Base64 snapshots) are long: their length stands in the file.
                // What the plug-in said goes in as it came, so that a credential
                // it leaked stays visible to the check of the run's files.
                std::string text = line;
                // The cut at 256 bytes can split a UTF-8 character, so the dump replaces broken
                // bytes. A line of 5000 bytes is stored as its first 256 and "bytes":5000.
                if (line.size() > 4096)
                    text = json{{"truncated", line.substr(0, 256)}, {"bytes", line.size()}}.dump(
                        -1, ' ', false, json::error_handler_t::replace);
                std::fprintf(conversation_, "{\"ms\":%.0f,\"got\":%s}\n", ms, text.c_str());
                std::fflush(conversation_);
            }
            events_.push_back(std::move(j));
            // `read_` runs parallel to `events_`, one flag for each entry, so both grow under the
            // same lock.
            read_.push_back(false);
            changed_.notify_all();
        }
    }
    close(out_);
    // The host is ending. Its status is read without reaping it, so that its
    // process id stays its own until quit() reaps it (and may still signal it);
    // the waits end once it is known, so that a wait cut short by a host that
    // died finds death() said.
    siginfo_t info{};
    int rc;
    do rc = waitid(P_PID, pid_, &info, WEXITED | WNOWAIT);
    while (rc != 0 && errno == EINTR);
    std::string how;
    std::function<void(const std::string&)> notify;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        // An end that quit() asked for is not a death: `death_` stays empty and `onDeath_` is not
        // called.
        if (rc == 0 && !quitting_) {
            if (info.si_code == CLD_EXITED) {
                how = "exited with status " + std::to_string(info.si_status);
            } else {
                const char* name = sigabbrev_np(info.si_status);
                how = "ended by signal " + std::to_string(info.si_status) +
                      (name ? std::string(" (SIG") + name + ")" : std::string());
            }
            death_ = how;
            notify = onDeath_;
        }
        changed_.notify_all();
    }
    // Called after the lock is released, so that the callback may use death() or abandon(), which
    // take it. It runs on the reader thread, so it must not call quit(), which joins that thread.
    if (notify) notify(how);
}

std::string PageProcess::death() {
    std::lock_guard<std::mutex> lock(mutex_);
    return death_;
}

// Wakes the waits in progress. Later waits still return a matching event that is already stored,
// but no longer block for a new one.
void PageProcess::abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
}

// Takes the oldest unread event that matches, including one that came before the call, and marks
// it read; the others stay for later waits. Null means time ran out, the host ended or the waits
// were abandoned. `match` runs with the lock held, so it must not call methods that take it.
PageProcess::json PageProcess::waitEvent(const std::function<bool(const json&)>& match,
                                         std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto until = std::chrono::steady_clock::now() + wait;
    size_t from = 0;
    for (;;) {
        for (size_t i = from; i < events_.size(); ++i) {
            if (read_[i] || !match(events_[i])) continue;
            read_[i] = true;
            return events_[i];
        }
        from = 0;
        if (ended_ || abandoned_) return json();
        if (changed_.wait_until(lock, until) == std::cv_status::timeout) {
            // An event can arrive between the time running out and the lock being taken again, so
            // the list is searched once more.
            for (size_t i = 0; i < events_.size(); ++i)
                if (!read_[i] && match(events_[i])) {
                    read_[i] = true;
                    return events_[i];
                }
            return json();
        }
    }
}

// Returns 0 when no instance was announced in ten seconds. The size is sent without waiting for an
// answer.
int PageProcess::create(int width, int height) {
    writeLine({{"cmd", "create"}});
    const json created = waitEvent([](const json& e) { return e.value("event", "") == "created"; },
                                   std::chrono::seconds(10));
    if (created.is_null()) return 0;
    const int id = created.value("instance", 0);
    writeLine({{"cmd", "view"}, {"instance", id}, {"width", width}, {"height", height}});
    return id;
}

void PageProcess::send(int instance, const std::string& method, const json& parameters) {
    // The message travels as a string inside the outer JSON, so it is encoded twice. The callback
    // name is what reply() looks for: "releaseSDK" is answered under "releaseSDK_cb".
    const json message = {{"method", method}, {"callback", method + "_cb"}, {"parameters", parameters}};
    writeLine({{"instance", instance}, {"message", message.dump()}});
}

PageProcess::json PageProcess::next(int instance, const Match& match, std::chrono::milliseconds wait) {
    const json e = waitEvent(
        [&](const json& e) {
            return e.value("event", "") == "message" && e.value("instance", 0) == instance && e.contains("json") &&
                   match(e["json"]);
        },
        wait);
    return e.is_null() ? e : e["json"];
}

// A reply without parameters gives an empty object, so null still means that no reply came. Two
// open requests of the same method share a callback name and are told apart only by order of
// arrival.
PageProcess::json PageProcess::reply(int instance, const std::string& method, std::chrono::milliseconds wait) {
    const std::string name = method + "_cb";
    const json m = next(instance, [&](const json& j) { return j.value("callback", "") == name; }, wait);
    return m.is_null() ? m : m.value("parameters", json::object());
}

PageProcess::json PageProcess::call(int instance, const std::string& method, const json& parameters,
                                    std::chrono::milliseconds wait) {
    send(instance, method, parameters);
    return reply(instance, method, wait);
}

// Looks at read and unread events alike and marks none, so it neither misses what a wait has taken
// nor takes anything from a later one.
std::vector<PageProcess::json> PageProcess::all(int instance, const std::string& callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<json> out;
    for (const json& e : events_)
        if (e.value("event", "") == "message" && e.value("instance", 0) == instance && e.contains("json") &&
            e["json"].is_object() && e["json"].value("callback", "") == callback)
            out.push_back(e["json"].value("parameters", json::object()));
    return out;
}

bool PageProcess::save(int instance, const std::string& path, std::chrono::milliseconds wait) {
    writeLine({{"cmd", "save"}, {"instance", instance}, {"path", path}});
    // Matched by path, so the answer to another picture's request is left for its own wait.
    const json saved = waitEvent(
        [&](const json& e) { return e.value("event", "") == "saved" && e.value("path", "") == path; }, wait);
    return !saved.is_null() && saved.value("ok", false);
}

// Later calls return the stored status. A host killed by a signal gives 128 plus its number, so
// the SIGKILL below yields 137.
int PageProcess::quit(std::chrono::milliseconds wait) {
    if (pid_ <= 0) return -1;
    if (exitStatus_ >= 0) return exitStatus_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the request goes out, so that the reader thread cannot take the coming exit
        // for a death.
        quitting_ = true;
    }
    writeLine({{"cmd", "quit"}});
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    bool ended;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ended = changed_.wait_for(lock, wait, [this] { return ended_; });
    }
    // Not reaped yet: the id is still the host's.
    if (!ended) kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (reader_.joinable()) reader_.join();
    return exitStatus_;
}

// Searches the host's stderr file for the words that sanitizer reports carry; a file that cannot
// be opened counts as no report. The text is complete only once the host has ended, so ask after
// quit().
bool PageProcess::sanitizerReport() const {
    std::ifstream in(stderrFile_);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    return text.find("Sanitizer") != std::string::npos || text.find("runtime error") != std::string::npos;
}

}  // namespace demo
