// The four H7F agents of the flash service as the agent harness runs them:
// image, stack gap below SP and stop word. For programs that link the
// service's agent images.
#pragma once

#include "services/flash/agents/h7f_agent_images.h"
#include "target/agent_harness.h"

namespace h7ftarget {

inline const H7fAgentImage kH7fInitAgent{h7f_init_agent, h7f_init_agent_bytes, 16, h7f_init_agent_stop};
inline const H7fAgentImage kH7fLockAgent{h7f_lock_agent, h7f_lock_agent_bytes, 16, h7f_lock_agent_stop};
inline const H7fAgentImage kH7fEraseAgent{h7f_erase_agent, h7f_erase_agent_bytes, 32, h7f_erase_agent_stop};
inline const H7fAgentImage kH7fProgramAgent{h7f_program_agent, h7f_program_agent_bytes, 48,
                                            h7f_program_agent_stop};

}  // namespace h7ftarget
