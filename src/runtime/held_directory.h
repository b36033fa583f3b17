// A directory a walk or an open holds, closed on every way out unless it is handed over.
#pragma once

#include <utility>

#include "host/files.h"

namespace palvex {

class HeldDirectory {
 public:
  explicit HeldDirectory(host::Files& host, host::Handle handle = -1)
      : host_(host), handle_(handle) {}
  ~HeldDirectory() { reset(-1); }
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;

  /// The handle held, -1 for none.
  host::Handle get() const { return handle_; }
  /// Closes what is held and holds `next`. A held directory that fails to close was only read:
  /// nothing is lost.
  void reset(host::Handle next) {
    if (handle_ >= 0) host_.close(handle_);
    handle_ = next;
  }
  /// Hands the handle over: it is the caller's to close.
  host::Handle release() { return std::exchange(handle_, -1); }

 private:
  host::Files& host_;
  host::Handle handle_;
};

}  // namespace palvex
