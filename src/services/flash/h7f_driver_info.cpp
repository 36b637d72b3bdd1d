// The H7F driver's answers that need no target.
#include "services/flash/h7f_driver.h"

bool h7f_driver_valid(uint64_t, char *, const int32_t *) { return true; }

int32_t h7f_flash_type() { return kH7fFlashType; }

int32_t h7f_agent_size(uint64_t) { return kH7fAgentRamBytes; }
