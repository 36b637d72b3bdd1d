// Attribute tree: named nodes, each with an ordered array of typed attribute
// records and an ordered chain of children indexed by name.
//
// Ownership: a node owns its name, its attribute records (names, texts, list
// elements), its children (recursively) and its child index. Texts handed in
// are copied (gen_strdup: an absent text stays absent). Every block except
// the node objects and their indexes comes from the allocation hooks.
//
// Validity of returned pointers:
//   - texts and list elements returned by getters stay valid until that
//     attribute is changed or the node is destroyed;
//   - Attribute* records (findAttribute, firstAttribute, getRequiredAttribute,
//     nextAttribute) live in one array that is resized by every add or remove
//     of a record on that node: any such call invalidates all of them;
//   - child pointers stay valid until the child is removed with destroy, its
//     name replaced (replaceChild) or an ancestor destroyed.
// Only getPath, getRequiredQuotedString, getRequiredEscapedString and
// attributeStrings return new memory, released through gen_free_hook.
//
// Nodes are made with new. A child belongs to its parent and is destroyed by
// it; delete a root, or a child handed back by removeChild without destroy.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ut_splay.h"
#include "shared/libcxxutil/ut_string.h"

enum AttributeType : uint8_t {
  ATTR_STR = 0,
  ATTR_INT32 = 1,
  ATTR_STR_LIST = 2,
  ATTR_INT32_LIST = 3,
  ATTR_INT64 = 4,
};

// List elements, singly linked from the record's value to its tail.
struct AttributeStrListItem {
  AttributeStrListItem *next;  // following element, NULL at the tail
  char *text;                  // owned text, may be absent
};
struct AttributeIntListItem {
  AttributeIntListItem *next;  // following element, NULL at the tail
  int32_t value;
};

struct Attribute {
  uint8_t type;  // an AttributeType
  char *name;    // owned
  union {
    char *text;                     // str: owned, may be absent
    int32_t i32;                    // int32
    int64_t i64;                    // int64
    AttributeStrListItem *strList;  // str_list: head, NULL when empty
    AttributeIntListItem *intList;  // int32_list: head, NULL when empty
    uint64_t word;                  // the whole 64-bit slot
  } value;
  void *tail;  // lists: last element; meaningless otherwise
};

class AttributeNode {
 public:
  static constexpr uint8_t FLAG_HIDDEN = 0x04;
  static constexpr uint8_t FLAG_INCOMPLETE = 0x20;
  static constexpr uint8_t FLAG_OPEN_BLOCK = 0x40;
  static constexpr uint8_t FLAG_FILE_ROOT = 0x80;

  using ChildIndex = UTSplayMap<UTString, AttributeNode *>;
  // For a file root: the name of the one file it was read from, else NULL.
  using FilePrefixFn = const char *(*)(const AttributeNode *fileRoot);

  explicit AttributeNode(const char *name);
  ~AttributeNode();
  AttributeNode(const AttributeNode &) = delete;
  AttributeNode &operator=(const AttributeNode &) = delete;

  // ---- Navigation -----------------------------------------------------------
  const char *getName() const { return _name; }
  AttributeNode *getParent() const { return _parent; }
  uint8_t getFlags() const { return _flags; }
  void setFlags(uint8_t flags) { _flags = flags; }
  void setHidden(bool hidden) {
    _flags = hidden ? uint8_t(_flags | FLAG_HIDDEN) : uint8_t(_flags & ~FLAG_HIDDEN);
  }
  bool isHidden() const { return (_flags & FLAG_HIDDEN) != 0; }
  bool isIncomplete() const { return (_flags & FLAG_INCOMPLETE) != 0; }

  // The dotted path from the root; with withFile, "file:" in front when the
  // root is a file root read from exactly one file. New text.
  char *getPath(bool withFile) const;

  AttributeNode *findChild(const char *name) const;
  AttributeNode *findDescendant(const char *name1, const char *name2) const;
  AttributeNode *findDescendant(const char *name1, const char *name2, const char *name3) const;
  AttributeNode *createChild(const char *name);
  AttributeNode *findOrCreateChild(const char *name);
  AttributeNode *replaceChild(const char *name);
  // NULL when destroyed; else the child, detached (a node that is not a
  // child of this one comes back untouched).
  AttributeNode *removeChild(AttributeNode *child, bool destroy);
  AttributeNode *removeChildNamed(const char *name, bool destroy);
  uint32_t countChildren(bool visibleOnly = false) const;
  AttributeNode *firstChild(bool visibleOnly = false) const;
  AttributeNode *nextSibling(bool visibleOnly = false) const;
  AttributeNode *lastChild() const { return _lastChild; }
  void sortChildren(const char *key1, const char *key2, bool ignoreCase, bool fallback);
  void sortChildrenByName() { sortChildren(nullptr, nullptr, false, false); }
  void moveChildrenToFront(const char *name);

  static AttributeNode *createFromTemplate(const AttributeNode *source);
  AttributeNode *addChildCopy(const AttributeNode *source, bool recurse, const char *name);
  void copyAttributesFrom(const AttributeNode *source, bool overwrite);

  // ---- Attribute lookup and removal ----------------------------------------
  static const char *typeName(int type);
  Attribute *findAttribute(const char *name) const;
  bool hasAttribute(const char *name) const { return findAttribute(name) != nullptr; }
  // Warns and marks the node incomplete when missing or of another type (an
  // int32 record serves a request for int64).
  Attribute *getRequiredAttribute(const char *name, int type);
  bool removeAttribute(const char *name);

