// Attribute tree: the typed attribute records of a node, their getters,
// setters and list values.
#include <cstring>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_chars.h"
#include "shared/indgen_number.h"
#include "shared/indgen_quote.h"
#include "shared/indgen_string.h"
#include "shared/libcxxutil/ut_attribute.h"

namespace {

// next is never set here: the zeroed block already ends the list, so a new item is a complete
// one-element list that can serve as head and tail at once.
AttributeStrListItem *newStrItem(const char *text) {
  auto *item = static_cast<AttributeStrListItem *>(gen_calloc_hook(1, sizeof(AttributeStrListItem)));
  item->text = gen_strdup(text);
  return item;
}

AttributeIntListItem *newIntItem(int32_t value) {
  auto *item = static_cast<AttributeIntListItem *>(gen_calloc_hook(1, sizeof(AttributeIntListItem)));
  item->value = value;
  return item;
}

// Deep copies of a list: the head, and the tail through *tail.
AttributeStrListItem *copyStrList(const AttributeStrListItem *src, void **tail) {
  // last is NULL only until the first element is copied, so that one becomes the head and each
  // later one hangs on its predecessor. An empty source yields a NULL head and a NULL tail.
  AttributeStrListItem *head = nullptr, *last = nullptr;
  for (; src; src = src->next) {
    AttributeStrListItem *item = newStrItem(src->text);
    (last ? last->next : head) = item;
    last = item;
  }
  *tail = last;
  return head;
}

AttributeIntListItem *copyIntList(const AttributeIntListItem *src, void **tail) {
  AttributeIntListItem *head = nullptr, *last = nullptr;
  for (; src; src = src->next) {
    AttributeIntListItem *item = newIntItem(src->value);
    (last ? last->next : head) = item;
    last = item;
  }
  *tail = last;
  return head;
}

// The link is read before the item is freed. A loop rather than recursion keeps long lists from
// using up stack.
void freeStrList(AttributeStrListItem *item) {
  while (item) {
    AttributeStrListItem *following = item->next;
    gen_free_hook(item->text);
    gen_free_hook(item);
    item = following;
  }
}

void freeIntList(AttributeIntListItem *item) {
  while (item) {
    AttributeIntListItem *following = item->next;
    gen_free_hook(item);
    item = following;
  }
}

// A number only when the whole text is one and it is not all ones (which
// also stands for "out of range").
bool parse32(const char *text, int32_t *out) {
  // *out is written only on success, so callers must test the result before reading it. "12" gives
  // 12; "" fails because end stays at text, and "12x" because text is left over. 4294967294 passes
  // and becomes -2 through the signed cast, while 4294967295 is refused.
  if (!text) return false;
  char *end = nullptr;
  uint32_t v = gen_strtoul(text, &end, 0);
  if (!end || end == text || *end || v == 0xFFFFFFFFu) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool parse64(const char *text, int64_t *out) {
  if (!text) return false;  // a NULL text would be fatal in the conversion
  char *end = nullptr;
  // The all-ones test is on 64 bits here, so 4294967295, which parse32 refuses, is an ordinary
  // value.
  uint64_t v = gen_strtoull(text, &end, 0);
  if (!end || end == text || *end || v == ~uint64_t(0)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

// The caller must have checked that the record is int32 or int64; any other type would have its
// pointer read as a number. An int32 of -1 becomes 4294967295 with zeroExtend and stays -1
// without. An int64 record ignores the switch.
int64_t widen(const Attribute *r, bool zeroExtend) {
  if (r->type == ATTR_INT64) return r->value.i64;
  return zeroExtend ? int64_t(uint32_t(r->value.i32)) : int64_t(r->value.i32);
}

// Warns about a drive letter and colon with no slash or backslash after them: "C:temp" is
// reported, "C:/temp" is not. The tests run left to right and stop at the first mismatch, so a
// short text is not read past its terminator. The text itself is left as it is.
void checkFilename(const char *name, const char *text) {
  if (text && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
      text[1] == ':' && text[2] != '/' && text[2] != '\\')
    gen_warning("filename attribute \"%s\" appears to not have been backslashed \"%s\"",
                name ? name : "", text);
}

}  // namespace

// ---- Records ------------------------------------------------------------------

const char *AttributeNode::typeName(int type) {
  // An unknown type gives an empty text rather than NULL, so the result can go straight into a %s.
  switch (type) {
    case ATTR_STR:
      return "str";
    case ATTR_INT32:
      return "int32";
    case ATTR_STR_LIST:
      return "str_list";
    case ATTR_INT32_LIST:
      return "int32_list";
    case ATTR_INT64:
      return "int64";
    default:
      return "";
  }
}

// The type decides how the value is freed, so a setter must call this before it stores a new type.
// Name and type are left alone; freeing the name is the caller's part.
void AttributeNode::releaseValue(Attribute *attr) {
  switch (attr->type) {
    case ATTR_STR:
      gen_free_hook(attr->value.text);
      break;
    case ATTR_STR_LIST:
      freeStrList(attr->value.strList);
      break;
    case ATTR_INT32_LIST:
      freeIntList(attr->value.intList);
      break;
    default:
      break;
  }
  // The cleared slot keeps the record usable under its old type: a str without text, an empty list
  // or a zero number. It also means a shorter value written next, such as an int32, leaves no old
  // bits beside it.
  attr->value.word = 0;
  attr->tail = nullptr;
}

// Overwrites dst without releasing anything, so dst must not own a value yet. The name is not
// copied; detachedCopy sets it separately.
void AttributeNode::copyValue(Attribute *dst, const Attribute *src) {
  dst->type = src->type;
  dst->value.word = 0;
  dst->tail = nullptr;
  switch (src->type) {
    case ATTR_STR:
      dst->value.text = gen_strdup(src->value.text);
      break;
    case ATTR_STR_LIST:
      // The tail has to be the last element of the new list. Taking over src->tail would make a
      // later append write into the source's list.
      dst->value.strList = copyStrList(src->value.strList, &dst->tail);
      break;
    case ATTR_INT32_LIST:
      dst->value.intList = copyIntList(src->value.intList, &dst->tail);
      break;
    default:
      // Both integer types are covered by copying the whole slot, since they own no memory.
      dst->value.word = src->value.word;
      break;
  }
}

// Does not look for an existing record of the name, so duplicates are possible. The caller gets a
// record with a zero value and must fill it in before another add or remove on this node.
Attribute *AttributeNode::appendRecord(const char *name, uint8_t type) {
  // One more record; every Attribute* into the old array is now stale.
  _attributes = static_cast<Attribute *>(
      gen_realloc_hook(_attributes, int64_t(_count + 1) * int64_t(sizeof(Attribute))));
  // With _count at 2, the array has just grown to 3 slots, the new record is index 2 and _count
  // becomes 3.
  Attribute *r = &_attributes[_count++];
  // Growing the block does not clear the new slot. Without this, a fresh record would carry a
  // stray tail and value bits.
  std::memset(r, 0, sizeof *r);
  r->type = type;
  r->name = gen_strdup(name);
  return r;
}

// The first record in array order wins, so a later duplicate is reached only by walking the array.
// A NULL or empty name matches nothing, even if a record was added under an empty name.
Attribute *AttributeNode::findAttribute(const char *name) const {
  if (!name || !*name) return nullptr;
  for (uint32_t i = 0; i < _count; ++i)
    if (_attributes[i].name && std::strcmp(_attributes[i].name, name) == 0) return &_attributes[i];
  return nullptr;
}

// Only the first record of the name is considered: if its type is wrong, a matching duplicate
// further on does not help. Callers asking for int64 may receive an int32 record and must read it
// through widen.
Attribute *AttributeNode::getRequiredAttribute(const char *name, int type) {
  Attribute *r = findAttribute(name);
  if (r && (r->type == type || (r->type == ATTR_INT32 && type == ATTR_INT64))) return r;
  _flags |= FLAG_INCOMPLETE;
  // The path is new memory, needed only for the message and freed right after it.
  char *path = getPath(true);
  gen_warning("\"%s\": is missing required %s attribute \"%s\"", path ? path : "", typeName(type),
              name ? name : "");
  gen_free_hook(path);
  return nullptr;
}

// The name is not used again after the lookup, so the caller may pass the record's own name, which
// is freed next.
bool AttributeNode::removeAttribute(const char *name) {
  Attribute *r = findAttribute(name);
  if (!r) return false;
  gen_free_hook(r->name);
  releaseValue(r);
  uint32_t index = uint32_t(r - _attributes);
  // Closes the gap and keeps the order of the rest. With 4 records and index 1, the 2 behind it
  // move down. Moving them bitwise is enough, because each record takes its pointers along and the
  // leftover last slot drops out of the count.
  std::memmove(r, r + 1, (_count - index - 1) * sizeof(Attribute));
  --_count;
  // The last record gone means no array at all, which keeps the rule that _attributes is NULL when
  // _count is 0.
  if (_count == 0) {
    gen_free_hook(_attributes);
    _attributes = nullptr;
  } else {
    _attributes = static_cast<Attribute *>(
        gen_realloc_hook(_attributes, int64_t(_count) * int64_t(sizeof(Attribute))));
  }
  return true;
}

// Ends a walk begun with firstAttribute: of 3 records, index 2 has no successor and gives NULL. To
// remove records while walking, start again after each removal, since the array may have moved.
Attribute *AttributeNode::nextAttribute(const Attribute *attr) const {
  if (!attr || attr < _attributes || attr + 1 >= _attributes + _count) return nullptr;
  return const_cast<Attribute *>(attr + 1);
}

// NULL can mean another type as well as a str record whose text is absent; attributeType tells
// them apart.
const char *AttributeNode::attributeString(const Attribute *attr) const {
  return attr && attr->type == ATTR_STR ? attr->value.text : nullptr;
}

// -1 is also a possible stored value, so check the type first where that matters. An int64 record
// is not narrowed; it gives -1 too.
int32_t AttributeNode::attributeInt(const Attribute *attr) const {
  return attr && attr->type == ATTR_INT32 ? attr->value.i32 : -1;
}

// An int32 record is sign-extended: a stored -5 comes back as -5.
int64_t AttributeNode::attributeInt64(const Attribute *attr) const {
  if (attr && (attr->type == ATTR_INT64 || attr->type == ATTR_INT32)) return widen(attr, false);
  return -1;
}

// An int32 is true when nonzero. A str is compared after its leading white space is skipped, but
// trailing white space is kept and takes part in the comparison. Other types are false, including
// an int64 that is not zero.
bool AttributeNode::attributeIsTrue(const Attribute *attr) const {
  if (!attr) return false;
  if (attr->type == ATTR_INT32) return attr->value.i32 != 0;
  if (attr->type != ATTR_STR || !attr->value.text) return false;
  const char *t = attr->value.text;
  while (*t && gen_isspace(static_cast<unsigned char>(*t))) ++t;
  return gen_strequal(t, "yes") || gen_strequal(t, "on") || gen_strequal(t, "1") ||
         gen_strequal(t, "true");
}

// Without copy, only the array belongs to the caller and the texts still belong to the record;
// with copy, each text must be freed as well. An absent text leaves a NULL inside the array, so
// rely on *count rather than on the first NULL.
char **AttributeNode::attributeStrings(const Attribute *attr, bool copy, int32_t *count) {
  int32_t n = 0;
  if (attr && attr->type == ATTR_STR) {
    n = 1;
  } else if (attr && attr->type == ATTR_STR_LIST) {
    for (const AttributeStrListItem *i = attr->value.strList; i; i = i->next) ++n;
  }
  if (count) *count = n;
  // Past this point attr is known to be non-NULL and a str or str_list, since nothing else gives a
  // count above 0.
  if (n == 0) return nullptr;
  // The extra slot stays zero and is the terminator: 3 texts take 4 slots.
  char **array = static_cast<char **>(gen_calloc_hook(uint64_t(n) + 1, sizeof(char *)));
  if (attr->type == ATTR_STR) {
    array[0] = copy ? gen_strdup(attr->value.text) : attr->value.text;
  } else {
    int32_t k = 0;
    for (const AttributeStrListItem *i = attr->value.strList; i; i = i->next)
      array[k++] = copy ? gen_strdup(i->text) : i->text;
  }
  return array;
}

// The elements still belong to the record; the caller must not free them. An empty list and a
// record of another type both give NULL.
AttributeIntListItem *AttributeNode::attributeIntList(const Attribute *attr) {
  return attr && attr->type == ATTR_INT32_LIST ? attr->value.intList : nullptr;
}

// ---- Getters ------------------------------------------------------------------

const char *AttributeNode::getRequiredString(const char *name, const char *def) {
  // def stands in for a missing or wrongly typed record only. A str record with an absent text
  // returns NULL, not def.
  Attribute *r = getRequiredAttribute(name, ATTR_STR);
  return r ? r->value.text : def;
}

const char *AttributeNode::getString(const char *name, const char *def) const {
  Attribute *r = findAttribute(name);
  return r && r->type == ATTR_STR ? r->value.text : def;
}

// def passes through the quoting too, so it should be given unquoted.
char *AttributeNode::getRequiredQuotedString(const char *name, const char *def) {
  return gen_quote_string(getRequiredString(name, def));
}

char *AttributeNode::getRequiredEscapedString(const char *name, const char *def) {
  return gen_escape_string(getRequiredString(name, def));
}

// def is checked like a stored value, so a badly written default is reported as well.
const char *AttributeNode::getFilename(const char *name, const char *def) {
  const char *text = getRequiredString(name, def);
  checkFilename(name, text);
  return text;
}

// Silent about a missing attribute, but the filename check can still warn.
const char *AttributeNode::getOptionalFilename(const char *name, const char *def) const {
  const char *text = getString(name, def);
  checkFilename(name, text);
  return text;
}

int32_t AttributeNode::getRequiredInt(const char *name, int32_t def) {
  Attribute *r = getRequiredAttribute(name, ATTR_INT32);
  return r ? r->value.i32 : def;
}

int32_t AttributeNode::getInt(const char *name, int32_t def) const {
  Attribute *r = findAttribute(name);
  return r && r->type == ATTR_INT32 ? r->value.i32 : def;
}

// The int32 case is tried first because getRequiredAttribute accepts one requested type. What
// remains must be a str, so a missing attribute is reported as a missing str. A text that is not a
// number gives def without a warning or an incomplete mark.
int32_t AttributeNode::getRequiredIntLoose(const char *name, int32_t def) {
  Attribute *r = findAttribute(name);
  if (r && r->type == ATTR_INT32) return r->value.i32;
  r = getRequiredAttribute(name, ATTR_STR);
  int32_t v;
  return r && parse32(r->value.text, &v) ? v : def;
}

// Accepts an int32 or a numeric str. An int64 record gives def, even when its value would fit.
int32_t AttributeNode::getIntLoose(const char *name, int32_t def) const {
  Attribute *r = findAttribute(name);
  if (!r) return def;
  if (r->type == ATTR_INT32) return r->value.i32;
  int32_t v;
  return r->type == ATTR_STR && parse32(r->value.text, &v) ? v : def;
}

int64_t AttributeNode::getRequiredInt64(const char *name, int64_t def, bool zeroExtend) {
  Attribute *r = getRequiredAttribute(name, ATTR_INT64);
  return r ? widen(r, zeroExtend) : def;
}

int64_t AttributeNode::getInt64(const char *name, int64_t def, bool zeroExtend) const {
  Attribute *r = findAttribute(name);
  return r && (r->type == ATTR_INT64 || r->type == ATTR_INT32) ? widen(r, zeroExtend) : def;
}

// Either integer type is taken directly and anything else must be a str. zeroExtend matters only
// for an int32 record, as a parsed text already fills 64 bits.
int64_t AttributeNode::getRequiredInt64Loose(const char *name, int64_t def, bool zeroExtend) {
  Attribute *r = findAttribute(name);
  if (r && (r->type == ATTR_INT64 || r->type == ATTR_INT32)) return widen(r, zeroExtend);
  r = getRequiredAttribute(name, ATTR_STR);
  int64_t v;
  return r && parse64(r->value.text, &v) ? v : def;
}

int64_t AttributeNode::getInt64Loose(const char *name, int64_t def, bool zeroExtend) const {
  Attribute *r = findAttribute(name);
  if (!r) return def;
  if (r->type == ATTR_INT64 || r->type == ATTR_INT32) return widen(r, zeroExtend);
  int64_t v;
  return r->type == ATTR_STR && parse64(r->value.text, &v) ? v : def;
}

// Only int32 records get through, so the text branch of attributeIsTrue is not reached from here:
// a str "yes" counts as missing and gives def.
bool AttributeNode::getRequiredBool(const char *name, bool def) {
  Attribute *r = getRequiredAttribute(name, ATTR_INT32);
  return r ? attributeIsTrue(r) : def;
}

bool AttributeNode::getBool(const char *name, bool def) const {
  Attribute *r = findAttribute(name);
  return r && r->type == ATTR_INT32 ? r->value.i32 != 0 : def;
}

// An empty list also returns NULL but draws no warning. The result is the record's own list.
AttributeStrListItem *AttributeNode::getRequiredStrList(const char *name) {
  Attribute *r = getRequiredAttribute(name, ATTR_STR_LIST);
  return r ? r->value.strList : nullptr;
}

AttributeStrListItem *AttributeNode::getStrList(const char *name) const {
  Attribute *r = findAttribute(name);
  return r && r->type == ATTR_STR_LIST ? r->value.strList : nullptr;
}

AttributeIntListItem *AttributeNode::getRequiredIntList(const char *name) {
  Attribute *r = getRequiredAttribute(name, ATTR_INT32_LIST);
  return r ? r->value.intList : nullptr;
}

AttributeIntListItem *AttributeNode::getIntList(const char *name) const {
  Attribute *r = findAttribute(name);
  return r && r->type == ATTR_INT32_LIST ? r->value.intList : nullptr;
}

// ---- Getters one or two levels down ---------------------------------------------

const char *AttributeNode::getRequiredStringAt(const char *child, const char *name,
                                               const char *def) {
  // The lookup runs on the child, so an attribute missing there marks the child incomplete, not
  // this node.
  AttributeNode *n = findChild(child);
  return n ? n->getRequiredString(name, def) : def;
}

const char *AttributeNode::getRequiredStringAt(const char *child, const char *grandchild,
                                               const char *name, const char *def) {
  AttributeNode *n = findDescendant(child, grandchild);
  return n ? n->getRequiredString(name, def) : def;
}

const char *AttributeNode::getStringAt(const char *child, const char *name,
                                       const char *def) const {
  AttributeNode *n = findChild(child);
  return n ? n->getString(name, def) : def;
}

int32_t AttributeNode::getRequiredIntAt(const char *child, const char *name, int32_t def) {
  AttributeNode *n = findChild(child);
  return n ? n->getRequiredInt(name, def) : def;
}

int32_t AttributeNode::getRequiredIntAt(const char *child, const char *grandchild,
                                        const char *name, int32_t def) {
  AttributeNode *n = findDescendant(child, grandchild);
  return n ? n->getRequiredInt(name, def) : def;
}

int32_t AttributeNode::getIntAt(const char *child, const char *name, int32_t def) const {
  AttributeNode *n = findChild(child);
  return n ? n->getInt(name, def) : def;
}

int64_t AttributeNode::getRequiredInt64At(const char *child, const char *name, int64_t def) {
  AttributeNode *n = findChild(child);
  // Passing false sign-extends an int32 record, so a stored -1 stays -1 at this level.
  return n ? n->getRequiredInt64(name, def, false) : def;
}

int64_t AttributeNode::getRequiredInt64At(const char *child, const char *grandchild,
                                          const char *name, int64_t def) {
  AttributeNode *n = findDescendant(child, grandchild);
  return n ? n->getRequiredInt64(name, def, false) : def;
}

int64_t AttributeNode::getInt64At(const char *child, const char *name, int64_t def) const {
  AttributeNode *n = findChild(child);
  return n ? n->getInt64(name, def, false) : def;
}

bool AttributeNode::getBoolAt(const char *child, const char *name, bool def) const {
  AttributeNode *n = findChild(child);
  return n ? n->getBool(name, def) : def;
}

// ---- Setters ------------------------------------------------------------------
// Each builds the new value before the old one is released, so a text may be
// the attribute's own current text.

void AttributeNode::addString(const char *name, const char *text) {
  // No search for an existing record: if the name is already there, the new one lands behind it
  // and the getters keep returning the first.
  char *copy = gen_strdup(text);
  appendRecord(name, ATTR_STR)->value.text = copy;
}

// An existing record is changed in place. It keeps its name and position, and as the array is not
// resized, Attribute pointers into it stay valid; only the path that adds a record moves the
// array.
bool AttributeNode::setString(const char *name, const char *text) {
  char *copy = gen_strdup(text);
  if (Attribute *r = findAttribute(name)) {
    releaseValue(r);
    r->type = ATTR_STR;
    r->value.text = copy;
    return true;
  }
  appendRecord(name, ATTR_STR)->value.text = copy;
  return false;
}

bool AttributeNode::appendString(const char *name, const char *text) {
  Attribute *r = findAttribute(name);
  if (!r) {
    addString(name, text);
    return false;
  }
  // A value of another type counts as empty.
  char *joined = gen_strcat2(r->type == ATTR_STR ? r->value.text : nullptr, text);
  // The join has already read the old text, so it can go now. For a record that held the int32 5,
  // the number is dropped and only the appended text remains.
  releaseValue(r);
  r->type = ATTR_STR;
  r->value.text = joined;
  return true;
}

void AttributeNode::addInt(const char *name, int32_t value) {
  appendRecord(name, ATTR_INT32)->value.i32 = value;
}

bool AttributeNode::setInt(const char *name, int32_t value) {
  if (Attribute *r = findAttribute(name)) {
    releaseValue(r);
    r->type = ATTR_INT32;
    r->value.i32 = value;
    return true;
  }
  addInt(name, value);
  return false;
}

void AttributeNode::addInt64(const char *name, int64_t value) {
  appendRecord(name, ATTR_INT64)->value.i64 = value;
}

// A record that was int32 becomes int64, after which getInt no longer accepts it and returns its
// def.
bool AttributeNode::setInt64(const char *name, int64_t value) {
  if (Attribute *r = findAttribute(name)) {
    releaseValue(r);
    r->type = ATTR_INT64;
    r->value.i64 = value;
    return true;
  }
  addInt64(name, value);
  return false;
}

// Head and tail both point at the single element; appendStrList depends on the tail being set
// here.
void AttributeNode::addStrList(const char *name, const char *text) {
  AttributeStrListItem *item = newStrItem(text);
  Attribute *r = appendRecord(name, ATTR_STR_LIST);
  r->value.strList = item;
  r->tail = item;
}

bool AttributeNode::setStrListItem(const char *name, const char *text) {
  if (Attribute *r = findAttribute(name)) {
    AttributeStrListItem *item = newStrItem(text);
    releaseValue(r);
    r->type = ATTR_STR_LIST;
    r->value.strList = item;
    r->tail = item;
    return true;
  }
  addStrList(name, text);
  return false;
}

bool AttributeNode::appendStrList(const char *name, const char *text) {
  Attribute *r = findAttribute(name);
  if (!r) {
    addStrList(name, text);
    return false;
  }
  AttributeStrListItem *item = newStrItem(text);
  // The tail makes appending independent of list length: for a, b plus c, b is linked to c and c
  // becomes the tail. The head must be tested too, because an emptied list keeps its type but has
  // a NULL tail.
  if (r->type == ATTR_STR_LIST && r->value.strList) {
    static_cast<AttributeStrListItem *>(r->tail)->next = item;
  } else {
    // Reached for an empty list or another type. Whatever the record held is dropped and the new
    // element becomes the whole list.
    releaseValue(r);
    r->type = ATTR_STR_LIST;
    r->value.strList = item;
  }
  r->tail = item;
  return true;
}

bool AttributeNode::setStrListFrom(const char *name, const AttributeStrListItem *list) {
  // Copied first: the source may be this very record's list.
  void *tail = nullptr;
  AttributeStrListItem *head = copyStrList(list, &tail);
  Attribute *r = findAttribute(name);
  const bool existed = r != nullptr;
  if (r) releaseValue(r);  // emptied; the type stays until an element arrives
  // An empty source adds no record where none existed. An existing one stays, cleared: a former
  // str remains a str without text.
  if (head) {
    if (!r) r = appendRecord(name, ATTR_STR_LIST);
    r->type = ATTR_STR_LIST;
    r->value.strList = head;
    r->tail = tail;
  }
  return existed;
}

void AttributeNode::addIntList(const char *name, int32_t value) {
  AttributeIntListItem *item = newIntItem(value);
  Attribute *r = appendRecord(name, ATTR_INT32_LIST);
  r->value.intList = item;
  r->tail = item;
}

bool AttributeNode::setIntListItem(const char *name, int32_t value) {
  if (Attribute *r = findAttribute(name)) {
    AttributeIntListItem *item = newIntItem(value);
    releaseValue(r);
    r->type = ATTR_INT32_LIST;
    r->value.intList = item;
    r->tail = item;
    return true;
  }
  addIntList(name, value);
  return false;
}

bool AttributeNode::appendIntList(const char *name, int32_t value) {
  Attribute *r = findAttribute(name);
  if (!r) {
    addIntList(name, value);
    return false;
  }
  AttributeIntListItem *item = newIntItem(value);
  // Same head test as for texts: setIntListFrom with an empty list can leave an int32_list record
  // without a tail to link to.
  if (r->type == ATTR_INT32_LIST && r->value.intList) {
    static_cast<AttributeIntListItem *>(r->tail)->next = item;
  } else {
    releaseValue(r);
    r->type = ATTR_INT32_LIST;
    r->value.intList = item;
  }
  r->tail = item;
  return true;
}

bool AttributeNode::setIntListFrom(const char *name, const AttributeIntListItem *list) {
  void *tail = nullptr;
  // The copy must come before the release, since list may belong to the record about to be
  // cleared.
  AttributeIntListItem *head = copyIntList(list, &tail);
  Attribute *r = findAttribute(name);
  const bool existed = r != nullptr;
  if (r) releaseValue(r);
  if (head) {
    if (!r) r = appendRecord(name, ATTR_INT32_LIST);
    r->type = ATTR_INT32_LIST;
    r->value.intList = head;
    r->tail = tail;
  }
  return existed;
}

// ---- Copies between nodes ---------------------------------------------------------

void AttributeNode::copyAttributesFrom(const AttributeNode *source, bool overwrite) {
  // Only records are merged; flags, children and target records under other names stay as they
  // are.
  if (!source) return;
  // Indexed over a counted snapshot, the record re-read each time: the source
  // may be this node, whose array a setter can move or extend.
  const uint32_t n = source->_count;
  for (uint32_t i = 0; i < n; ++i) {
    // This reference must not be used after the setter call, which may move the array when source
    // is this node. The name and text pointers passed on lead to separate blocks and survive the
    // move.
    const Attribute &r = source->_attributes[i];
    // This also decides duplicates within the source. With x=1 and x=2 and no x in the target,
    // overwrite ends with a single x=2; without it the first copy blocks the second and x=1 stays.
    // detachedCopy, by contrast, keeps both records.
    if (!overwrite && hasAttribute(r.name)) continue;
    switch (r.type) {
      case ATTR_STR:
        setString(r.name, r.value.text);
        break;
      case ATTR_INT32:
        setInt(r.name, r.value.i32);
        break;
      case ATTR_INT64:
        setInt64(r.name, r.value.i64);
        break;
      // An empty source list clears the target's record of that name but creates none, so it may
      // have no counterpart afterwards.
      case ATTR_INT32_LIST:
        setIntListFrom(r.name, r.value.intList);
        break;
      default:
        // str_list, and any type this system does not know: its value is no
        // list of ours, so it is copied as an empty one.
        setStrListFrom(r.name, r.type == ATTR_STR_LIST ? r.value.strList : nullptr);
        break;
    }
  }
}
