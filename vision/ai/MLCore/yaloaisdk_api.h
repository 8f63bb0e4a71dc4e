#pragma once

// Classes and functions the AI inference library may export carry this mark;
// the library's export list decides which of them leave it.
#define YALOAISDK_API __attribute__((visibility("default")))
