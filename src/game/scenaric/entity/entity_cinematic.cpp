#include "game/scenaric/entity/entity_cinematic.h"

#include "core/logger.h"
#include "game/cinematic/cinematic_music_emitter.h"
#include "game/cinematic/cinematic_player.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/scenaric/scenaric_managers.h"

namespace {

void TellListener(EntityCinematic* cinematic, int32_t event)
{
    if (cinematic->listener)
        cinematic->listener->OnCinematicEvent(event, cinematic);
}

} // namespace

EntityCinematic::EntityCinematic() = default;

EntityCinematic::~EntityCinematic()
{
    // The scene's avatar keys held by this cinematic go with it.
    if (gpMngLifeSet)
        gpMngLifeSet->ForgetCinematic(this);
}

void EntityCinematic::SetMusicSounds(CinematicMusicSound* left, CinematicMusicSound* right)
{
    musicLeft_ = left;
    musicRight_ = right;
}

void EntityCinematic::SetSoundPaused(bool paused)
{
    paused_ = paused;
    if (music_)
        music_->SetPaused(paused, 0.0f);
}

void EntityCinematic::SetBlock(const void* block, size_t size, const BankData* bank)
{
    block_ = block;
    blockSize_ = size;
    bank_ = bank;
}

bool EntityCinematic::Play(float startTime)
{
    if (!gpMngCinematics || !gpMngCinematics->IsEnabled() || !block_) {
        Stop(false);
        return false;
    }
    if (!IsCameraLess())
        MngCinematics::ConsumeSkipEdges();
    flags = uint8_t((flags | kFlagStarting) & ~kFlagFinished);
    skipped = false;
    TellListener(this, CinematicPlayer::kEventPlayRequested);
    if (!Start(startTime))
        return false;
    gpMngCinematics->Add(this);
    return true;
}

bool EntityCinematic::Start(float startTime)
{
    collection.SetOwner(this);
    if (musicLeft_ && musicRight_) {
        music_ = std::make_unique<CinematicMusicEmitter>(musicLeft_, musicRight_);
        music_->PrepareSounds();
    }
    hasMusic = music_ != nullptr;
    collection.SetMusicEmitter(music_.get());
    bindingTable_.assign(CinResCollection::BindingTableSlots(block_, blockSize_), 0);
    if (!collection.Bind(block_, blockSize_, bindingTable_.data(), bindingTable_.size(), bank_)) {
        LOG_WARN("Cinematic '%s' does not bind; playback aborted\n", GetName());
        Stop(false);
        return false;
    }
    TellListener(this, CinematicPlayer::kEventReady);
    length = collection.GetDuration();
    currentTime = startTime;
    instantiated = true;
    flags = uint8_t((flags & ~(kFlagStarting | kFlagStopRequested)) | kFlagPlayingBit);
    // Traces of the timeline are for the first cinematic that plays.
    gCinematicTracesQuiet = true;
    collection.Evaluate(currentTime, 0.0f);
    collection.ApplyPendingCamera();
    TellListener(this, CinematicPlayer::kEventStarted);
    return true;
}

void EntityCinematic::UpdateCinematic(float, float delta)
{
    if (!HasPlayingBit())
        return;
    if (flags & kFlagStopRequested) {
        Stop(false);
        return;
    }
    if (paused_)
        return;
    currentTime += delta * speed;
    if (currentTime >= length - endMarginMs * 0.001f)
        TellListener(this, CinematicPlayer::kEventSkipRequested);
    if (currentTime > length) {
        if (loop && length > 0.0f) {
            while (currentTime > length)
                currentTime -= length;
        } else {
            TellListener(this, CinematicPlayer::kEventEndReached);
            collection.Evaluate(length, delta);
            collection.ApplyPendingCamera();
            Stop(false);
            return;
        }
    }
    collection.Evaluate(currentTime, delta);
    collection.ApplyPendingCamera();
}

void EntityCinematic::Stop(bool)
{
    if (!(flags & (kFlagStarting | kFlagPlayingBit)))
        return;
    TellListener(this, CinematicPlayer::kEventStopRequested);
    flags = uint8_t((flags & ~(kFlagStarting | kFlagStopRequested | kFlagPlayingBit)) | kFlagFinished);
    instantiated = false;
    collection.Reset();
    collection.SetMusicEmitter(nullptr);
    music_.reset();
    hasMusic = false;
    TellListener(this, CinematicPlayer::kEventStopped);
    if (gpMngCinematics)
        gpMngCinematics->Remove(this);
}
