// Handing a used buffer back to the thread that fills it, without its lines in this cache.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace processor {

// Writes back and drops from every cache the lines of `size` bytes from `data`. A thread that
// has read a buffer that another thread fills again calls it before handing the buffer back:
// the filling thread then writes into lines no other processor holds, instead of taking each
// one over from the reader's cache (on a machine whose processors share no cache that costs
// the filling thread as much as the rest of its work). Nothing is changed in the bytes.
inline void evictFromCache(const void* data, size_t size) {
#if defined(__SSE2__)
  constexpr uintptr_t kLine = 64;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~(kLine - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(data) + size;
  for (uintptr_t line = begin; line < end; line += kLine)
    _mm_clflush(reinterpret_cast<const void*>(line));
#else
  (void)data;
  (void)size;
#endif
}

// evictFromCache for the elements of a vector.
template <typename Vector>
void evictElementsFromCache(const Vector& elements) {
  if (!elements.empty())
    evictFromCache(elements.data(), elements.size() * sizeof(elements[0]));
}

}  // namespace processor
