// Client of the host's logging framework. Events are dropped until the host
// registers its callbacks through the exported registration entry point.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/plat.h"

void OSKEL_LogString(const char *name, const char *text);

H7F_EXPORT int OSKEL_GetSharedLibraryLoggingVersion(void);
H7F_EXPORT void OSKEL_SharedLibraryRegistrationCallbackV2(const void *record);
