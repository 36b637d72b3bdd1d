#include "shared/gen_sort.h"

#include <cstdint>
#include <cstring>

#include "shared/indgen.h"
#include "shared/indgen_string.h"

namespace {

constexpr size_t kSmall = 5;          // partitions of up to this many: exchange sort
constexpr size_t kNinther = 36;       // from this many: median of three medians
constexpr size_t kStackIndexes = 64;  // stable index array on the stack up to this many

// The caller's exchange, or the default one chosen once for the whole array
// (every element is 4-aligned exactly when the base and the size are).
class Exchanger {
 public:
  Exchanger(gen_sort_exchange_fn custom, const void *base, size_t size)
      : custom_(custom),
        words_(!custom && (reinterpret_cast<uintptr_t>(base) % 4 == 0) && size % 4 == 0) {}

  void operator()(char *a, char *b, size_t size) const {
    if (custom_) {
      custom_(a, b, size);
    } else if (words_) {
      for (size_t k = 0; k < size; k += 4) {
        uint32_t x, y;
        std::memcpy(&x, a + k, 4);
        std::memcpy(&y, b + k, 4);
        std::memcpy(a + k, &y, 4);
        std::memcpy(b + k, &x, 4);
      }
    } else {
      for (size_t k = 0; k < size; ++k) {
        char t = a[k];
        a[k] = b[k];
        b[k] = t;
      }
    }
  }

 private:
  gen_sort_exchange_fn custom_;
  bool words_;
};

// Elements are addressed by position; the stable variant's index array is
// indexed by the same positions.
struct Sorter {
  void *context;
  char *base;
  size_t size;
  gen_sort_compare_fn compare;
  Exchanger exchange;
  int32_t *index;  // initial positions (stable variant), else NULL

  char *at(size_t k) const { return base + k * size; }

  int plain(size_t a, size_t b) const { return compare(context, at(a), at(b)); }

  // The comparison of the exchange sort and the partition loop: ties are
  // broken by initial position in the stable variant.
  int ordered(size_t a, size_t b) const {
    const int r = compare(context, at(a), at(b));
    if (r != 0 || !index) return r;
    return index[a] < index[b] ? -1 : (index[a] > index[b] ? 1 : 0);
  }

  void swap(size_t a, size_t b) const {
    exchange(at(a), at(b), size);
    if (index) {
      const int32_t t = index[a];
      index[a] = index[b];
      index[b] = t;
    }
  }

  size_t median(size_t a, size_t b, size_t c) const {
    if (plain(a, b) > 0) {
      if (plain(b, c) >= 0) return b;
      return plain(a, c) > 0 ? c : a;
    }
    if (plain(b, c) <= 0) return b;
    return plain(a, c) > 0 ? a : c;
  }

  size_t pivot(size_t first, size_t n) const {
    size_t f = first, m = first + (n + 1) / 2, l = first + n - 1;
    if (n >= kNinther) {
      const size_t d = n / 8;
      f = median(f, f + d, f + 2 * d);
      m = median(m - d, m, m + d);
      l = median(l - 2 * d, l - d, l);
    }
    return median(f, m, l);
  }

  void exchange_sort(size_t first, size_t end) const {
    for (size_t i = first; i + 1 < end; ++i) {
      for (size_t j = i + 1; j < end; ++j) {
        if (ordered(i, j) > 0) swap(i, j);
      }
    }
  }

  // Heap sort of [first, end): the way out for a range whose partitions keep
  // coming out lopsided (see run()).
  void sift_down(size_t first, size_t root, size_t n) const {
    for (;;) {
      size_t child = 2 * root + 1;
      if (child >= n) return;
      if (child + 1 < n && ordered(first + child, first + child + 1) < 0) ++child;
      if (ordered(first + root, first + child) >= 0) return;
      swap(first + root, first + child);
      root = child;
    }
  }

  void heap_sort(size_t first, size_t end) const {
    const size_t n = end - first;
    for (size_t root = n / 2; root-- > 0;) sift_down(first, root, n);
    for (size_t last = n - 1; last > 0; --last) {
      swap(first, first + last);
      sift_down(first, 0, last);
    }
  }

