// SPDX-License-Identifier: MIT
#include "driver/ActiveCall.h"

#include <atomic>
#include <cstring>

#include "driver/Dispids.h"

namespace driver {

namespace {

constexpr size_t kLibraryBytes = 1024;
char library[kLibraryBytes];
// Lock-free atomics: what the signal handler reads is whole, whichever moment it strikes.
std::atomic<int32_t> depth{0};
std::atomic<int32_t> kind{0};
std::atomic<int32_t> activeDispid{0};
static_assert(std::atomic<int32_t>::is_always_lock_free);

struct Writer {
  char* at;
  char* end;  // the last byte, kept for the NUL
  void Text(const char* text) {
    while (*text && at < end) *at++ = *text++;
  }
  void Number(int32_t value) {
    char digits[12];
    int n = 0;
    uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (value < 0 && at < end) *at++ = '-';
    while (n > 0 && at < end) *at++ = digits[--n];
  }
};

const char* KindWord(int32_t k) {
  switch (static_cast<CallKind>(k)) {
    case CallKind::Get:
      return "чтение";
    case CallKind::Put:
      return "запись";
    case CallKind::Method:
      return "метод";
    case CallKind::Release:
      return "освобождение объекта";
  }
  return "вызов";
}

}  // namespace

void SetActiveLibrary(const char* path) {
  size_t n = path ? std::strlen(path) : 0;
  if (n >= kLibraryBytes) n = kLibraryBytes - 1;
  if (n) std::memcpy(library, path, n);
  library[n] = '\0';
}

ActiveCallScope::ActiveCallScope(CallKind k, int32_t id)
    : previousKind_(kind.load()),
      previousDispid_(activeDispid.load()),
      previousDepth_(depth.load()) {
  kind.store(static_cast<int32_t>(k));
  activeDispid.store(id);
  depth.store(previousDepth_ + 1);
}

ActiveCallScope::~ActiveCallScope() {
  depth.store(previousDepth_);
  activeDispid.store(previousDispid_);
  kind.store(previousKind_);
}

size_t DescribeActiveCall(char* buffer, size_t size) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  if (depth.load() <= 0) return 0;
  const int32_t k = kind.load();
  const int32_t id = activeDispid.load();
  Writer w{buffer, buffer + size - 1};
  w.Text("драйвер ");
  w.Text(library[0] ? library : "(библиотека не известна)");
  w.Text(", ");
  if (k == static_cast<int32_t>(CallKind::Release)) {
    w.Text(KindWord(k));
  } else {
    w.Text("вызов ");
    const MemberInfo* m = FindMember(id);
    if (m) {
      w.Text(m->name);
    } else {
      w.Text("DISPID ");
      w.Number(id);
    }
    w.Text(" (");
    w.Text(KindWord(k));
    w.Text(")");
  }
  *w.at = '\0';
  return static_cast<size_t>(w.at - buffer);
}

}  // namespace driver
