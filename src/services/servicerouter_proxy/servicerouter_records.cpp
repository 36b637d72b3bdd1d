/*
 * Turns the ServiceRouter list and plugin records into tagged message fields, back into memory,
 * and into trace text. Encoding writes a list's count and then its elements. Decoding clears the
 * old content, reads the counts, and takes the length from the elements found, not from the count
 * sent. String and plugin lists share one bounded reader, which walks repeated fields forward
 * only. They collect into a temporary vector first and then hand the owned strings over to the
 * final array, so every string keeps exactly one owner.
 */
#include "services/servicerouter_proxy/servicerouter_records.h"

#include <vector>

#include "shared/indgen.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"

#define SR_NAME_TEXT(name) #name,
// The names come from the same SR_FIELD_NAMES list that builds the SRFieldTag enum, so the index
// of a name equals its tag. The extern declaration in the header gives this const array external
// linkage.
const char *const kServiceRouterFieldNames[] = {SR_FIELD_NAMES(SR_NAME_TEXT)};
#undef SR_NAME_TEXT
static_assert(sizeof kServiceRouterFieldNames / sizeof kServiceRouterFieldNames[0] == SRT_COUNT,
              "one name per tag");

namespace {

// The smallest field on the wire: a tag word and a length word.
constexpr int32_t kMinFieldBytes = 8;

// The most elements the rest of the current read scope can hold.
int64_t elementRoom(const STPMessage *m) {
  // Widened to 64 bits before subtracting, so odd offsets cannot overflow. With 44 bytes left the
  // result is 44 / 8 = 5 elements; a cursor at or past the scope end gives 0.
  int64_t room = static_cast<int64_t>(m->scopeEnd) - m->resumeOffset;
  return room > 0 ? room / kMinFieldBytes : 0;
}

// Reads repeated fields of one tag in order: the next one, provided it lies
// behind the last one taken (a search that comes back to a field already
// read ends the list).
class RepeatedFields {
 public:
  // Reads the array's own length (the count field under the own tag) first.
  RepeatedFields(STPMessage *m, int32_t wanted) : m_(m), wanted_(wanted) {
    // A count of 0x80000000 or more turns negative here and ends as a limit of 0. A count of 1000
    // with room for 5 leaves the limit at 5; a count of 3 lowers it to 3.
    int32_t n = static_cast<int32_t>(m->getTagU32(SRT_count));
    limit_ = elementRoom(m);
    if (n < limit_) limit_ = n > 0 ? n : 0;
  }
  // Positions the message on the next element's value; false at the end.
  bool next() {
    // The limit is tested first, so once enough elements are taken the message is not searched
    // again and its read position stays put.
    if (taken_ >= limit_ || !m_->findTag(wanted_)) return false;
    int32_t at = m_->getReadOffset();
    // last_ starts at -1, so a first value at offset 0 is still accepted. Each later one must lie
    // strictly further on, which guarantees that the loop ends.
    if (at <= last_) return false;
    last_ = at;
    ++taken_;
    return true;
  }
  // For records: enters the next element; false at the end (nothing entered).
  bool enter(STPTagScope *saved) {
    if (taken_ >= limit_) return false;
    m_->enterTagRecord(saved, wanted_);
    // Unchanged scope bounds with the cursor at the very end are taken to mean that no record was
    // entered. The scope is restored in that case too, so the caller calls leaveTagRecord only
    // after a true result.
    bool absent = m_->resumeOffset == saved->scopeEnd && m_->scopeEnd == saved->scopeEnd;
    if (absent || m_->resumeOffset <= last_) {
      m_->leaveTagRecord(*saved);
      return false;
    }
    // Remembers where the content of this record starts, not where it ends. The caller must leave
    // the record before asking for the next one, or the search would run inside it.
    last_ = m_->resumeOffset;
    ++taken_;
    return true;
  }

 private:
  STPMessage *m_;
  int32_t wanted_;
  int64_t limit_ = 0;
  int64_t taken_ = 0;
  int32_t last_ = -1;
};

void printText(STPLog *log, const char *text) {
  log->append("\"");
  log->append(text);
  log->append("\"");
}

}  // namespace

// ---- CountedStringList ----------------------------------------------------------

