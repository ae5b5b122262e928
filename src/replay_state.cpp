// The active replay and the idle one that answers while the game installs none.
#include "replay_state.h"

namespace {

class IdleReplay final : public ReplayState {};

IdleReplay gIdleReplay;
ReplayState* gpActiveReplay = nullptr;

} // namespace

ReplayState& ActiveReplay()
{
    return gpActiveReplay ? *gpActiveReplay : static_cast<ReplayState&>(gIdleReplay);
}

void SetActiveReplay(ReplayState* replay)
{
    gpActiveReplay = replay;
}
