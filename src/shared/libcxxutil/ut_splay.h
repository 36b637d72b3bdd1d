// Ordered dictionary: a top-down splay tree whose nodes are also threaded, in
// key order, on a doubly-linked ring that closes through an end sentinel
// embedded in the map.
//
// Ownership: the map owns its nodes and the key and value copies inside them
// (strings are shared references taken on insertion). A node pointer stays
// valid until that node is erased or the map cleared; lookups restructure the
// tree but never move or free a node, so ring walks survive them. Erasing the
// node a walk stands on requires taking its ring next first.
//
// Absent keys answer end() (splay) or NULL (find); end() is never a real entry.
// Every lookup is a modification of the tree, so nothing here is const.
//
// Instances in use:
//   UTSplayMap<int32_t>                      integer set, signed order
//   UTSplayMap<void*>                        pointer set, unsigned address order
//   UTSplayMap<UTString, AttributeNode*>     child index; equal names allowed,
//                                            ordered among themselves by node address
//   UTSplayMap<UTString, MacroValue>         macro map; an existing name stays
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_string.h"

class AttributeNode;

// Key order as a three-way comparison. The default uses operator<.
template <class K>
struct UTSplayOrder {
  template <class A, class B>
  static int compare(const A &a, const B &b) {
    return a < b ? -1 : (b < a ? 1 : 0);
  }
};

template <>
struct UTSplayOrder<int32_t> {
  static int compare(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
};

template <>
struct UTSplayOrder<void *> {
  static int compare(const void *a, const void *b) {
    uintptr_t ua = reinterpret_cast<uintptr_t>(a), ub = reinterpret_cast<uintptr_t>(b);
    return ua < ub ? -1 : (ua > ub ? 1 : 0);
  }
};

// Names: the string class's own order (signed first byte, then strcmp). A
// plain character string can be looked up without making a UTString.
template <>
struct UTSplayOrder<UTString> {
  static int compare(const char *a, const char *b) { return UTString::compare(a, b); }
};

// Whether insert accepts a key that is already present.
template <class K, class V>
struct UTSplayAllowsEqual : std::false_type {};
template <>
struct UTSplayAllowsEqual<UTString, AttributeNode *> : std::true_type {};

template <class K, class V>
struct UTSplayEntry {
  K key;
  V value;
};
template <class K>
struct UTSplayEntry<K, void> {
  K key;
};

template <class K, class V = void, class Order = UTSplayOrder<K>,
          bool AllowEqual = UTSplayAllowsEqual<K, V>::value>
class UTSplayMap {
 public:
  using Entry = UTSplayEntry<K, V>;

  struct Node : Entry {
    Node *left = nullptr;   // subtree of keys before this one
    Node *right = nullptr;  // subtree of keys after this one
    Node *next = nullptr;   // ring: following entry in key order, or the end sentinel
    Node *prev = nullptr;   // ring: preceding entry, or the end sentinel
    Node() : Entry() {}
    explicit Node(const Entry &e) : Entry(e) {}
  };

  UTSplayMap() { _end.next = _end.prev = &_end; }
  ~UTSplayMap() { clear(); }
  UTSplayMap(const UTSplayMap &) = delete;
  UTSplayMap &operator=(const UTSplayMap &) = delete;

  int32_t count() const { return _count; }
  bool empty() const { return _count == 0; }
  Node *root() const { return _root; }
  Node *end() { return &_end; }
  Node *first() { return _end.next; }  // end() when empty
  Node *last() { return _end.prev; }   // end() when empty

  // Brings the node with key k (with a hint: exactly that node) to the root,
  // or the nearest node when there is none; returns it, or end().
  template <class Q>
  Node *splay(const Q &k, Node *hint = nullptr);

  // The node with key k (the first met among equal keys), or NULL.
  template <class Q>
  Node *find(const Q &k) {
    Node *n = splay(k, nullptr);
    return n == &_end ? nullptr : n;
  }
  template <class Q>
  bool contains(const Q &k) {
    return splay(k, nullptr) != &_end;
  }

  // Unique maps: false and no change when the key is present (the present
  // entry stays as it is). Maps with equal keys always insert. The new node
  // becomes the root.
  bool insert(const Entry &e) { return insertNode(e) != nullptr; }
  template <class VV = V, std::enable_if_t<std::is_void<VV>::value, int> = 0>
  bool insert(const K &key) {
    return insertNode(Entry{key}) != nullptr;
  }
  template <class VV = V, std::enable_if_t<!std::is_void<VV>::value, int> = 0>
  bool insertEntry(const K &key, const VV &value) {
    return insertNode(Entry{key, value}) != nullptr;
  }
  // The value slot of a node with that key; inserted with a default value first
  // when there is none.
  template <class Q, class VV = V, std::enable_if_t<!std::is_void<VV>::value, int> = 0>
  VV &operator[](const Q &key) {
    if (Node *n = find(key)) return n->value;
    return insertNode(Entry{K(key), VV()})->value;
  }