CountedStringList::~CountedStringList() { clear(); }

void CountedStringList::clear() {
  for (int32_t i = 0; data && i < count; ++i) gen_free_hook(data[i]);
  delete[] data;
  data = nullptr;
  count = 0;
}

// Must run before the destructor, resize or decode when the strings belong to someone else,
// because each of those goes through clear, which frees the strings.
void CountedStringList::forgetBorrowed() {
  delete[] data;
  data = nullptr;
  count = 0;
}

void CountedStringList::resize(int32_t n) {
  clear();
  if (n <= 0) return;
  // The trailing parentheses set every pointer to NULL, so a list that is only partly filled can
  // still be cleared.
  data = new char *[n]();
  count = n;
}

void CountedStringList::encode(STPMessage *m) const {
  // Written twice on purpose: first the record's count field, then the length of the array itself.
  // The decoder reads them as two separate fields, the second one in RepeatedFields.
  m->putTagU32(SRT_count, static_cast<uint32_t>(count));
  m->putTagU32(SRT_count, static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) m->putTagString(SRT_data, data ? data[i] : nullptr);
}

void CountedStringList::decode(STPMessage *m, const int32_t *tagMap) {
  clear();
  m->getTagU32(srPeerTag(tagMap, SRT_count));  // the record's count; the elements decide
  // Built after the record's count has been read, because the constructor reads the array length
  // that follows it and measures the room left from there.
  RepeatedFields elements(m, SRT_data);
  std::vector<char *> read;
  while (elements.next()) read.push_back(m->getString());
  if (read.empty()) return;
  resize(static_cast<int32_t>(read.size()));
  // Only the pointers move; the strings read from the message now belong to data and are freed by
  // clear.
  for (int32_t i = 0; i < count; ++i) data[i] = read[static_cast<size_t>(i)];
}

void CountedStringList::print(STPLog *log) const {
  log->append("{count:");
  log->appendHex32(static_cast<uint32_t>(count), false);
  log->append(" data:");
  for (int32_t i = 0; data && i < count; ++i) {
    printText(log, data[i]);
    log->append(", ");
  }
  log->append("}");
}

// ---- CountedRNList ----------------------------------------------------------------

CountedRNList::~CountedRNList() { clear(); }

void CountedRNList::clear() {
  gen_free_hook(data);
  data = nullptr;
  count = 0;
}

void CountedRNList::encode(STPMessage *m) const {
  m->putTagU32(SRT_count, static_cast<uint32_t>(count));
  // The 4 is the size of one routing number in bytes, and decode passes the same value. The array
  // call carries its own count, so no second count field is written here.
  m->putTagCountedArray(SRT_data, data, count, 4);
}

void CountedRNList::decode(STPMessage *m, const int32_t *tagMap) {
  clear();
  m->getTagU32(srPeerTag(tagMap, SRT_count));  // the array's own count decides
  int n = 0;
  data = static_cast<uint32_t *>(m->getTagCountedArray(srPeerTag(tagMap, SRT_data), &n, 4));
  count = data ? n : 0;
  // Also covers an array that was returned with zero elements: it is freed here, which keeps the
  // rule that data is NULL when the list is empty.
  if (!count) clear();
}

void CountedRNList::print(STPLog *log) const {
  log->append("{count:");
  log->appendHex32(static_cast<uint32_t>(count), false);
  log->append(" data:");
  for (int32_t i = 0; data && i < count; ++i) log->appendHex32(data[i], true);
  log->append("}");
}

// ---- ConnectedPluginInfo ------------------------------------------------------------

ConnectedPluginInfo::~ConnectedPluginInfo() { gen_free_hook(_exec); }

void ConnectedPluginInfo::encode(STPMessage *m) const {
  m->putTagU8(SRT__persistent, _persistent ? 1 : 0);
  m->putTagString(SRT__exec, _exec);
  // Signed ids travel as their unsigned bit pattern: the default of -1 goes out as 0xFFFFFFFF and
  // decode casts it back to -1.
  m->putTagU32(SRT__pid, static_cast<uint32_t>(_pid));
  m->putTagU32(SRT__pluginID, static_cast<uint32_t>(_pluginID));
  m->putTagU8(SRT__onSameHostAsCaller, _onSameHostAsCaller ? 1 : 0);
}

