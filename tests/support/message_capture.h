// Captures every message given through gen_message_hook while in scope, as
// (level code, formatted text) pairs, and puts the previous hook back.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/gen_format.h"
#include "shared/genout.h"
#include "shared/indgen.h"

namespace h7ftest {

struct Message {
  uint32_t code;
  std::string text;
  bool operator==(const Message &o) const { return code == o.code && text == o.text; }
};

inline std::vector<Message> &capturedMessages() {
  static std::vector<Message> messages;
  return messages;
}

inline void captureHook(uint32_t code, const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char *text = gen_vasprintf(format, copy);
  va_end(copy);
  capturedMessages().push_back({code, text ? text : ""});
  if (text) gen_free_hook(text);
}

class MessageCapture {
 public:
  MessageCapture() : saved_(gen_message_hook) {
    capturedMessages().clear();
    gen_message_hook = captureHook;
  }
  ~MessageCapture() { gen_message_hook = saved_; }
  const std::vector<Message> &messages() const { return capturedMessages(); }
  void clear() { capturedMessages().clear(); }
  // "E:text" / "W:text" / "I:text" lines, one per message, for table checks.
  std::string joined() const {
    std::string out;
    for (const Message &m : capturedMessages()) {
      const char *level = m.code == 3 ? "E:" : m.code == 4 ? "W:" : m.code == 5 ? "I:" : "?:";
      if (!out.empty()) out += "\n";
      out += level + m.text;
    }
    return out;
  }

 private:
  gen_message_fn saved_;
};

}  // namespace h7ftest
