// A stand-in logging host that keeps every event the library hands it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shared/oskel.h"

namespace loghost {

struct Event {
  std::string name;
  int type;
  std::string text;  // string and scope events (empty for none)
  int64_t value;     // 64-bit value events; depth of scope events
};

inline std::vector<Event> &events() {
  static std::vector<Event> all;
  return all;
}

inline int writer(const char *name, const void *data, int type, uint32_t value) {
  Event e{name ? name : "", type, "", static_cast<int64_t>(value)};
  if (type == 12 || type == 13) {
    std::memcpy(&e.value, data, sizeof e.value);
  } else if ((type == 4 || type == 5 || type == 18 || type == 19) && data) {
    e.text = static_cast<const char *>(data);
  }
  events().push_back(e);
  return 0;
}

// Registers on construction, goes back to the unregistered state afterwards.
class Host {
 public:
  Host() {
    events().clear();
    OSKEL_Registration record{};
    record.version = 4;
    record.event_writer = writer;
    OSKEL_SharedLibraryRegistrationCallbackV2(&record);
  }
  ~Host() {
    oskel_reset_for_testing();
    events().clear();
  }
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  std::vector<Event> named(const std::string &name) const {
    std::vector<Event> out;
    for (const Event &e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
};

}  // namespace loghost
