/*
 * Answers lobby and presence messages alike: reports the call, then returns false.
 */
#include "online/ka_net_gamespy_manager.h"

#include "core/logger.h"

bool kaNetGameSpyManager::HandleLobbyMessage(const char*)
{
    UNIMPLEMENTED();
    return false;
}

bool kaNetGameSpyManager::HandlePresenceMessage(const char*)
{
    UNIMPLEMENTED();
    return false;
}
