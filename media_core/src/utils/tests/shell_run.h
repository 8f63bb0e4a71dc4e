// Runs a shell command for a test and returns what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

// Standard output and error of the command; *status gets its exit code (-1
// when it did not exit normally).
inline std::string run(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}
