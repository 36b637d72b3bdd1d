// Placeholder until the logging client lands: everything is dropped.
#include "shared/oskel.h"

void OSKEL_LogString(const char *, const char *) {}

int OSKEL_GetSharedLibraryLoggingVersion(void) { return 4; }
void OSKEL_SharedLibraryRegistrationCallbackV2(const void *) {}
