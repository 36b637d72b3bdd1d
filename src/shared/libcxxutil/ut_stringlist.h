// Ordered list of UTString values.
//
// Ownership: unlike UTList, the list owns its values: each node holds its own
// reference to a UTString, released when the node is erased, the list cleared
// or destroyed. Node pointers and the texts they show stay valid until that
// node is erased or the list cleared. Texts handed in are copied (strings are
// shared, character strings copied into a new string).
//
// Nodes come zero-filled from gen_calloc_hook and go back through
// gen_free_hook after their value is released.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ut_string.h"

struct UTStringListNode {
  UTString value;          // the node's own reference
  UTStringListNode *next;  // following node, NULL after the tail
  UTStringListNode *prev;  // preceding node, NULL before the head
};

// Comparison for sort: the context (always NULL here), then the addresses of
// two UTString array elements.
using UTStringListCompare = int (*)(void *context, const void *a, const void *b);

class UTStringList {
 public:
  UTStringList() = default;
  explicit UTStringList(const UTStringList *other) { appendList(other); }
  UTStringList(const UTStringList &other) { appendList(&other); }
  UTStringList &operator=(const UTStringList &other) {
    assign(&other);
    return *this;
  }
  ~UTStringList() { clear(); }

  void assign(const UTStringList *other);
  // A new heap list copied from list; NULL gives NULL. Released with delete.
  static UTStringList *clone(const UTStringList *list);
  void clear();

  UTStringListNode *head() const { return _head; }
  UTStringListNode *tail() const { return _tail; }
  int32_t count() const { return _count; }
  bool empty() const { return _count == 0; }

  // Adding; each makes one node and returns it.
  UTStringListNode *pushBack(const UTString &value);
  UTStringListNode *pushBack(const char *text);  // NULL: a null string
  UTStringListNode *pushBack(const char *a, const char *b);
  UTStringListNode *pushBack(const char *a, const char *b, const char *c);
  UTStringListNode *pushFront(const UTString &value);
  UTStringListNode *pushFront(const char *text);
  UTStringListNode *pushFront(const char *a, const char *b);
  UTStringListNode *pushFront(const char *a, const char *b, const char *c);
  // pos NULL puts the node after the tail.
  UTStringListNode *insertBefore(UTStringListNode *pos, const UTString &value);
  UTStringListNode *insertBefore(UTStringListNode *pos, const char *text);
  // Shared copies of other's values at the back; appending a list to itself
  // copies what it held when the call began.
  void appendList(const UTStringList *other);

  // Removing.
  UTStringListNode *erase(UTStringListNode *node);  // returns the node that followed
  void popBack();
  // Every node equal to the text (NULL matches the null and empty values).
  void removeAll(const char *text);
  void removeAll(const UTString &text) { removeAll(text.c_str()); }
  // Every node whose text occurs in other.
  void subtract(const UTStringList *other);

  UTStringListNode *find(const char *text) const;
  UTStringListNode *find(const UTString &text) const { return find(text.c_str()); }
  bool equals(const UTStringList &other) const;

  // Sorts the values (stable or not) and with unique drops repeats that end
  // up adjacent. The nodes stay where they are; their values are reassigned.
  void sort(bool stable, bool unique, UTStringListCompare compare = compareText);
  static int compareText(void *context, const void *a, const void *b);

  // Appends the values to out, separator between them (and before the first
  // when out already holds text); NULL out or an empty list: nothing.
  void join(const char *separator, UTString *out) const;
  // Appends the non-empty fields of text cut at any of the separator
  // characters; no separators: the whole text as one value.
  void split(const UTString &separators, const UTString &text);

 private:
  // join without its aliasing check: out is neither a value nor the separator's home.
  void appendJoined(const char *separator, UTString *out) const;
  static UTStringListNode *newNode(const UTString &value);

  UTStringListNode *_head = nullptr;  // first node
  UTStringListNode *_tail = nullptr;  // last node
  int32_t _count = 0;                 // number of nodes
};
