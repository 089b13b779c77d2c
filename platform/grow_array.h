// GrowArray: a growable array of fixed-size items on the process heap, and TextList, an append-only list of
// 8-bit strings with optional wide forms, built on three GrowArrays.
#pragma once

#include "platform/base.h"
#include "platform/report.h"

template <typename T>
class GrowArray {
 public:
  GrowArray() = default;
  explicit GrowArray(size_t count) { Add(count); }
  ~GrowArray() { Free(); }
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;

  // Adds n uninitialised items. The capacity grows by a quarter plus 32 and at least to the new count.
  void Add(size_t n) {
    size_t want = count_ + n;
    if (want < count_) ReportMemoryError();
    if (want > capacity_) {
      size_t cap = capacity_ + capacity_ / 4 + 32;
      if (cap < want) cap = want;
      if (cap > SIZE_MAX / sizeof(T)) ReportMemoryError();
      T* p = static_cast<T*>(MemRealloc(items_, cap * sizeof(T)));
      if (p == nullptr) ReportMemoryError();
      items_ = p;
      capacity_ = cap;
    }
    count_ = want;
  }
  void Push(const T& item) {
    Add(1);
    items_[count_ - 1] = item;
  }
  // Sets the count; grows the block when the size exceeds the capacity.
  void SetSize(size_t n) {
    if (n <= capacity_)
      count_ = n;
    else
      Add(n - count_);
  }
  void Free() {
    MemFree(items_);
    items_ = nullptr;
    count_ = capacity_ = 0;
  }
  T* Data() { return items_; }
  const T* Data() const { return items_; }
  size_t Size() const { return count_; }
  size_t Capacity() const { return capacity_; }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }

 private:
  T* items_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

class TextList {
 public:
  // Appends a string (null = empty) with an optional wide form, stored only when not empty; returns the
  // string's byte offset.
  size_t Add(const char* text, const WChar* wide = nullptr);
  void Rewind() { textCursor_ = wideCursor_ = offsetCursor_ = 0; }
  // Yields the next string, and its wide form or null; false at the end.
  bool Next(const char** text, const WChar** wide);
  // Copying variant: copies into caller buffers (terminated, bounded by the sizes); wide may be null.
  bool Next(char* text, size_t textSize, WChar* wide, size_t wideSize);
  void Clear();
  size_t Count() const { return count_; }

 private:
  GrowArray<char> text_;
  GrowArray<WChar> wide_;
  GrowArray<uint32_t> wideOffsets_;  // byte offsets of the strings that have a wide form
  size_t count_ = 0;
  size_t textCursor_ = 0, wideCursor_ = 0, offsetCursor_ = 0;
};
