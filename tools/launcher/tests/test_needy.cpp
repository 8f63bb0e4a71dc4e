// An entry whose library needs another library of the installation beside it:
// RunNeedy returns what the dependency answers (7).
extern "C" int brisahostTestDependency();

extern "C" __attribute__((visibility("default"))) int RunNeedy(void*, void*, const char16_t*, int) {
  return brisahostTestDependency();
}
