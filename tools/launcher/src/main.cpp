#include "launcher.h"

int main(int argc, char** argv) { return brisahost::hostMain(argc, argv); }
