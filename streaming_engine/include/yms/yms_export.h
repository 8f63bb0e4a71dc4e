#pragma once

#define YMS_API __attribute__((visibility("default")))
