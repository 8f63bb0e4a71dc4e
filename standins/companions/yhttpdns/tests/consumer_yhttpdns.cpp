// Uses the HTTP-DNS library through its public header and shared library only: the
// adapter's URL answers, its log lines (no account text in them) and the "no adapter"
// switch.
#include <cstdio>
#include <string>
#include <vector>

#include "yhttpdns.h"

// Prints the reason and returns 1, so main can end with a failing exit status in one statement at
// the first check that fails.
static int fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

int main() {
    yhttpdns::Settings s = yhttpdns::GetSettings();
    // Set explicitly, so that YHTTPDNS_NO_ADAPTER=1 in the environment does not fail the test.
    s.adapterEnabled = true;
    s.accountId = "acct-4242";
    s.secretKey = "k3y-secret";
    yhttpdns::SetSettings(s);
    auto adapter = yhttpdns::GetCloudAdapter();
    if (!adapter) return fail("no adapter");
    std::vector<std::string> lines;
    adapter->SetLogCallback([&](yhttpdns::LogLevel, const std::string& t) { lines.push_back(t); });
    adapter->Start();
    if (!adapter->IsStarted()) return fail("not started");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"rtmp://localhost:1935/live/a?sign=x//y", "rtmp://127.0.0.1:1935/live/a?sign=x//y"},
        {"http://user@localhost/p.flv", "http://user@127.0.0.1/p.flv"},
        {"rtmp://localhost", "rtmp://127.0.0.1"},
        {"rtmp://10.1.2.3:99/x", "rtmp://10.1.2.3:99/x"},
        {"rtmp://[::1]:1935/x", "rtmp://[::1]:1935/x"},
        {"no host here", "no host here"},
        {"rtmp://name.invalid/live/x", "rtmp://name.invalid/live/x"},
        {"", ""},
    };
    // Covers a host with port, with user info and at the end of the URL, then inputs that must
    // come back unchanged. The .invalid domain is reserved and has no addresses, so that case
    // takes the warning path and adds a log line.
    for (const auto& c : cases) {
        std::string got = adapter->CheckUrl(c.in);
        if (got != c.out) return fail(std::string("CheckUrl(") + c.in + ") = " + got);
    }
    adapter->Stop();
    if (adapter->IsStarted()) return fail("still started");
    for (const auto& l : lines)
        if (l.find("acct-4242") != std::string::npos || l.find("k3y-secret") != std::string::npos)
            return fail("account in the log: " + l);
    // Start and Stop each log one line. Without this check an empty list would pass the account
    // search above.
    if (lines.size() < 2) return fail("no log lines");
    s.adapterEnabled = false;
    yhttpdns::SetSettings(s);
    if (yhttpdns::GetCloudAdapter()) return fail("adapter despite the switch");
    return 0;
}
