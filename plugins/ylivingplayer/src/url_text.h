// Scheme, host and path of a URL: what the log may show of a stream address (its query
// carries signed tokens, its user part a password).
#pragma once

#include <string>

std::string UrlForLog(const std::string& url);
