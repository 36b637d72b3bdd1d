// The loadable service module. Its exported entry points are defined by the
// units linked in whole from the runtime library (switches, logging client)
// and the flash service (initializeService, negotiate, driveIdle,
// shutdownService); see h7fflash.map.
//
// A host may unload the module again. What its start-up made (the switch
// database, the global IdleNotifier the log statistics start at load) is
// given back when it goes, after every other static destructor of the
// module has run: the release is registered before any static initialiser.
#include "platform/plat.h"
#include "shared/gen_switch.h"
#include "shared/libcxxutil/ut_idle.h"

namespace {

void releaseModuleState() {
  if (IdleNotifier::globalNotifier && !IdleNotifier::globalNotifierDestroyed) delete IdleNotifier::globalNotifier;
  KSwitch_ReleaseDatabase();
}

__attribute__((constructor(101))) void registerModuleRelease() { plat::atProcessExit(releaseModuleState); }

}  // namespace
