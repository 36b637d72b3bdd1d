#include "shared/libcxxutil/ut_stringlist.h"

#include <cstring>
#include <new>

#include "shared/indgen.h"
#include "shared/gen_sort.h"
#include "shared/libcxxutil/ut_list_links.h"

UTStringListNode *UTStringList::newNode(const UTString &value) {
  void *mem = gen_calloc_hook(1, sizeof(UTStringListNode));
  UTStringListNode *node = static_cast<UTStringListNode *>(mem);
  new (&node->value) UTString(value);
  return node;
}

void UTStringList::assign(const UTStringList *other) {
  if (other == this) return;
  clear();
  appendList(other);
}

UTStringList *UTStringList::clone(const UTStringList *list) {
  return list ? new UTStringList(list) : nullptr;
}

void UTStringList::clear() {
  for (UTStringListNode *node = _head; node;) {
    UTStringListNode *following = node->next;
    node->value.~UTString();
    gen_free_hook(node);
    node = following;
  }
  _head = _tail = nullptr;
  _count = 0;
}

namespace {
UTString concat(const char *a, const char *b) {
  UTString s;
  s.assignConcat(a, b);
  return s;
}
UTString concat(const char *a, const char *b, const char *c) {
  UTString s;
  s.assignConcat(a, b, c);
  return s;
}
}  // namespace

UTStringListNode *UTStringList::pushBack(const UTString &value) { return insertBefore(nullptr, value); }
UTStringListNode *UTStringList::pushBack(const char *text) { return pushBack(UTString(text)); }
UTStringListNode *UTStringList::pushBack(const char *a, const char *b) { return pushBack(concat(a, b)); }
UTStringListNode *UTStringList::pushBack(const char *a, const char *b, const char *c) {
  return pushBack(concat(a, b, c));
}

UTStringListNode *UTStringList::pushFront(const UTString &value) { return insertBefore(_head, value); }
UTStringListNode *UTStringList::pushFront(const char *text) { return pushFront(UTString(text)); }
UTStringListNode *UTStringList::pushFront(const char *a, const char *b) { return pushFront(concat(a, b)); }
UTStringListNode *UTStringList::pushFront(const char *a, const char *b, const char *c) {
  return pushFront(concat(a, b, c));
}

UTStringListNode *UTStringList::insertBefore(UTStringListNode *pos, const UTString &value) {
  UTStringListNode *node = newNode(value);
  ut_link_before(_head, _tail, pos, node);
  ++_count;
  return node;
}

UTStringListNode *UTStringList::insertBefore(UTStringListNode *pos, const char *text) {
  return insertBefore(pos, UTString(text));
}

void UTStringList::appendList(const UTStringList *other) {
  if (!other) return;
  // Counted walk: a list appended to itself stops at what it held at the start.
  UTStringListNode *node = other->_head;
  for (int32_t n = other->_count; n > 0 && node; --n, node = node->next) pushBack(node->value);
}

UTStringListNode *UTStringList::erase(UTStringListNode *node) {
  UTStringListNode *following = node->next;
  ut_unlink(_head, _tail, node);
  --_count;
  node->value.~UTString();
  gen_free_hook(node);
  return following;
}

void UTStringList::popBack() {
  if (_tail) erase(_tail);
}

void UTStringList::removeAll(const char *text) {
  // The text may be a value of this list (removeAll(node->value)): a node
  // that shows that very text hands its reference to keep before it goes, so
  // the text outlives the walk.
  UTString keep;
  for (UTStringListNode *node = _head; node;) {
    if (node->value == text) {
      if (node->value.c_str() == text) keep = node->value;
      node = erase(node);
    } else {
      node = node->next;
    }
  }
}

void UTStringList::subtract(const UTStringList *other) {
  if (!other) return;
  // Each node is looked up before it is erased, so subtracting the list from
  // itself finds every node (at the latest, itself) and empties it.
  for (UTStringListNode *node = _head; node;)
    node = other->find(node->value) ? erase(node) : node->next;
}

