// The streaming service double for the add-on's engine tests: serves the
// streaming service on 127.0.0.1, prints its base URL, and when its standard
// input ends prints the path of every request it received, one a line.

#include <iostream>
#include <string>

#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"

int main() {
  ytesting::ServiceDouble::Options options;
  options.https = false;
  ytesting::ServiceDouble service(options);
  ytesting::StreamingServiceDouble streaming(service);
  service.start();
  std::cout << service.baseUrl() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  for (const auto& r : service.requests()) std::cout << r.path << std::endl;
  service.stop();
  return 0;
}
