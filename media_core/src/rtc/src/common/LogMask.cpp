#include "common/LogMask.h"

namespace yrtc {

namespace {

bool isIceChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=' || c == '-' || c == '_' || c == '.' || c == '~';
}

// Replaces the run of value characters after each `marker` by `replacement`.
std::string maskAfter(const std::string& in, const std::string& marker, const std::string& replacement,
                      bool (*isValueChar)(char)) {
    std::string out;
    out.reserve(in.size());
    size_t pos = 0;
    while (true) {
        size_t hit = in.find(marker, pos);
        if (hit == std::string::npos) break;
        size_t start = hit + marker.size();
        size_t end = start;
        while (end < in.size() && isValueChar(in[end])) ++end;
        out.append(in, pos, start - pos);
        if (end > start) out += replacement;
        pos = end;
    }
    out.append(in, pos, std::string::npos);
    return out;
}

bool isQueryValueChar(char c) {
    return c != '&' && c != ' ' && c != '\r' && c != '\n' && c != '\t' && c != '"' && c != '\'' && c != '#';
}

}  // namespace

std::string maskSecrets(const std::string& text) {
    if (text.find("token") == std::string::npos && text.find("pwd") == std::string::npos) return text;
    std::string s = maskAfter(text, "token=", "", isQueryValueChar);
    s = maskAfter(s, "ice-pwd:", "***", isIceChar);
    s = maskAfter(s, "ice_pwd:", "***", isIceChar);
    return s;
}

}  // namespace yrtc
