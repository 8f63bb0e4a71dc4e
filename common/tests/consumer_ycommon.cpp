// Built on the public headers only and linked against the shared library.
#include <cstdio>
#include <string>

#include "ycommon/ycodec.h"
#include "ycommon/yconfig.h"
#include "ycommon/yvar.h"

using namespace Yalo::Common;

#define CHECK(c)                                              \
  do {                                                        \
    if (!(c)) {                                               \
      std::fprintf(stderr, "consumer check failed: %s\n", #c); \
      return 1;                                               \
    }                                                         \
  } while (0)

int main() {
  YVar v;
  v["cmd"] = "start";
  v["n"] = 3;
  YVar back = YVar::fromJsonString(v.toJsonString());
  CHECK(back.value("cmd").toString() == "start");
  CHECK(back.value("n").toInt() == 3);
  YConfig::Get("consumer").set("a", "b", YVar(7));
  CHECK(YConfig::Get("consumer").get("a", "b").toInt() == 7);
  CHECK(Codec::ws2utf8(Codec::utf82ws("\xe4\xb8\xad")) == "\xe4\xb8\xad");
  std::puts("ycommon consumer ok");
  return 0;
}
