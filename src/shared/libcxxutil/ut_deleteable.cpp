#include "shared/libcxxutil/ut_deleteable.h"

#include "platform/plat.h"
#include "shared/oskel.h"

namespace {

DeleteAble::Registry *g_registry = nullptr;  // created on first registration
bool g_zap_registered = false;               // zap_them registered to run at exit

}  // namespace

DeleteAble::~DeleteAble() {
  if (!g_registry) return;
  for (auto &entry : *g_registry)
    if (entry.second == this) entry.second = nullptr;
}

DeleteAble::Registry::iterator DeleteAble::registerAtExit(DeleteAble *object, float priority) {
  if (!g_zap_registered) {
    g_zap_registered = true;
    plat::atProcessExit(zap_them);
  }
  if (!g_registry) g_registry = new Registry;
  return g_registry->insert(Registry::value_type(priority, object));
}

void zap_them() {
  OSKEL_LogString("deleteable", "zap_them: called");
  if (!g_registry) {
    OSKEL_LogString("deleteable", "zap_them: returning early");
    return;
  }
  // The registry stays installed during the walk, so the destructors of the
  // objects (and of any they delete) clear their own entries.
  for (auto &entry : *g_registry) {
    DeleteAble *object = entry.second;
    if (!object) continue;
    entry.second = nullptr;
    delete object;
  }
  delete g_registry;
  g_registry = nullptr;
  OSKEL_LogString("deleteable", "zap_them: returning");
}