UTStringListNode *UTStringList::find(const char *text) const {
  for (UTStringListNode *node = _head; node; node = node->next)
    if (node->value == text) return node;
  return nullptr;
}

bool UTStringList::equals(const UTStringList &other) const {
  if (_count != other._count) return false;
  for (UTStringListNode *a = _head, *b = other._head; a && b; a = a->next, b = b->next)
    if (a->value != b->value) return false;
  return true;
}

int UTStringList::compareText(void *, const void *a, const void *b) {
  return std::strcmp(static_cast<const UTString *>(a)->c_str(),
                     static_cast<const UTString *>(b)->c_str());
}

void UTStringList::sort(bool stable, bool unique, UTStringListCompare compare) {
  if (_count < 2) return;
  const int32_t n = _count;
  // The array shares the values, so no text is copied; a UTString is one
  // pointer and the sort moves it bytewise.
  UTString *array =
      static_cast<UTString *>(gen_calloc_hook(static_cast<uint64_t>(n), sizeof(UTString)));
  UTStringListNode *node = _head;
  for (int32_t i = 0; i < n; ++i, node = node->next) new (&array[i]) UTString(node->value);
  if (stable)
    gen_sort_stable(nullptr, array, n, sizeof(UTString), compare, nullptr);
  else
    gen_sort(nullptr, array, n, sizeof(UTString), compare, nullptr);
  int32_t kept = n;
  if (unique) {
    kept = 1;
    for (int32_t i = 1; i < n; ++i)
      if (array[i] != array[kept - 1]) {
        if (i != kept) array[kept] = array[i];
        ++kept;
      }
  }
  node = _head;
  for (int32_t i = 0; i < kept; ++i, node = node->next) node->value = array[i];
  for (int32_t i = kept; i < n; ++i) erase(_tail);
  for (int32_t i = 0; i < n; ++i) array[i].~UTString();
  gen_free_hook(array);
}

void UTStringList::join(const char *separator, UTString *out) const {
  if (_count == 0 || !out) return;
  // out may be one of the values, or hold the separator's text: growing it
  // would then change or free what is still to be read. Such a join goes
  // onto a copy, which then takes out's place.
  const uintptr_t text = reinterpret_cast<uintptr_t>(out->c_str());
  const uintptr_t sep = reinterpret_cast<uintptr_t>(separator);
  bool aliased = separator && sep >= text && sep <= text + uintptr_t(out->length());
  for (UTStringListNode *node = _head; node && !aliased; node = node->next)
    aliased = &node->value == out;
  if (aliased) {
    UTString copy(*out);
    appendJoined(separator, &copy);
    *out = copy;
    return;
  }
  appendJoined(separator, out);
}

void UTStringList::appendJoined(const char *separator, UTString *out) const {
  const bool held = out->length() > 0;
  const int sepLen = separator ? static_cast<int>(std::strlen(separator)) : 0;
  int64_t need = int64_t(held ? _count : _count - 1) * sepLen;
  for (UTStringListNode *node = _head; node; node = node->next) need += node->value.length();
  if (need <= 0) return;
  // One reservation for the whole result.
  char *p = out->appendSpace(static_cast<int>(need));
  bool first = !held;
  for (UTStringListNode *node = _head; node; node = node->next) {
    if (!first && sepLen) {
      std::memcpy(p, separator, static_cast<size_t>(sepLen));
      p += sepLen;
    }
    first = false;
    int len = node->value.length();
    std::memcpy(p, node->value.c_str(), static_cast<size_t>(len));
    p += len;
  }
}

void UTStringList::split(const UTString &separators, const UTString &text) {
  const char *t = text.c_str();
  if (!t[0]) return;
  const char *seps = separators.c_str();
  if (!seps[0]) {
    pushBack(text);
    return;
  }
  const char *field = t;
  for (const char *p = t;; ++p) {
    if (*p == '\0' || std::strchr(seps, *p)) {
      if (p > field) {
        UTString value(field, static_cast<int>(p - field));
        pushBack(value);
      }
      if (*p == '\0') break;
      field = p + 1;
    }
  }
}
