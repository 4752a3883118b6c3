// SPDX-License-Identifier: MIT
// CHECK(condition, format, ...): a rule of a fuzz target. When it does not
// hold, the message is formatted and handed to the target's own
// `[[noreturn]] void fail(const char*)`, which prints the input and aborts.
#pragma once

#include <cstdio>

#define CHECK(condition, ...)                              \
  do {                                                     \
    if (!(condition)) {                                    \
      char message[256];                                   \
      std::snprintf(message, sizeof message, __VA_ARGS__); \
      fail(message);                                       \
    }                                                      \
  } while (0)
