// Taking a library result: its text is copied out and the block goes back
// through gen_free_hook.
#pragma once

#include <optional>
#include <string>

#include "shared/indgen.h"

namespace h7ftest {

// The text, or nullopt for NULL.
inline std::optional<std::string> takeText(char *p) {
  if (!p) return std::nullopt;
  std::string s(p);
  gen_free_hook(p);
  return s;
}

// The same with "<null>" standing for NULL, for results compared as plain text.
inline std::string take(char *p) { return takeText(p).value_or("<null>"); }

}  // namespace h7ftest
