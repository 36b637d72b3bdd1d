// Doubly-linked list of small values.
//
// Ownership: a list owns its nodes, never what a value points to. Erasing or
// clearing frees nodes only; destroying a list frees nothing, so an owner that
// still holds nodes calls clear() first. A node pointer stays valid until that
// node is erased or the list is cleared; unlink() hands the node to the caller.
//
// Nodes come zero-filled from gen_calloc_hook and go back through
// gen_free_hook. The value slot is 64 bits (a pointer, or an integer in its low
// 32 bits); a list of records allocates its nodes with room for the whole
// record after the two links. Walk from head() along next; a walk may erase
// the node it stands on by continuing with what erase() returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

struct UTListNode {
  UTListNode *next;  // following node, NULL after the tail
  UTListNode *prev;  // preceding node, NULL before the head
  uint64_t value;    // the value, or the first 8 bytes of a record
};

// Sort comparison: context, then the addresses of two array elements, each the
// address of a node pointer.
using UTListCompare = int (*)(void *context, const void *a, const void *b);
// The function that compareByValue expects as its context.
using UTListValueCompare = int (*)(uint64_t a, uint64_t b);
using UTListPredicate = bool (*)(UTListNode *node, void *arg);

// The operations on nodes; the typed front end is UTList<T> below.
class UTListBase {
 public:
  UTListBase() = default;
  ~UTListBase() = default;  // frees nothing by design (see above)
  UTListBase(const UTListBase &) = delete;
  UTListBase &operator=(const UTListBase &) = delete;

  UTListNode *head() const { return _head; }
  UTListNode *tail() const { return _tail; }
  int32_t count() const { return _count; }
  bool empty() const { return _count == 0; }

  // Linking: the caller provides the node; nothing is allocated.
  UTListNode *pushBack(UTListNode *node);
  UTListNode *pushFront(UTListNode *node);
  void insertBefore(UTListNode *pos, UTListNode *node);  // pos NULL: after the tail
  void unlink(UTListNode *node);  // the node keeps its own links and is not freed

  // A new node holding *value in the low 32 bits of its slot, after the tail.
  UTListNode *pushBackInt(const int32_t *value);

  // Removing; these free nodes.
  UTListNode *erase(UTListNode *node);  // returns the node that followed
  UTListNode *eraseRange(UTListNode *first, UTListNode *last);  // [first, last); returns last
  void removeValue(uint64_t value);     // every node whose slot equals value
  void unique();                        // drops adjacent repeats
  void clear();

  UTListNode *findValue(uint64_t value) const;
  UTListNode *findIf(void *arg, UTListPredicate predicate) const;

  void reverse();
  void sort(bool stable, void *context, UTListCompare compare);
  // Moves every node of other (a different list) before pos (NULL: after the tail).
  void splice(UTListNode *pos, UTListBase &other);
  // One 64-bit value per node: for lists of pointers and integers.
  void appendCopies(const UTListBase *other);
  void assign(const UTListBase *other);

  // Slots as unsigned 64-bit numbers: -1, 0 or 1.
  static int compareValues(void *context, const void *a, const void *b);
  // context is a UTListValueCompare, called with the two slots.
  static int compareByValue(void *context, const void *a, const void *b);

  // A zero-filled node with room for valueSize bytes of value (at least 8).
  static UTListNode *allocNode(size_t valueSize);
  static void freeNode(UTListNode *node);

 protected:
  UTListNode *_head = nullptr;  // first node
  UTListNode *_tail = nullptr;  // last node
  int32_t _count = 0;           // number of linked nodes
};

// A list whose values are of type T, stored by value in the node. T is copied
// bytewise and never destroyed, so it must be trivially copyable.
template <class T>
class UTList : public UTListBase {
  static_assert(std::is_trivially_copyable<T>::value, "list values are copied bytewise");

 public:
  UTList() = default;
  // Copies of the values of other, in order (other NULL: empty). Only for
  // values that fit the 64-bit slot.
  explicit UTList(const UTList *other) { copyFrom(other); }
  UTList(const UTList &other) : UTListBase() { copyFrom(&other); }
  UTList &operator=(const UTList &other) {
    assign(&other);
    return *this;
  }

  static T &valueOf(UTListNode *node) {
    return *reinterpret_cast<T *>(reinterpret_cast<char *>(node) + offsetof(UTListNode, value));
  }

  UTListNode *pushBackValue(const T &value) { return UTListBase::pushBack(newNode(value)); }
  UTListNode *pushFrontValue(const T &value) { return UTListBase::pushFront(newNode(value)); }
  // The same under the plain names, beside the forms that link a node. A
  // UTListNode* argument still links that node, even in a list of void*.
  using UTListBase::pushBack;
  using UTListBase::pushFront;
  UTListNode *pushBack(const T &value) { return pushBackValue(value); }
  UTListNode *pushFront(const T &value) { return pushFrontValue(value); }
  UTListNode *insertValueBefore(UTListNode *pos, const T &value) {
    UTListNode *node = newNode(value);
    insertBefore(pos, node);
    return node;
  }

  // The value as it sits in the slot: zero-extended, low bytes first.
  static uint64_t slotOf(const T &value) {
    static_assert(sizeof(T) <= sizeof(uint64_t), "value compared as one 64-bit slot");
    uint64_t slot = 0;
    std::memcpy(&slot, &value, sizeof(T));
    return slot;
  }
  void removeValue(const T &value) { UTListBase::removeValue(slotOf(value)); }
  UTListNode *findValue(const T &value) const { return UTListBase::findValue(slotOf(value)); }
  // Frees the first node holding value; whether there was one.
  bool eraseFirst(const T &value) {
    UTListNode *n = findValue(value);
    if (n) erase(n);
    return n != nullptr;
  }

  void appendCopies(const UTList *other) {
    static_assert(sizeof(T) <= sizeof(uint64_t), "copies move one 64-bit slot per node");
    UTListBase::appendCopies(other);
  }
  void assign(const UTList *other) {
    static_assert(sizeof(T) <= sizeof(uint64_t), "copies move one 64-bit slot per node");
    UTListBase::assign(other);
  }

 private:
  static UTListNode *newNode(const T &value) {
    UTListNode *node = allocNode(sizeof(T));
    std::memcpy(reinterpret_cast<char *>(node) + offsetof(UTListNode, value), &value, sizeof(T));
    return node;
  }
  void copyFrom(const UTList *other) {
    if constexpr (std::is_same<T, int32_t>::value) {
      // The integer-list copy: one new node per 32-bit value.
      if (!other) return;
      UTListNode *node = other->head();
      for (int32_t n = other->count(); n > 0 && node; --n, node = node->next) {
        int32_t v = valueOf(node);
        pushBackInt(&v);
      }
    } else {
      appendCopies(other);
    }
  }
};
