// What the log may show of a stream address.
#include "url_text.h"

#include "platform_os/text.h"

std::string UrlForLog(const std::string& url) { return platform_os::urlWithoutQuery(url); }
