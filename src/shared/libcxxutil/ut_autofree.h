// A scope's set of heap blocks, freed together when the set is destroyed.
#pragma once

#include <cstddef>
#include <set>

// UTAutoFree: owns every pointer recorded in it (each at most once); they
// must come from the allocation hooks and are freed through the free hook,
// in ascending address order, by the destructor. A recorded pointer stays
// valid until then; forget hands it back to the caller unfreed.
class UTAutoFree {
 public:
  UTAutoFree() = default;
  UTAutoFree(const UTAutoFree &) = delete;
  UTAutoFree &operator=(const UTAutoFree &) = delete;
  ~UTAutoFree();

  // Records the pointer (NULL records nothing) and returns it, so an
  // allocation can be wrapped in place.
  void *add(void *pointer);
  template <class T>
  T *add(T *pointer) {
    add(const_cast<void *>(static_cast<const void *>(pointer)));
    return pointer;
  }
  // Records the elements (up to the first NULL when count is -1, otherwise
  // the first count, NULLs included) and then the array itself.
  template <class T>
  T **addArray(T **array, int count) {
    if (!array) return nullptr;
    if (count == -1) {
      for (int i = 0; array[i]; ++i) record(array[i]);
    } else {
      for (int i = 0; i < count; ++i) record(array[i]);
    }
    record(array);
    return array;
  }
  void forget(const void *pointer);

  size_t size() const { return _pointers.size(); }
  bool holds(const void *pointer) const {
    return _pointers.count(const_cast<void *>(pointer)) != 0;
  }

 private:
  void record(const void *pointer) { _pointers.insert(const_cast<void *>(pointer)); }

  std::set<void *> _pointers;  // owned blocks, freed in ascending address order
};
