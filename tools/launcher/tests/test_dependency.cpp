extern "C" __attribute__((visibility("default"))) int brisahostTestDependency() { return 7; }
