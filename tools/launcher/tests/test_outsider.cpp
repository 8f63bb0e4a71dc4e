// A library that must never be loaded from outside the installation: loading
// it appends "outsider" to the file that BRISAHOST_TEST_LOADED names. It has
// the entry of the test entries (RunTest, answering 66) and stands in for the
// installation's dependency (brisahostTestDependency, answering 99) when a
// copy of it is found first through LD_LIBRARY_PATH.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void noteOutsiderLoaded() {
  const char* path = std::getenv("BRISAHOST_TEST_LOADED");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs("outsider\n", f);
    std::fclose(f);
  }
}

extern "C" __attribute__((visibility("default"))) int RunTest(void*, void*, const char16_t*, int) { return 66; }
extern "C" __attribute__((visibility("default"))) int brisahostTestDependency() { return 99; }