void ConnectedPluginInfo::decode(STPMessage *m, const int32_t *tagMap) {
  _persistent = m->getTagU8(srPeerTag(tagMap, SRT__persistent)) != 0;
  // The record may be decoded more than once, so the previous string goes before its pointer is
  // overwritten.
  gen_free_hook(_exec);
  _exec = m->getTagString(srPeerTag(tagMap, SRT__exec));
  _pid = static_cast<int32_t>(m->getTagU32(srPeerTag(tagMap, SRT__pid)));
  _pluginID = static_cast<int32_t>(m->getTagU32(srPeerTag(tagMap, SRT__pluginID)));
  _onSameHostAsCaller = m->getTagU8(srPeerTag(tagMap, SRT__onSameHostAsCaller)) != 0;
}

void ConnectedPluginInfo::print(STPLog *log) const {
  log->append("{_persistent:");
  log->appendHex32(_persistent ? 1 : 0, false);
  log->append(" _exec:");
  printText(log, _exec);
  log->append(" _pid:");
  log->appendHex32(static_cast<uint32_t>(_pid), false);
  log->append(" _pluginID:");
  log->appendHex32(static_cast<uint32_t>(_pluginID), false);
  log->append(" _onSameHostAsCaller:");
  log->appendHex32(_onSameHostAsCaller ? 1 : 0, false);
  log->append("}");
}

// ---- ConnectedPluginInfoList -----------------------------------------------------------

ConnectedPluginInfoList::~ConnectedPluginInfoList() { clear(); }

void ConnectedPluginInfoList::clear() {
  // delete[] runs the destructor of each element, which frees its _exec string.
  delete[] data;
  data = nullptr;
  count = 0;
}

void ConnectedPluginInfoList::encode(STPMessage *m) const {
  m->putTagU32(SRT_count, static_cast<uint32_t>(count));
  m->putTagU32(SRT_count, static_cast<uint32_t>(count));
  // Each element is wrapped in its own nested record, so its fields stay apart from those of its
  // neighbours and decode can enter them one at a time.
  for (int32_t i = 0; data && i < count; ++i) {
    int at = m->beginTagRecord(SRT_data);
    data[i].encode(m);
    m->endTagRecord(at);
  }
}

void ConnectedPluginInfoList::decode(STPMessage *m, const int32_t *tagMap) {
  clear();
  m->getTagU32(srPeerTag(tagMap, SRT_count));  // the record's count; the elements decide
  RepeatedFields elements(m, SRT_data);
  // Decoded one by one into a growing list, so that only records actually
  // present take memory.
  std::vector<ConnectedPluginInfo *> read;
  STPTagScope saved;
  while (elements.enter(&saved)) {
    ConnectedPluginInfo *info = new ConnectedPluginInfo();
    info->decode(m, tagMap);
    // Back to the list's scope before the next enter, which searches there for the following
    // record.
    m->leaveTagRecord(saved);
    read.push_back(info);
  }
  if (!read.empty()) {
    count = static_cast<int32_t>(read.size());
    // Records cannot be copied, so the final array is built with defaults and filled field by
    // field.
    data = new ConnectedPluginInfo[static_cast<size_t>(count)];
    for (int32_t i = 0; i < count; ++i) {
      ConnectedPluginInfo *from = read[static_cast<size_t>(i)];
      ConnectedPluginInfo &to = data[i];
      to._persistent = from->_persistent;
      to._exec = from->_exec;
      // Ownership of the string has moved to the array element. Without this the delete below
      // would free it a second time.
      from->_exec = nullptr;
      to._pid = from->_pid;
      to._pluginID = from->_pluginID;
      to._onSameHostAsCaller = from->_onSameHostAsCaller;
    }
  }
  for (ConnectedPluginInfo *info : read) delete info;
}

void ConnectedPluginInfoList::print(STPLog *log) const {
  log->append("{count:");
  log->appendHex32(static_cast<uint32_t>(count), false);
  log->append(" data:");
  for (int32_t i = 0; data && i < count; ++i) {
    data[i].print(log);
    log->append(", ");
  }
  log->append("}");
}
