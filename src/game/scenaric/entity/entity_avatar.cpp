#include "game/scenaric/entity/entity_avatar.h"

#include "game/avatar/gs_avatar.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/cinematic/cinematic_voice_emitter.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "world/gs_pedestrians.h"

#include <algorithm>

bool EntityAvatar::OnCinematicMessage(const CinematicMessage& message)
{
    if (CinematicCode(message.text) == CinematicCode("plvo")) {
        voiceLine = nullptr;
        return true;
    }
    return Entity::OnCinematicMessage(message);
}

void EntityAvatar::ApplyConfiguration(const AvatarConfiguration& wanted, bool alternativeOutfit, bool collection)
{
    collectionOutfit = collection;
    // Without the avatar service there is nothing to dress.
    if (gpAvatar)
        gpAvatar->ApplyConfiguration(*this, wanted, alternativeOutfit ? 1 : 0);
}

void EntityAvatar::ResetPosture()
{
    postureMode = 0;
    postureFlags = 0;
}

void EntityAvatar::UpdatePosture()
{
    // A posture mode holds the avatar for the cinematic; the poses themselves are the
    // animation's.
    if (postureMode)
        postureFlags |= kPostureCinematic;
    else
        postureFlags &= uint8_t(~kPostureCinematic);
}

void EntityAvatar::SetPostureMode(uint32_t mode)
{
    postureMode = mode;
    UpdatePosture();
}

bool EntityAvatar::SetVoiceLine(CinematicVoiceEmitter* emitter)
{
    voiceLine = emitter;
    if (emitter)
        emitter->PlayFrom(this);
    return true;
}

namespace {

void UnseatAfterCinematic(EntityAvatar& avatar)
{
    if (auto* passenger = dynamic_cast<EntityAvatarPassenger*>(&avatar); passenger && passenger->car && gpScenaric)
        gpScenaric->UnseatPassenger(passenger->car, passenger);
}

} // namespace

void EntityAvatar::OnCinematicEnd(bool stillReferenced, EntityCinematic* followUp)
{
    voiceLine = nullptr;
    if (kind == kKindPlayerDriver) {
        if (EntityDriver* driver = AsDriver())
            driver->SetDriving(true);
        // Still held by another cinematic, it stays driven by cinematics.
        if (stillReferenced)
            SetCinematicBegun(true);
        else
            SetPostureMode(0);
    } else if (followUp) {
        followUp->Play(true);
    }
    UnseatAfterCinematic(*this);
}

void EntityAvatar::OnCinematicStop()
{
    voiceLine = nullptr;
    if (kind != kKindPlayerDriver)
        return;
    if (EntityDriver* driver = AsDriver())
        driver->SetDriving(true);
    UnseatAfterCinematic(*this);
    SetPostureMode(0);
}

void EntityDriver::SetDriving(bool driving)
{
    if (driving)
        postureFlags |= kPostureDriving;
    else
        postureFlags &= uint8_t(~kPostureDriving);
}

int32_t FirstPedestrianModel(int32_t gender)
{
    if (!gpPedestrians || gender < 0 || uint32_t(gender) >= AvatarCommonBnk::kGroups)
        return 0;
    const AvatarCommonBnk& bank = gpPedestrians->GetBank();
    const uint32_t count = std::min(bank.GetSceneCount(uint32_t(gender)), AvatarCommonBnk::kModels);
    for (uint32_t i = 0; i < count; ++i)
        if (bank.GetModelValue(uint32_t(gender), i) != 0)
            return int32_t(i);
    return 0;
}
