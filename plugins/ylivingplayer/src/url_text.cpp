// What the log may show of a stream address.
#include "url_text.h"

std::string UrlForLog(const std::string& url) {
    size_t end = url.find_first_of("?#");
    std::string out = url.substr(0, end);
    size_t slashes = out.find("//");
    if (slashes != std::string::npos) {
        size_t authorityEnd = out.find('/', slashes + 2);
        size_t at = out.rfind('@', authorityEnd == std::string::npos ? out.size() : authorityEnd);
        if (at != std::string::npos && at > slashes) out.erase(slashes + 2, at + 1 - (slashes + 2));
    }
    return out;
}