  void run(size_t count) const {
    struct Range {
      size_t first, end;
      int depth;  // partitions above this range
    };
    // Continuing with the smaller part bounds the stack by log2(count) < 64.
    // The partition keeps elements equal to the pivot on both sides, so with
    // many equal keys (a pivot that is the smallest of its range) one step may
    // split off only a few elements; a range that lies deeper than twice
    // log2(count) partitions is heap-sorted instead, which keeps the sort
    // O(n log n) and leaves every other input to the quicksort.
    int depth_limit = 8;
    for (size_t c = count; c > 1; c >>= 1) depth_limit += 2;
    Range stack[64];
    int top = 0;
    size_t first = 0, end = count;
    int depth = 0;
    for (;;) {
      const size_t n = end - first;
      if (n <= kSmall || depth > depth_limit) {
        if (n <= kSmall) exchange_sort(first, end);
        else heap_sort(first, end);
        if (top == 0) return;
        --top;
        first = stack[top].first;
        end = stack[top].end;
        depth = stack[top].depth;
        continue;
      }
      ++depth;
      size_t p = pivot(first, n);
      size_t i = first, j = end - 1;
      while (i < j) {
        while (i < p && ordered(i, p) <= 0) ++i;
        while (p < j && ordered(p, j) <= 0) --j;
        if (i == j) break;
        swap(i, j);
        if (i == p) {
          p = j;
          ++i;
        } else if (j == p) {
          p = i;
          --j;
        } else {
          ++i;
          --j;
        }
      }
      const size_t left = p - first, right = end - p - 1;
      const bool work_left = left >= 2, work_right = right >= 2;
      if (work_left && work_right) {
        if (right <= left) {
          stack[top++] = {first, p, depth};
          first = p + 1;
        } else {
          stack[top++] = {p + 1, end, depth};
          end = p;
        }
      } else if (work_left) {
        end = p;
      } else if (work_right) {
        first = p + 1;
      } else {
        if (top == 0) return;
        --top;
        first = stack[top].first;
        end = stack[top].end;
        depth = stack[top].depth;
      }
    }
  }
};

}  // namespace

void gen_sort(void *context, void *base, size_t count, size_t size, gen_sort_compare_fn compare,
              gen_sort_exchange_fn exchange) {
  if (count < 2 || !base || !compare || size == 0) return;
  Sorter s{context, static_cast<char *>(base), size, compare, Exchanger(exchange, base, size),
           nullptr};
  s.run(count);
}

void gen_sort_stable(void *context, void *base, size_t count, size_t size,
                     gen_sort_compare_fn compare, gen_sort_exchange_fn exchange) {
  if (count < 2 || !base || !compare || size == 0) return;
  int32_t local[kStackIndexes];
  int32_t *index = count <= kStackIndexes
                       ? local
                       : static_cast<int32_t *>(gen_calloc_hook(count, sizeof(int32_t)));
  for (size_t k = 0; k < count; ++k) index[k] = static_cast<int32_t>(k);
  Sorter s{context, static_cast<char *>(base), size, compare, Exchanger(exchange, base, size),
           index};
  s.run(count);
  if (index != local) gen_free_hook(index);
}

void *gen_bsearch(void *context, const void *key, const void *base, size_t count, size_t size,
                  gen_sort_compare_fn compare) {
  if (!base || !compare) return nullptr;
  const char *low = static_cast<const char *>(base);
  size_t c = count;
  while (c >= 1) {
    const size_t half = c / 2;
    const char *mid = low + half * size;
    const int r = compare(context, key, mid);
    if (r < 0) {
      c = half;
    } else if (r > 0) {
      low = mid + size;
      c = c - half - 1;
    } else {
      return const_cast<char *>(mid);
    }
  }
  return nullptr;
}

int gen_compare_string_pointers(void *, const void *a, const void *b) {
  return gen_strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}
