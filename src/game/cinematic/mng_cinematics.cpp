#include "game/cinematic/mng_cinematics.h"

#include "audio/audio_client.h"
#include "audio/gs_audio.h"
#include "core/logger.h"
#include "flash/flash_popup.h"
#include "game/cinematic/cinematic_player.h"
#include "game/gm_base.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/ka_dev.h"

#include <cstring>

namespace {

// Action state bits 1 to 4 cleared, bit 1 given bit 0's value: the press edge is used up.
void ConsumeActionEdge(InputAction* action)
{
    if (!action)
        return;
    const uint8_t active = action->state & InputAction::kActive;
    action->state = uint8_t((action->state & ~0x1Eu) | (active << 1));
}

bool SkipPressed(const PlayerInputConfig& config)
{
    const InputAction* pause = config.FindAction("MENU_PAUSE");
    const InputAction* validate = config.FindAction("MENU_VALIDATE");
    if (pause && (pause->state & InputAction::kBecameInactive))
        return true;
    if (validate && (validate->state & InputAction::kBecameActive))
        return true;
    const DeviceControl* button = gpDevice ? gpDevice->GetMouseButton0() : nullptr;
    return button && (button->state & DeviceControl::kPressed);
}

} // namespace

MngCinematics::MngCinematics()
{
    gpMngCinematics = this;
}

MngCinematics::~MngCinematics()
{
    if (gpMngCinematics == this)
        gpMngCinematics = nullptr;
}

bool MngCinematics::Init(EngineInstance*)
{
    enabled = true;
    return true;
}

void MngCinematics::Stop()
{
    enabled = false;
    for (EntityCinematic* cinematic : slots)
        if (cinematic) {
            cinematic->SetSoundMuted(false);
            cinematic->StopAndFinish();
        }
}

void MngCinematics::Add(EntityCinematic* cinematic)
{
    for (EntityCinematic*& slot : slots)
        if (!slot) {
            slot = cinematic;
            if (!cinematic->IsCameraLess()) {
                ++mainCount;
                current = cinematic;
            }
            return;
        }
}

void MngCinematics::Remove(EntityCinematic* cinematic)
{
    for (EntityCinematic*& slot : slots)
        if (slot && slot == cinematic) {
            if (!cinematic->IsCameraLess()) {
                --mainCount;
                current = nullptr;
            }
            slot = nullptr;
            if (cinematic->listener)
                cinematic->listener->OnCinematicEvent(CinematicPlayer::kEventRemoved, cinematic);
            return;
        }
}

void MngCinematics::Forget(const EntityCinematic* cinematic)
{
    for (EntityCinematic*& slot : slots)
        if (slot && slot == cinematic) {
            if (!cinematic->IsCameraLess()) {
                --mainCount;
                if (current == cinematic)
                    current = nullptr;
            }
            slot = nullptr;
        }
}

EntityCinematic* MngCinematics::FindPlaying() const
{
    for (EntityCinematic* cinematic : slots)
        if (cinematic && cinematic->HasPlayingBit() && !cinematic->IsCameraLess())
            return cinematic;
    return nullptr;
}

void MngCinematics::StopCurrent()
{
    for (EntityCinematic* cinematic : slots)
        if (cinematic && (cinematic->IsStarting() || cinematic->HasPlayingBit()) && !cinematic->IsCameraLess()) {
            if (current)
                current->StopAndFinish();
            return;
        }
}

bool MngCinematics::IsActive(int32_t filter, bool needsSound, bool includeStarting) const
{
    for (EntityCinematic* cinematic : slots) {
        if (!cinematic || !(cinematic->HasPlayingBit() || (includeStarting && cinematic->IsStarting())))
            continue;
        if ((filter == kFilterCameraLess && !cinematic->IsCameraLess()) ||
            (filter == kFilterMain && cinematic->IsCameraLess()))
            continue;
        return !needsSound || cinematic->hasMusic || cinematic->voiceCount > 0;
    }
    return false;
}

