// Listener tables and ordered sets of the event dispatcher.
#include <cstring>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_idle.h"

// ---- Listener tables ---------------------------------------------------------
namespace {
constexpr int32_t kInitialSlots = 16;
}

// All arrays run in parallel: index i in listeners, words and each flags row describes the same
// slot, so whatever moves or grows one must do so to the others.
template <class L, int NFlags>
IdleListenerTable<L, NFlags>::IdleListenerTable() : len(0), capacity(kInitialSlots), depth(0) {
  listeners = static_cast<L **>(gen_calloc_hook(kInitialSlots, sizeof(L *)));
  for (int k = 0; k < NFlags; ++k) flags[k] = static_cast<uint8_t *>(gen_calloc_hook(kInitialSlots, 1));
  words = static_cast<uint32_t *>(gen_calloc_hook(kInitialSlots, sizeof(uint32_t)));
}

template <class L, int NFlags>
IdleListenerTable<L, NFlags>::~IdleListenerTable() {
  gen_free_hook(listeners);
  for (int k = 0; k < NFlags; ++k) gen_free_hook(flags[k]);
  gen_free_hook(words);
}

// Ends one walk; only the outermost close compacts, so slot indexes held by enclosing walks stay
// put. Holes left by empty() are reclaimed here, and a listener's flags and word move with it.
template <class L, int NFlags>
void IdleListenerTable<L, NFlags>::closeWalk() {
  if (--depth != 0) return;
  // The last entry fills each hole, so slot order is not kept.
  for (int32_t i = 0; i < len; ++i) {
    // Loops because the entry moved in may itself be a hole: with A, null, C, null, slot 1 first
    // receives the null from slot 3, then C from slot 2, leaving A, C and len 2.
    while (i < len && listeners[i] == nullptr) {
      --len;
      listeners[i] = listeners[len];
      for (int k = 0; k < NFlags; ++k) flags[k][i] = flags[k][len];
      words[i] = words[len];
      listeners[len] = nullptr;
      for (int k = 0; k < NFlags; ++k) flags[k][len] = 0;
      words[len] = 0;
    }
  }
}

// Adds at the end without looking for duplicates. Growth can move the arrays, so code running
// across a callback must reach slots by index through the table.
template <class L, int NFlags>
int32_t IdleListenerTable<L, NFlags>::append(L *listener) {
  if (len == capacity) {
    int32_t grown = capacity * 2;
    listeners = static_cast<L **>(gen_realloc_hook(listeners, static_cast<int64_t>(grown) * sizeof(L *)));
    // Reallocation does not zero the added half, so each array clears it from the old capacity on.
    std::memset(listeners + capacity, 0, static_cast<size_t>(grown - capacity) * sizeof(L *));
    for (int k = 0; k < NFlags; ++k) {
      flags[k] = static_cast<uint8_t *>(gen_realloc_hook(flags[k], grown));
      std::memset(flags[k] + capacity, 0, static_cast<size_t>(grown - capacity));
    }
    words = static_cast<uint32_t *>(gen_realloc_hook(words, static_cast<int64_t>(grown) * sizeof(uint32_t)));
    std::memset(words + capacity, 0, static_cast<size_t>(grown - capacity) * sizeof(uint32_t));
    capacity = grown;
  }
  int32_t slot = len++;
  listeners[slot] = listener;
  for (int k = 0; k < NFlags; ++k) flags[k][slot] = 0;
  words[slot] = 0;
  return slot;
}

// Clears each slot holding the listener but leaves len and the flags alone, so a walk in progress
// keeps its indexes and must skip null slots.
template <class L, int NFlags>
bool IdleListenerTable<L, NFlags>::empty(L *listener) {
  bool found = false;
  for (int32_t i = 0; i < len; ++i) {
    if (listeners[i] == listener) {
      listeners[i] = nullptr;
      found = true;
    }
  }
  return found;
}

// The member bodies live in this unit, so a new listener type or flag count needs its own
// instantiation here.
template class IdleListenerTable<SocketListener, 4>;
template class IdleListenerTable<ObjectListener, 1>;
template class IdleListenerTable<CompletionListener, 1>;

// ---- Ordered sets --------------------------------------------------------------
namespace {
// Compares addresses as integers, since < on unrelated pointers has no guaranteed order.
template <class T>
uintptr_t keyOf(T *p) {
  return reinterpret_cast<uintptr_t>(p);
}
uintptr_t keyOf(IdleWindow w) { return static_cast<uintptr_t>(w); }
}  // namespace

// Binary search for the first item not below value: keys 10, 20, 30 give 1 for 20, 2 for 25 and
// count for 40.
template <class T>
int32_t IdleSortedSet<T>::lowerBound(T value) const {
  int32_t lo = 0, hi = count;
  uintptr_t key = keyOf(value);
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (keyOf(items[mid]) < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Index of the first item greater than value, whether or not value is still present. One step past
// a match is enough because insert() refuses duplicates.
template <class T>
int32_t IdleSortedSet<T>::upperBound(T value) const {
  int32_t i = lowerBound(value);
  if (i < count && keyOf(items[i]) == keyOf(value)) ++i;
  return i;
}

template <class T>
bool IdleSortedSet<T>::contains(T value) const {
  int32_t i = lowerBound(value);
  return i < count && keyOf(items[i]) == keyOf(value);
}

template <class T>
bool IdleSortedSet<T>::insert(T value) {
  int32_t i = lowerBound(value);
  if (i < count && keyOf(items[i]) == keyOf(value)) return false;
  if (count == capacity) {
    int32_t grown = capacity ? capacity * 2 : 8;
    items = static_cast<T *>(gen_realloc_hook(items, static_cast<int64_t>(grown) * sizeof(T)));
    capacity = grown;
  }
  std::memmove(items + i + 1, items + i, static_cast<size_t>(count - i) * sizeof(T));
  items[i] = value;
  ++count;
  return true;
}

template <class T>
bool IdleSortedSet<T>::erase(T value) {
  int32_t i = lowerBound(value);
  if (i >= count || keyOf(items[i]) != keyOf(value)) return false;
  // Erasing the last item moves zero bytes; the block keeps its capacity.
  std::memmove(items + i, items + i + 1, static_cast<size_t>(count - i - 1) * sizeof(T));
  --count;
  return true;
}

template <class T>
void IdleSortedSet<T>::clear() {
  // Resetting capacity along with the pointer makes the next insert() allocate afresh, starting at
  // 8.
  gen_free_hook(items);
  items = nullptr;
  count = 0;
  capacity = 0;
}

template class IdleSortedSet<Idler *>;
template class IdleSortedSet<IdleWindow>;
template class IdleSortedSet<IdleNotifier *>;
