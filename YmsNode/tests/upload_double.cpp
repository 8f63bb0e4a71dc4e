// The service double for the add-on's crash-upload test: serves the crash
// endpoint on 127.0.0.1, prints its base URL, and when its standard input
// ends prints one JSON object a line for every request it received
// ({"method","path","rawQuery","parts":[names]}).

#include <iostream>
#include <string>

#include "platform_os/text.h"
#include "ytesting/service_double.h"

int main() {
  ytesting::ServiceDouble::Options options;
  options.https = false;
  ytesting::ServiceDouble service(options);
  service.on("/uploader/v1/crash", ytesting::Reply::json("{\"code\":0}"));
  service.start();
  std::cout << service.baseUrl() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  for (const auto& r : service.requests()) {
    std::string out = "{\"method\":";
    platform_os::appendJsonQuoted(out, r.method);
    out += ",\"path\":";
    platform_os::appendJsonQuoted(out, r.path);
    out += ",\"rawQuery\":";
    platform_os::appendJsonQuoted(out, r.rawQuery);
    out += ",\"parts\":[";
    for (size_t i = 0; i < r.parts.size(); ++i) {
      if (i) out += ",";
      platform_os::appendJsonQuoted(out, r.parts[i].name);
    }
    out += "]}";
    std::cout << out << std::endl;
  }
  service.stop();
  return 0;
}
