// Attribute tree: life cycle, the chain of children and its index, paths,
// sorting and copies between nodes. The attribute records are in
// ut_attribute_values.cpp.
#include "shared/libcxxutil/ut_attribute.h"

#include <cstring>

#include "shared/indgen.h"
#include "shared/indgen_string.h"
#include "shared/gen_sort.h"

AttributeNode::AttributeNode(const char *name)
    : _name(gen_strdup(name ? name : "")), _childIndex(new ChildIndex) {}

AttributeNode::~AttributeNode() {
  // A linked child deleted directly leaves its parent first, so the parent's
  // chain and index never point at freed memory.
  if (_parent) _parent->removeChild(this, false);
  gen_free_hook(_name);
  _name = nullptr;
  for (uint32_t i = 0; i < _count; ++i) {
    gen_free_hook(_attributes[i].name);
    releaseValue(&_attributes[i]);
  }
  gen_free_hook(_attributes);
  _attributes = nullptr;
  _count = 0;
  // Children go in chain order. Each child's own children are moved up into
  // this chain, right after it, before it is deleted: no recursion, so depth
  // costs no stack.
  while (AttributeNode *child = _firstChild) {
    if (child->_firstChild) {
      child->_lastChild->_next = child->_next;
      if (_lastChild == child) _lastChild = child->_lastChild;
      child->_next = child->_firstChild;
      child->_firstChild = child->_lastChild = nullptr;
    }
    _firstChild = child->_next;
    child->_parent = nullptr;
    child->_next = nullptr;
    delete child;
  }
  _lastChild = nullptr;
  delete _childIndex;
  _childIndex = nullptr;
}

char *AttributeNode::getPath(bool withFile) const {
  const char *prefix = nullptr;
  if (withFile) {
    const AttributeNode *root = this;
    while (root->_parent) root = root->_parent;
    if ((root->_flags & FLAG_FILE_ROOT) && root->_filePrefix) prefix = root->_filePrefix(root);
  }
  // Measure, then fill from the end backwards in one exact allocation.
  size_t length = 0;
  for (const AttributeNode *n = this; n; n = n->_parent) {
    length += std::strlen(n->_name);
    if (n->_parent && !(n->_parent->_flags & FLAG_FILE_ROOT)) ++length;
  }
  const size_t prefixLength = prefix ? std::strlen(prefix) : 0;
  if (prefix) length += prefixLength + 1;
  char *path = static_cast<char *>(gen_calloc_hook(1, length + 1));
  char *p = path + length;
  for (const AttributeNode *n = this; n; n = n->_parent) {
    size_t l = std::strlen(n->_name);
    p -= l;
    std::memcpy(p, n->_name, l);
    if (n->_parent && !(n->_parent->_flags & FLAG_FILE_ROOT)) *--p = '.';
  }
  if (prefix) {
    *--p = ':';
    p -= prefixLength;
    std::memcpy(p, prefix, prefixLength);
  }
  return path;
}

AttributeNode *AttributeNode::findChild(const char *name) const {
  if (!name || !*name || !_childIndex) return nullptr;
  ChildIndex::Node *entry = _childIndex->find(name);
  return entry ? entry->value : nullptr;
}

AttributeNode *AttributeNode::findDescendant(const char *name1, const char *name2) const {
  AttributeNode *n = findChild(name1);
  return n ? n->findChild(name2) : nullptr;
}

AttributeNode *AttributeNode::findDescendant(const char *name1, const char *name2,
                                             const char *name3) const {
  AttributeNode *n = findDescendant(name1, name2);
  return n ? n->findChild(name3) : nullptr;
}

AttributeNode *AttributeNode::createChild(const char *name) {
  return adoptChild(new AttributeNode(name));
}

AttributeNode *AttributeNode::adoptChild(AttributeNode *child) {
  child->_parent = this;
  if (_lastChild)
    _lastChild->_next = child;
  else
    _firstChild = child;
  _lastChild = child;
  // The newest child of a name takes over its index entry.
  if (child->_name[0]) {
    if (!_childIndex) _childIndex = new ChildIndex;
    (*_childIndex)[child->_name] = child;
  }
  return child;
}

AttributeNode *AttributeNode::findOrCreateChild(const char *name) {
  AttributeNode *child = findChild(name);
  return child ? child : createChild(name);
}

AttributeNode *AttributeNode::replaceChild(const char *name) {
  // The old child is destroyed only after the new one has its name: the name
  // handed in may be the old child's own.
  AttributeNode *old = removeChildNamed(name, false);
  AttributeNode *child = createChild(name);
  delete old;
  return child;
}

AttributeNode *AttributeNode::removeChild(AttributeNode *child, bool destroy) {
  if (!child) return nullptr;
  bool found = false;
  if (_firstChild == child) {
    _firstChild = child->_next;
    if (_lastChild == child) _lastChild = child->_next;
    found = true;
  } else {
    AttributeNode *pred = _firstChild;
    while (pred && pred->_next != child) pred = pred->_next;
    if (pred) {
      pred->_next = child->_next;
      if (_lastChild == child) _lastChild = pred;
      found = true;
    }
  }
  // A node that is not in this chain is handed back untouched; the index of
  // this node is not its business.
  if (!found) return child;
  // The entry of the name goes, even when a later child of the same name held it.
  if (child->_name[0] && _childIndex) {
    if (ChildIndex::Node *entry = _childIndex->find(child->_name)) _childIndex->erase(entry);
  }
  // Detached: the child is a root of its own now.
  child->_parent = nullptr;
  child->_next = nullptr;
  if (destroy) {
    delete child;
    return nullptr;
  }
  return child;
}