  // Removes and frees the root (nothing when the map is empty); callers
  // splay the key first.
  void eraseRoot();
  // Removes exactly that node; nothing for end().
  void erase(Node *node) {
    if (node == &_end) return;
    splay(node->key, node);
    eraseRoot();
  }
  template <class Q>
  bool eraseKey(const Q &k) {
    if (splay(k, nullptr) == &_end) return false;
    eraseRoot();
    return true;
  }
  void clear();

 private:
  // The new node, or NULL when a unique map already holds the key.
  Node *insertNode(const Entry &e);
  static Node *newNode(const Entry &e) {
    void *mem = gen_calloc_hook(1, sizeof(Node));
    return new (mem) Node(e);
  }
  static void freeNode(Node *n) {
    n->~Node();
    gen_free_hook(n);
  }
  void ringInsertAfter(Node *pos, Node *n) {
    n->prev = pos;
    n->next = pos->next;
    pos->next->prev = n;
    pos->next = n;
  }
  void ringInsertBefore(Node *pos, Node *n) { ringInsertAfter(pos->prev, n); }
  static bool below(const Node *a, const Node *b) {
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
  }

  Node *_root = nullptr;  // NULL when empty
  Node _end;              // sentinel: next is the first entry, prev the last
  int32_t _count = 0;     // number of entries
};

template <class K, class V, class Order, bool AllowEqual>
template <class Q>
typename UTSplayMap<K, V, Order, AllowEqual>::Node *UTSplayMap<K, V, Order, AllowEqual>::splay(
    const Q &k, Node *hint) {
  if (!_root) return &_end;
  // The header's two links gather the nodes before k (headRight, through
  // lLink) and after k (headLeft, through rLink).
  Node *headLeft = nullptr, *headRight = nullptr;
  Node **lLink = &headRight, **rLink = &headLeft;
  Node *t = _root;
  bool found = false;
  for (;;) {
    int c = Order::compare(k, t->key);
    bool goLeft;
    if (c < 0) {
      goLeft = true;
    } else if (c > 0) {
      goLeft = false;
    } else {
      if (!hint || hint == t) {
        found = true;
        break;
      }
      goLeft = below(hint, t);
    }
    if (goLeft) {
      if (!t->left) break;
      if (Order::compare(k, t->left->key) < 0) {
        Node *y = t->left;  // rotate right
        t->left = y->right;
        y->right = t;
        t = y;
        if (!t->left) break;
      }
      *rLink = t;  // link right
      rLink = &t->left;
      t = t->left;
    } else {
      if (!t->right) break;
      if (Order::compare(k, t->right->key) > 0) {
        Node *y = t->right;  // rotate left
        t->right = y->left;
        y->left = t;
        t = y;
        if (!t->right) break;
      }
      *lLink = t;  // link left
      lLink = &t->right;
      t = t->right;
    }
  }
  *lLink = t->left;
  *rLink = t->right;
  t->left = headRight;
  t->right = headLeft;
  _root = t;
  return found ? t : &_end;
}

template <class K, class V, class Order, bool AllowEqual>
typename UTSplayMap<K, V, Order, AllowEqual>::Node *
UTSplayMap<K, V, Order, AllowEqual>::insertNode(const Entry &e) {
  Node *node;
  if constexpr (AllowEqual) {
    node = newNode(e);
    ++_count;
    // The hint is not in the tree: the walk ends at the neighbour that the key
    // and the node's address call for.
    splay(node->key, node);
  } else {
    if (splay(e.key, nullptr) != &_end) return nullptr;
    node = newNode(e);
    ++_count;
  }
  if (!_root) {
    ringInsertAfter(&_end, node);
  } else {
    int c = Order::compare(_root->key, node->key);
    if (c < 0 || (AllowEqual && c == 0 && below(_root, node))) {
      node->left = _root;
      node->right = _root->right;
      _root->right = nullptr;
      ringInsertAfter(_root, node);
    } else {
      node->right = _root;
      node->left = _root->left;
      _root->left = nullptr;
      ringInsertBefore(_root, node);
    }
  }
  _root = node;
  return node;
}

template <class K, class V, class Order, bool AllowEqual>
void UTSplayMap<K, V, Order, AllowEqual>::eraseRoot() {
  Node *node = _root;
  if (!node) return;  // an empty map has no root to remove
  --_count;
  node->prev->next = node->next;
  node->next->prev = node->prev;
  if (!node->left) {
    _root = node->right;
  } else {
    // Everything on the left comes before the node: the walk ends at the
    // greatest of them, which has no right child.
    _root = node->left;
    splay(node->key, node);
    _root->right = node->right;
  }
  freeNode(node);
}

template <class K, class V, class Order, bool AllowEqual>
void UTSplayMap<K, V, Order, AllowEqual>::clear() {
  if (_root) {
    for (Node *n = _end.next; n != &_end;) {
      Node *following = n->next;
      freeNode(n);
      n = following;
    }
  }
  _root = nullptr;
  _count = 0;
  _end.left = _end.right = nullptr;
  _end.next = _end.prev = &_end;
}

// The two sets are compiled once, in ut_splay.cpp.
extern template class UTSplayMap<int32_t>;
extern template class UTSplayMap<void *>;
