// Root class of long-lived objects and the registry that deletes registered
// ones when the process (or the loaded module) ends.
#pragma once

#include <map>

// DeleteAble: every derived object is made with new. An object handed to
// registerAtExit belongs to the registry from then on: it is deleted at exit
// in ascending priority (equal priorities in registration order). Deleting
// it earlier is allowed: its destructor clears its registry entries, so the
// registry never deletes it twice.
class DeleteAble {
 public:
  using Registry = std::multimap<float, DeleteAble *>;

  DeleteAble() = default;
  DeleteAble(const DeleteAble &) = default;
  DeleteAble &operator=(const DeleteAble &) = default;
  virtual ~DeleteAble();

  // Registers zap_them to run at process exit on the first call; the returned
  // position stays valid until zap_them has run.
  static Registry::iterator registerAtExit(DeleteAble *object, float priority);
};

// The at-exit routine: deletes every registered object, lowest priority
// first, then the registry.
void zap_them();
