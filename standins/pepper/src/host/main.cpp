#include <cstdio>

#include "ypepper/host.h"

int main(int argc, char** argv) { return ypp::RunHostProgram(argc, argv, stdin, stdout); }
