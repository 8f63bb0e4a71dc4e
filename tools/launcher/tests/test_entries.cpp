// Entries the launcher tests run: RunTest writes the command line it received
// (UTF-16 code units, little-endian, without the terminator) to the file that
// BRISAHOST_TEST_OUT names and returns 42 when it was called with an instance,
// no previous instance and the default show command. Loading the library
// appends a line to the file that BRISAHOST_TEST_LOADED names.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void noteLoaded() {
  const char* path = std::getenv("BRISAHOST_TEST_LOADED");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs("loaded\n", f);
    std::fclose(f);
  }
}

extern "C" __attribute__((visibility("default"))) int RunTest(void* instance, void* previous,
                                                              const char16_t* commandLine, int show) {
  const char* out = std::getenv("BRISAHOST_TEST_OUT");
  if (out && *out) {
    if (FILE* f = std::fopen(out, "wb")) {
      size_t n = 0;
      while (commandLine && commandLine[n]) ++n;
      std::fwrite(commandLine, sizeof(char16_t), n, f);
      std::fclose(f);
    }
  }
  if (!instance || previous) return 1;
  return show == 10 ? 42 : 2;
}
