// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace driver {

// Which driver code runs at this moment: the library and the member being called. Kept in
// static storage so that a handler of a fatal signal can name them (DescribeActiveCall uses
// nothing but that storage). One program has one driver client at a time, so one record.
enum class CallKind : int32_t { Get, Put, Method, Release };

// The component library that calls go to from now on; empty when unknown (an object made
// elsewhere). Longer paths are cut.
void SetActiveLibrary(const char* path);

// Marks a call to the driver as under way for the life of the scope.
class ActiveCallScope {
 public:
  ActiveCallScope(CallKind kind, int32_t dispid);
  ~ActiveCallScope();
  ActiveCallScope(const ActiveCallScope&) = delete;
  ActiveCallScope& operator=(const ActiveCallScope&) = delete;

 private:
  int32_t previousKind_;
  int32_t previousDispid_;
  int32_t previousDepth_;
};

// Writes into buffer, without allocating or locking (safe in a signal handler), the words
// "драйвер LIBRARY, вызов NAME (KIND)" for the call under way, and returns their length; 0
// when no driver call is under way. The text is cut to fit size - 1 bytes and ends in a NUL.
size_t DescribeActiveCall(char* buffer, size_t size);

}  // namespace driver
