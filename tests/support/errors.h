// Asserting on run-time errors.
#pragma once

#include <functional>

#include "runtime/runtime_error.h"

namespace palvex::test_support {

/// The number of the run-time error `action` raises, 0 when it raises none.
inline int errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RuntimeError& error) {
    return error.number();
  }
  return 0;
}

}  // namespace palvex::test_support