  // ---- Typed getters (getRequired* warn when missing; the others are silent)
  const char *getRequiredString(const char *name, const char *def);
  const char *getString(const char *name, const char *def) const;
  char *getRequiredQuotedString(const char *name, const char *def);
  char *getRequiredEscapedString(const char *name, const char *def);
  const char *getFilename(const char *name, const char *def);
  const char *getOptionalFilename(const char *name, const char *def) const;
  int32_t getRequiredInt(const char *name, int32_t def);
  int32_t getInt(const char *name, int32_t def) const;
  int32_t getRequiredIntLoose(const char *name, int32_t def);
  int32_t getIntLoose(const char *name, int32_t def) const;
  int64_t getRequiredInt64(const char *name, int64_t def, bool zeroExtend = false);
  int64_t getInt64(const char *name, int64_t def, bool zeroExtend = false) const;
  int64_t getRequiredInt64Loose(const char *name, int64_t def, bool zeroExtend = false);
  int64_t getInt64Loose(const char *name, int64_t def, bool zeroExtend = false) const;
  bool getRequiredBool(const char *name, bool def);
  bool getBool(const char *name, bool def) const;
  AttributeStrListItem *getRequiredStrList(const char *name);
  AttributeStrListItem *getStrList(const char *name) const;
  AttributeIntListItem *getRequiredIntList(const char *name);
  AttributeIntListItem *getIntList(const char *name) const;

  // One or two levels down; def when a node on the way is missing (silently).
  const char *getRequiredStringAt(const char *child, const char *name, const char *def);
  const char *getRequiredStringAt(const char *child, const char *grandchild, const char *name,
                                  const char *def);
  const char *getStringAt(const char *child, const char *name, const char *def) const;
  int32_t getRequiredIntAt(const char *child, const char *name, int32_t def);
  int32_t getRequiredIntAt(const char *child, const char *grandchild, const char *name,
                           int32_t def);
  int32_t getIntAt(const char *child, const char *name, int32_t def) const;
  int64_t getRequiredInt64At(const char *child, const char *name, int64_t def);
  int64_t getRequiredInt64At(const char *child, const char *grandchild, const char *name,
                             int64_t def);
  int64_t getInt64At(const char *child, const char *name, int64_t def) const;
  bool getBoolAt(const char *child, const char *name, bool def) const;

  // ---- Setters: set* replace the first record of the name (whatever its
  // type) or add one, true when one existed; add* always append; append*
  // extend an existing record, true when one existed.
  void addString(const char *name, const char *text);
  bool setString(const char *name, const char *text);
  bool appendString(const char *name, const char *text);
  void addInt(const char *name, int32_t value);
  bool setInt(const char *name, int32_t value);
  void addInt64(const char *name, int64_t value);
  bool setInt64(const char *name, int64_t value);
  void addStrList(const char *name, const char *text);
  bool setStrListItem(const char *name, const char *text);
  bool appendStrList(const char *name, const char *text);
  bool setStrListFrom(const char *name, const AttributeStrListItem *list);
  void addIntList(const char *name, int32_t value);
  bool setIntListItem(const char *name, int32_t value);
  bool appendIntList(const char *name, int32_t value);
  bool setIntListFrom(const char *name, const AttributeIntListItem *list);

  // ---- Records in array order ---------------------------------------------
  uint32_t getAttributeCount() const { return _count; }
  Attribute *firstAttribute() const { return _count ? _attributes : nullptr; }
  Attribute *nextAttribute(const Attribute *attr) const;
  int attributeType(const Attribute *attr) const { return attr->type; }
  const char *attributeName(const Attribute *attr) const { return attr->name; }
  const char *attributeString(const Attribute *attr) const;
  int32_t attributeInt(const Attribute *attr) const;
  int64_t attributeInt64(const Attribute *attr) const;
  bool attributeIsTrue(const Attribute *attr) const;
  // New NULL-terminated array of the texts of a str or str_list record (the
  // texts copied when copy is set); NULL and *count 0 otherwise.
  static char **attributeStrings(const Attribute *attr, bool copy, int32_t *count);
  static AttributeIntListItem *attributeIntList(const Attribute *attr);

 protected:
  // A file root names the function that gives its file prefix for getPath.
  void setFilePrefixSource(FilePrefixFn fn) { _filePrefix = fn; }

 private:
  // Links a new, parentless node at the end of the chain and indexes its name.
  AttributeNode *adoptChild(AttributeNode *child);
  // A parentless copy of source named name: its records, and with recurse its
  // subtree.
  static AttributeNode *detachedCopy(const AttributeNode *source, bool recurse, const char *name);
  Attribute *appendRecord(const char *name, uint8_t type);
  static void releaseValue(Attribute *attr);
  static void copyValue(Attribute *dst, const Attribute *src);
  void markIncompleteAndWarn(const char *name, int type);

  char *_name;                           // owned; "" for a nameless node
  AttributeNode *_parent = nullptr;      // NULL for a root
  AttributeNode *_next = nullptr;        // next sibling in the parent's chain
  AttributeNode *_firstChild = nullptr;  // head of the chain of children
  AttributeNode *_lastChild = nullptr;   // tail of the chain of children
  uint8_t _flags = 0;                    // FLAG_* bits
  uint32_t _count = 0;                   // records in _attributes
  Attribute *_attributes = nullptr;      // NULL when _count is 0
  ChildIndex *_childIndex = nullptr;     // one entry per indexed name
  FilePrefixFn _filePrefix = nullptr;    // set by a file root only
};
