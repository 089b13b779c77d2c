// The global allocation operators, mapped to the process heap so that the module never needs the C++
// runtime's allocator. An allocation that fails ends the process with the memory error, as every other
// allocation failure of the engine does.
#include <new>

#include "platform/base.h"
#include "platform/grow_array.h"

namespace {

void* AllocateOrDie(size_t size) {
  void* block = MemAlloc(size != 0 ? size : 1);  // every allocation gets its own address
  if (block == nullptr) ReportMemoryError();
  return block;
}

void* AllocateOrNull(size_t size) noexcept { return MemAlloc(size != 0 ? size : 1); }

}  // namespace

void* operator new(size_t size) { return AllocateOrDie(size); }
void* operator new[](size_t size) { return AllocateOrDie(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void operator delete(void* block) noexcept { MemFree(block); }
void operator delete[](void* block) noexcept { MemFree(block); }
void operator delete(void* block, size_t) noexcept { MemFree(block); }
void operator delete[](void* block, size_t) noexcept { MemFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { MemFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { MemFree(block); }
