// Built on the public headers only and linked against the shared library:
// the hub, JSON values, the text helpers and the HTTP client.
#include <cstdio>
#include <string>

#include "yms_core/yms_core.h"

using namespace yms_core;

int main() {
  YmsThreadInit();
  YmsJsonValue v;
  if (!v.fromJson("{\"a\":[1,2.5,\"x\"],\"big\":1e19}")) return 1;
  YmsJsonObject o = v.toObject();
  if (o["a"].toArray().size() != 3 || o["big"].toInt64(-1) != -1) return 2;
  if (maskSecrets("token=abcdef&x=1") != "token=ab****&x=1") return 3;
  if (URLEscape("a b") != "a%20b") return 4;
  IHttpClient* client = createHttpClient();
  if (!client || !client->start()) return 5;
  int status = 0;
  std::string body;
  if (client->syncGet("file:///etc/hostname", "", &status, &body, 2) == 0) return 6;
  client->stop();
  destroyHttpClient(client);
  YmsThreadRelease();
  std::puts("yms_core consumer ok");
  return 0;
}