AttributeNode *AttributeNode::removeChildNamed(const char *name, bool destroy) {
  AttributeNode *child = findChild(name);
  return child ? removeChild(child, destroy) : nullptr;
}

uint32_t AttributeNode::countChildren(bool visibleOnly) const {
  uint32_t n = 0;
  for (const AttributeNode *c = _firstChild; c; c = c->_next)
    if (!visibleOnly || !(c->_flags & FLAG_HIDDEN)) ++n;
  return n;
}

AttributeNode *AttributeNode::firstChild(bool visibleOnly) const {
  AttributeNode *c = _firstChild;
  if (visibleOnly)
    while (c && (c->_flags & FLAG_HIDDEN)) c = c->_next;
  return c;
}

AttributeNode *AttributeNode::nextSibling(bool visibleOnly) const {
  AttributeNode *c = _next;
  if (visibleOnly)
    while (c && (c->_flags & FLAG_HIDDEN)) c = c->_next;
  return c;
}

namespace {

struct SortRecord {
  AttributeNode *child;
  const char *keys[3];  // compared in order; NULL sorts after any text
};

int compareKey(const char *a, const char *b, bool ignoreCase) {
  if (!a || !b) return (a ? -1 : 0) + (b ? 1 : 0);
  return ignoreCase ? gen_strcasecmp(a, b) : std::strcmp(a, b);
}

int compareRecords(void *context, const void *pa, const void *pb, bool ignoreCase) {
  (void)context;
  const SortRecord *a = static_cast<const SortRecord *>(pa);
  const SortRecord *b = static_cast<const SortRecord *>(pb);
  for (int i = 0; i < 3; ++i)
    if (int c = compareKey(a->keys[i], b->keys[i], ignoreCase)) return c;
  return 0;
}

int compareRecordsExact(void *context, const void *a, const void *b) {
  return compareRecords(context, a, b, false);
}
int compareRecordsNoCase(void *context, const void *a, const void *b) {
  return compareRecords(context, a, b, true);
}

}  // namespace

void AttributeNode::sortChildren(const char *key1, const char *key2, bool ignoreCase,
                                 bool fallback) {
  const uint32_t n = countChildren(false);
  if (n < 2) return;
  SortRecord *records = static_cast<SortRecord *>(gen_calloc_hook(n, sizeof(SortRecord)));
  uint32_t i = 0;
  for (AttributeNode *c = _firstChild; c; c = c->_next, ++i) {
    SortRecord &r = records[i];
    r.child = c;
    if (key1 && key2) {
      r.keys[0] = c->getString(key1, nullptr);
      r.keys[1] = c->getString(key2, nullptr);
      r.keys[2] = c->_name;
    } else if (key1) {
      r.keys[0] = c->getString(key1, nullptr);
      r.keys[1] = c->_name;
    } else {
      r.keys[0] = c->_name;
    }
    if (fallback && !r.keys[0]) r.keys[0] = r.keys[1];
  }
  gen_sort(nullptr, records, n, sizeof(SortRecord),
           ignoreCase ? compareRecordsNoCase : compareRecordsExact, nullptr);
  _firstChild = records[0].child;
  for (i = 0; i + 1 < n; ++i) records[i].child->_next = records[i + 1].child;
  _lastChild = records[n - 1].child;
  _lastChild->_next = nullptr;
  gen_free_hook(records);
}

void AttributeNode::moveChildrenToFront(const char *name) {
  if (!name) return;
  AttributeNode *pred = nullptr;
  for (AttributeNode *c = _firstChild; c;) {
    AttributeNode *following = c->_next;
    if (pred && std::strcmp(c->_name, name) == 0) {
      pred->_next = following;
      if (_lastChild == c) _lastChild = pred;
      c->_next = _firstChild;
      _firstChild = c;
    } else {
      pred = c;
    }
    c = following;
  }
}

AttributeNode *AttributeNode::createFromTemplate(const AttributeNode *source) {
  if (!source) return nullptr;
  AttributeNode *root = new AttributeNode(source->_name);
  root->_flags = uint8_t(source->_flags & ~FLAG_OPEN_BLOCK);
  root->copyAttributesFrom(source, true);
  for (const AttributeNode *c = source->_firstChild; c; c = c->_next)
    root->addChildCopy(c, true, nullptr);
  return root;
}

AttributeNode *AttributeNode::addChildCopy(const AttributeNode *source, bool recurse,
                                           const char *name) {
  // The copy is built apart and linked in when complete, so copying a node
  // into itself or under one of its own descendants copies what the source
  // held when the call began, and ends.
  return adoptChild(detachedCopy(source, recurse, name ? name : source->_name));
}

AttributeNode *AttributeNode::detachedCopy(const AttributeNode *source, bool recurse,
                                           const char *name) {
  AttributeNode *copy = new AttributeNode(name);
  if (source->_count) {
    copy->_attributes = static_cast<Attribute *>(
        gen_calloc_hook(source->_count, sizeof(Attribute)));
    for (uint32_t i = 0; i < source->_count; ++i) {
      copy->_attributes[i].name = gen_strdup(source->_attributes[i].name);
      copyValue(&copy->_attributes[i], &source->_attributes[i]);
    }
    copy->_count = source->_count;
  }
  if (recurse) {
    for (const AttributeNode *c = source->_firstChild; c; c = c->_next)
      copy->adoptChild(detachedCopy(c, true, c->_name));
  }
  return copy;
}
