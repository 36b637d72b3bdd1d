// The four records of the ServiceRouter protocol that carry lists and nested
// structures, with their binary encoding, decoding and trace text; and the
// field tags (own indices in the field-name table) they and the plugin end
// use.
//
// Ownership: a record owns what it holds (strings from the allocation hooks,
// arrays as each record says) and frees it when destroyed; records are never
// copied, so a list cannot be freed twice. decode overwrites what a record
// holds after freeing it. A list whose strings are borrowed (a list built to
// be sent) is given back with forgetBorrowed before it is destroyed.
//
// Decoding trusts nothing it reads: the number of elements is the number of
// elements actually present in the record, however large the counts on the
// wire are, so a reader never walks past what was read and nothing is
// allocated beyond what the packet holds.
#pragma once

#include <cstdint>

#include "services/servicerouter_proxy/servicerouter_messages.h"

class STPLog;
class STPMessage;

// A field's own tag: its index in the field-name table.
#define SR_TAG_ENUM(name) SRT_##name,
enum SRFieldTag : int32_t { SR_FIELD_NAMES(SR_TAG_ENUM) SRT_COUNT };
#undef SR_TAG_ENUM

// The field-name table (SRT_COUNT names, sorted in byte order).
extern const char *const kServiceRouterFieldNames[];

// The peer's tag of own field tag (-1: the peer does not know the field, or
// no map is given).
inline int32_t srPeerTag(const int32_t *tagMap, int32_t tag) {
  return tagMap && tag >= 0 && tag < SRT_COUNT ? tagMap[tag] : -1;
}

// {count:%u4% data:*(count)[%str%] }: names, name-value lists, argument and
// environment lists.
struct CountedStringList {
  CountedStringList() = default;
  ~CountedStringList();
  CountedStringList(const CountedStringList &) = delete;
  CountedStringList &operator=(const CountedStringList &) = delete;

  void clear();           // frees every string that is not NULL and the array
  void forgetBorrowed();  // frees the array only (the strings belong elsewhere)
  // A new array of n NULL pointers (the old content freed first).
  void resize(int32_t n);

  void encode(STPMessage *message) const;
  void decode(STPMessage *message, const int32_t *tagMap);
  void print(STPLog *log) const;

  int32_t count = 0;       // the number of strings
  char **data = nullptr;   // count pointers (new[]), each NULL or from the allocation hook; NULL when empty
};

// {count:%u4% data:%dar%(count, %u4%) }: routing numbers.
struct CountedRNList {
  CountedRNList() = default;
  ~CountedRNList();
  CountedRNList(const CountedRNList &) = delete;
  CountedRNList &operator=(const CountedRNList &) = delete;

  void clear();
  void encode(STPMessage *message) const;
  void decode(STPMessage *message, const int32_t *tagMap);
  void print(STPLog *log) const;

  int32_t count = 0;        // the number of routing numbers
  uint32_t *data = nullptr; // from the allocation hook; NULL when empty
};

// One plugin connected to the router.
class ConnectedPluginInfo {
 public:
  ConnectedPluginInfo() = default;
  virtual ~ConnectedPluginInfo();
  ConnectedPluginInfo(const ConnectedPluginInfo &) = delete;
  ConnectedPluginInfo &operator=(const ConnectedPluginInfo &) = delete;

  void encode(STPMessage *message) const;
  void decode(STPMessage *message, const int32_t *tagMap);
  void print(STPLog *log) const;

  bool _persistent = false;          // the plugin is a persistent service
  char *_exec = nullptr;             // its executable; owned (free hook)
  int32_t _pid = -1;                 // its process id
  int32_t _pluginID = -1;            // its plugin id
  bool _onSameHostAsCaller = false;  // it runs on the asking plugin's host
};

// The value of "plugin_info": the plugins connected to the router.
class ConnectedPluginInfoList {
 public:
  ConnectedPluginInfoList() = default;
  virtual ~ConnectedPluginInfoList();
  ConnectedPluginInfoList(const ConnectedPluginInfoList &) = delete;
  ConnectedPluginInfoList &operator=(const ConnectedPluginInfoList &) = delete;

  void clear();  // destroys the records; count 0, data NULL
  void encode(STPMessage *message) const;
  void decode(STPMessage *message, const int32_t *tagMap);
  void print(STPLog *log) const;

  int32_t count = 0;                    // the number of records
  ConnectedPluginInfo *data = nullptr;  // new[]; NULL when empty
};
