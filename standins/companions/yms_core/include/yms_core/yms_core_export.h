/*
 * Keeps marked symbols exported from a shared library, even under -fvisibility=hidden.
 */
#pragma once

#define YMS_CORE_API __attribute__((visibility("default")))
