/*
 * Holds the untyped half of a doubly-linked list whose nodes carry a 64-bit value slot. Insertions
 * pass through insertBefore and single removals through unlink, so head, tail and count change
 * together; clear, reverse, sort and splice rewrite what they need of these fields themselves.
 * Value searches compare the whole slot, so a narrower value is found only if it was stored
 * zero-extended.
 */
#include "shared/libcxxutil/ut_list.h"

#include "shared/gen_sort.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_list_links.h"

UTListNode *UTListBase::allocNode(size_t valueSize) {
  // The value searches and copies read the whole slot, so even a one-byte value gets 8 bytes.
  if (valueSize < sizeof(uint64_t)) valueSize = sizeof(uint64_t);
  return static_cast<UTListNode *>(
      gen_calloc_hook(1, offsetof(UTListNode, value) + valueSize));
}

void UTListBase::freeNode(UTListNode *node) { gen_free_hook(node); }

UTListNode *UTListBase::pushBack(UTListNode *node) {
  insertBefore(nullptr, node);
  return node;
}

UTListNode *UTListBase::pushFront(UTListNode *node) {
  insertBefore(_head, node);
  return node;
}

void UTListBase::insertBefore(UTListNode *pos, UTListNode *node) {
  ut_link_before(_head, _tail, pos, node);
  ++_count;
}

void UTListBase::unlink(UTListNode *node) {
  ut_unlink(_head, _tail, node);
  --_count;
}

UTListNode *UTListBase::pushBackInt(const int32_t *value) {
  UTListNode *node = allocNode(sizeof(uint64_t));
  // Going through uint32_t prevents sign extension: -1 is stored as 0x00000000FFFFFFFF, not as
  // sixteen F digits.
  node->value = static_cast<uint32_t>(*value);
  return pushBack(node);
}

UTListNode *UTListBase::erase(UTListNode *node) {
  // Has to be read before freeNode releases the node that holds the link.
  UTListNode *following = node->next;
  unlink(node);
  freeNode(node);
  return following;
}

// last must follow first in this list or be null; if the walk never meets last, it frees
// everything up to the tail.
UTListNode *UTListBase::eraseRange(UTListNode *first, UTListNode *last) {
  while (first && first != last) first = erase(first);
  return last;
}

void UTListBase::removeValue(uint64_t value) {
  for (UTListNode *node = _head; node;)
    node = node->value == value ? erase(node) : node->next;
}

void UTListBase::unique() {
  if (_count < 2) return;
  // kept stays on the first node of a run while its repeats are freed: 5, 5, 7, 5 becomes 5, 7, 5.
  // Equal values that are not neighbours survive unless the list is sorted first.
  UTListNode *kept = _head;
  for (UTListNode *node = kept->next; node;) {
    if (node->value == kept->value) {
      node = erase(node);
    } else {
      kept = node;
      node = node->next;
    }
  }
}

void UTListBase::clear() {
  for (UTListNode *node = _head; node;) {
    UTListNode *following = node->next;
    freeNode(node);
    node = following;
  }
  _head = _tail = nullptr;
  _count = 0;
}

UTListNode *UTListBase::findValue(uint64_t value) const {
  for (UTListNode *node = _head; node; node = node->next)
    if (node->value == value) return node;
  return nullptr;
}

UTListNode *UTListBase::findIf(void *arg, UTListPredicate predicate) const {
  for (UTListNode *node = _head; node; node = node->next)
    if (predicate(node, arg)) return node;
  return nullptr;
}

void UTListBase::reverse() {
  if (_count < 2) return;
  for (UTListNode *node = _head; node;) {
    // Saved before the swap, because afterwards node->next leads back towards the old head.
    UTListNode *following = node->next;
    node->next = node->prev;
    node->prev = following;
    node = following;
  }
  UTListNode *old_head = _head;
  _head = _tail;
  _tail = old_head;
}

void UTListBase::sort(bool stable, void *context, UTListCompare compare) {
  if (_count < 2) return;
  const int32_t n = _count;
  // Values never move: the nodes are sorted as an array of pointers and relinked.
  UTListNode **array =
      static_cast<UTListNode **>(gen_calloc_hook(static_cast<uint64_t>(n), sizeof(UTListNode *)));
  UTListNode *node = _head;
  for (int32_t i = 0; i < n; ++i, node = node->next) array[i] = node;
  if (stable)
    gen_sort_stable(context, array, n, sizeof(UTListNode *), compare, nullptr);
  else
    gen_sort(context, array, n, sizeof(UTListNode *), compare, nullptr);
  _head = array[0];
  _tail = array[n - 1];
  // The end nodes still carry links from the old order, and the loop below sets only links between
  // neighbours.
  _head->prev = nullptr;
  _tail->next = nullptr;
  for (int32_t i = 0; i + 1 < n; ++i) {
    array[i]->next = array[i + 1];
    array[i + 1]->prev = array[i];
  }
  gen_free_hook(array);
}

void UTListBase::splice(UTListNode *pos, UTListBase &other) {
  // Splicing a list into itself would double its count and close a cycle.
  GEN_CHECK(&other != this);
  if (other._count == 0) return;
  // other is not empty here, so its head and tail are valid in all four cases. If this list is
  // empty, pos is ignored.
  _count += other._count;
  if (!_head) {
    _head = other._head;
    _tail = other._tail;
  } else if (!pos) {
    _tail->next = other._head;
    other._head->prev = _tail;
    _tail = other._tail;
  } else if (pos == _head) {
    other._tail->next = _head;
    _head->prev = other._tail;
    _head = other._head;
  } else {
    UTListNode *before = pos->prev;
    before->next = other._head;
    other._head->prev = before;
    other._tail->next = pos;
    pos->prev = other._tail;
  }
  // The nodes now belong to this list; other must forget them, or its clear would free them too.
  other._head = other._tail = nullptr;
  other._count = 0;
}

void UTListBase::appendCopies(const UTListBase *other) {
  if (!other) return;
  // Counted walk: appending a list to itself copies only what it held at the start.
  UTListNode *node = other->_head;
  for (int32_t n = other->_count; n > 0 && node; --n, node = node->next) {
    UTListNode *copy = allocNode(sizeof(uint64_t));
    copy->value = node->value;
    pushBack(copy);
  }
}

void UTListBase::assign(const UTListBase *other) {
  // Without this test clear would free the very nodes about to be copied.
  if (other == this) return;
  clear();
  appendCopies(other);
}

int UTListBase::compareValues(void *, const void *a, const void *b) {
  uint64_t va = (*static_cast<UTListNode *const *>(a))->value;
  uint64_t vb = (*static_cast<UTListNode *const *>(b))->value;
  // Compares instead of subtracting, since a 64-bit difference does not fit an int. The order is
  // unsigned: a slot of 0xFFFFFFFF, stored for -1, sorts after 1.
  return va < vb ? -1 : (va > vb ? 1 : 0);
}

int UTListBase::compareByValue(void *context, const void *a, const void *b) {
  // The context is the function pointer itself, not the address of one.
  UTListValueCompare fn = reinterpret_cast<UTListValueCompare>(context);
  return fn((*static_cast<UTListNode *const *>(a))->value,
            (*static_cast<UTListNode *const *>(b))->value);
}