void MngCinematics::ConsumeSkipEdges()
{
    PlayerInputConfig* config = GetPlayerInputConfig(0);
    if (!config)
        return;
    ConsumeActionEdge(config->FindAction("MENU_PAUSE"));
    ConsumeActionEdge(config->FindAction("MENU_VALIDATE"));
}

void MngCinematics::UpdateSkip()
{
    EntityCinematic* c = current;
    if (!c || !c->HasPlayingBit() || c->loop || (gpGameMode && gpGameMode->IsPaused()))
        return;
    PlayerInputConfig* config = GetPlayerInputConfig(0);
    if (!config)
        return;
    const bool popupBusy = gpFlashPopup && gpFlashPopup->IsWaitingShown();
    if (SkipPressed(*config) && !popupBusy && c->IsSkippable()) {
        // Inside the end margin the near-end event has been sent already.
        if (c->currentTime < c->duration - c->fadeLead * 0.001f && c->listener)
            c->listener->OnCinematicEvent(CinematicPlayer::kEventSkipRequested, c);
        c->skipped = true;
        // The stop finishes at the cinematic's next update.
        if (c->stopOnSkip)
            c->Stop(false);
    }
    ConsumeActionEdge(config->FindAction("MENU_PAUSE"));
    ConsumeActionEdge(config->FindAction("MENU_VALIDATE"));
}

void MngCinematics::UpdateCinematics(float time, float delta)
{
    UpdateSkip();
    for (EntityCinematic* cinematic : slots)
        if (cinematic)
            cinematic->Update(nullptr, delta, time);
}

void MngCinematics::OnOriginShift(const Vec4* delta, const Vec4*, const Vec4*)
{
    for (EntityCinematic* cinematic : slots)
        if (cinematic && cinematic->rootPlaced) {
            cinematic->rootTranslation[0] -= delta->x;
            cinematic->rootTranslation[1] -= delta->y;
            cinematic->rootTranslation[2] -= delta->z;
            CinResCollection& collection = cinematic->GetCollection();
            if (collection.HasRootTransform()) {
                float* root = collection.RootTransform();
                root[12] -= delta->x;
                root[13] -= delta->y;
                root[14] -= delta->z;
            }
        }
}

// ---------------------------------------------------------------------------------------

GSCinematics::GSCinematics()
{
    gpCinematics = this;
}

GSCinematics::~GSCinematics()
{
    if (gpAudio && installed)
        gpAudio->SetCinematicQuery(nullptr);
    if (gpCinematics == this)
        gpCinematics = nullptr;
}

bool GSCinematics::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    installed = true;
    for (SoundSlot& slot : sounds)
        slot = SoundSlot{};
    if (gpAudio) {
        // A game folder without the two client configurations plays cinematics silently.
        if (gpAudio->FindClientConfig("ClientCinematicMusic"))
            musicClient = gpAudio->AcquireClient("ClientCinematicMusic");
        if (gpAudio->FindClientConfig("ClientCinematicVoice"))
            voiceClient = gpAudio->AcquireClient("ClientCinematicVoice");
        gpAudio->SetCinematicQuery([this] { return IsCinematicActive(MngCinematics::kFilterMain, false, false); });
    }
    if (!musicClient)
        LOG_WARN("No 'ClientCinematicMusic' audio client, cinematic music will stay silent\n");
    return true;
}

void GSCinematics::Update(float time, float delta)
{
    if (gpMngCinematics)
        gpMngCinematics->UpdateCinematics(time, delta);
}

void GSCinematics::Release()
{
    if (gpAudio && installed)
        gpAudio->SetCinematicQuery(nullptr);
    musicClient = nullptr;
    voiceClient = nullptr;
    installed = false;
}

AudioClientConfig* GSCinematics::GetMusicClientConfig() const
{
    if (!musicClient || !gpAudio || !musicClient->GetConfig())
        return nullptr;
    return gpAudio->FindClientConfig(musicClient->GetConfig()->name);
}

bool GSCinematics::IsCinematicActive(int32_t filter, bool needsSound, bool includeStarting) const
{
    return gpMngCinematics && gpMngCinematics->IsActive(filter, needsSound, includeStarting);
}
