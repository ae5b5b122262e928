#include "game/login/gm_login.h"

#include "core/logger.h"

// Until the login mode exists, the pause menu's requests to it only report themselves.
void SwitchProfileAndRestart(uint64_t)
{
    UNIMPLEMENTED_ONCE();
}

void RequestNewCareerAtLogin()
{
    UNIMPLEMENTED_ONCE();
}
