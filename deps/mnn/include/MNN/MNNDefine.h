#pragma once

#define MNN_VERSION_MAJOR 1
#define MNN_VERSION_MINOR 1
#define MNN_VERSION_PATCH 0
#define MNN_VERSION "1.1.0"

// The layer is linked statically into each library that uses it.
#define MNN_PUBLIC
