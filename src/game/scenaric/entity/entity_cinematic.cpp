#include "game/scenaric/entity/entity_cinematic.h"

#include "audio/audio_settings.h"
#include "audio/gs_audio.h"
#include "audio/radio/gs_radio.h"
#include "audio/vehicle/gs_vehicle_sound.h"
#include "config/gs_config.h"
#include "core/logger.h"
#include "core/record_cursor.h"
#include "core/unaligned.h"
#include "filesystem/bank.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/cinematic/cinematic_music_emitter.h"
#include "game/cinematic/cinematic_player.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/gm_base.h"
#include "game/gm_scene.h"
#include "game/gm_world.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/vehicle/gs_car_display.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/spots.h"
#include "physics/gs_physicsfx.h"
#include "render/particles/gs_particles.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/gs_camera.h"
#include "render/mng_font_players.h"
#include "render/mng_shadow.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/mng_sector_name.h"
#include "world/mng_world.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

void TellListener(EntityCinematic* cinematic, int32_t event)
{
    if (cinematic->listener)
        cinematic->listener->OnCinematicEvent(event, cinematic);
}

// The game modes whose HUD layer of movies an exclusive cinematic hides: free ride, mission
// and try-out drive.
bool CinematicHidesHudLayer(int32_t modeId)
{
    return modeId == 1 || modeId == 5 || modeId == 9;
}

// The scene mode's actors, where copy-mode actors live; null without a scene mode.
MngActor* CinematicSceneActors()
{
    return gpGameModeScene ? &gpGameModeScene->GetActors() : nullptr;
}

// Fans ("Ventilo...") turn as authored in the bank: the cinematic never copies them.
bool CinematicActorIsFan(const char* name)
{
    static constexpr char kFan[] = "ventilo";
    for (size_t i = 0; i + 1 < sizeof kFan; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != kFan[i])
            return false;
    return true;
}

void ShowHudLayer(bool show)
{
    // Bit 1 of the hidden word of every movie of level 1.
    if (gpFlash)
        gpFlash->SetLevelFlag(1, GSFlash::kHidden, 1u << 1, show);
}

void SetLetterbox(bool on)
{
    FlashPlayer* general = gpFlash ? gpFlash->GetLoadedMovie("GENERAL") : nullptr;
    if (general && general->HasSprite("/black_stripes"))
        general->GotoLabel(on ? "on" : "off", "/black_stripes", true);
}

Entity* CinematicResolvedEntity(const uint8_t* slot)
{
    return slot ? ResolvedReference<Entity>(slot) : nullptr;
}

} // namespace

EntityCinematic::EntityCinematic() = default;

void EntityCinematic::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    const uint32_t version = ScenaricFormatVersion();
    recordFlags32 = cursor.ReadU32();
    endMode = version >= 13 ? cursor.ReadU32() : kEndJump;
    entityReferenceA = ReadRecordReference(cursor);
    entityReferenceB = ReadRecordReference(cursor);
    if (version >= 9) {
        nearClip = cursor.ReadF32();
        farClip = cursor.ReadF32();
    }
    if (version >= 19) {
        musicLeftSlot = ReadRecordReference(cursor);
        musicRightSlot = ReadRecordReference(cursor);
        listenerSlot = ReadRecordReference(cursor);
        streamAnchorSlot = ReadRecordReference(cursor);
    } else if (version >= 9) {
        // Two legacy references, each only when the word before it says so.
        for (uint8_t*& legacy : legacyReferences)
            legacy = cursor.ReadU32() != 0 ? ReadRecordReference(cursor) : nullptr;
        if (version >= 12)
            listenerSlot = ReadRecordReference(cursor);
        if (version >= 10)
            streamAnchorSlot = ReadRecordReference(cursor);
    }
    dataReferences = ReadRecordReferenceList(cursor);
    keyCount = 0;
    for (const uint8_t*& list : keyLists)
        list = nullptr;
    if (version >= 32) {
        keyCount = cursor.ReadU32();
        if (cursor.Failed() || !cursor.Fits(uint64_t(keyCount) * 8)) {
            cursor.Fail();
            return;
        }
        if (keyCount > 0)
            keyLists[0] = cursor.Current();
        cursor.Skip(uint64_t(keyCount) * 8);
        const uint32_t named = cursor.ReadU32();
        for (uint32_t i = 0; i < named && !cursor.Failed(); ++i) {
            const char* listName = ReadRecordString(cursor);
            cursor.ReadU32();
            const uint8_t* keys = cursor.Current();
            if (!cursor.Skip(uint64_t(keyCount) * 8) || !listName)
                break;
            if (keyCount == 0)
                continue;
            if (std::strcmp(listName, "w") == 0)
                keyLists[1] = keys;
            else if (std::strcmp(listName, "whh") == 0)
                keyLists[2] = keys;
        }
    }
    dataName = name;
}

bool EntityCinematic::LocateCinematicData(const BankData& bank, const char* name, BankEntry& out)
{
    if (!name)
        return false;
    std::string wanted = name;
    // The prefix test comes before the upper-casing: a lower-case "c_" stays.
    if (wanted.size() > 2 && wanted[0] == 'C' && wanted[1] == '_')
        wanted.erase(0, 2);
    for (char& c : wanted)
        c = char(std::toupper(uint8_t(c)));
    const uint32_t count = bank.GetEntryCount();
    for (uint32_t i = 0; i < count; ++i) {
        BankEntry entry;
        if (bank.GetEntry(int32_t(i), entry) != BankData::kOk || !entry.data || entry.usableSize < 4 ||
            std::memcmp(entry.data, "CIN!", 4) != 0)
            continue;
        std::string base = entry.name;
        const size_t slash = base.find_last_of("\\/");
        if (slash != std::string::npos)
            base.erase(0, slash + 1);
        const size_t dot = base.find('.');
        if (dot != std::string::npos)
            base.erase(dot);
        for (char& c : base)
            c = char(std::toupper(uint8_t(c)));
        if (base.size() >= wanted.size() && base.compare(base.size() - wanted.size(), wanted.size(), wanted) == 0) {
            out = entry;
            return true;
        }
    }
    return false;
}

EntityCinematic::~EntityCinematic()
{
    // The scene's avatar keys held by this cinematic go with it, and so does its slot in the
    // manager (without events: its listener may be gone already).
    if (gpMngLifeSet)
        gpMngLifeSet->ForgetCinematic(this);
    if (gpMngCinematics)
        gpMngCinematics->Forget(this);
    if (inCinematicMode_)
        LeaveCinematicMode();
}

void EntityCinematic::Instantiate()
{
    Entity::Instantiate();
    if (!ownBlock_) {
        block_ = nullptr;
        blockSize_ = 0;
        bank_ = nullptr;
    }
    bindingTable_.clear();
    loop = (recordFlags32 & kRecordLoop) != 0;
    if (!ownBlock_ && scenarioBank && !dataName.empty()) {
        uint32_t size = 0;
        const uint8_t* data = nullptr;
        if (dataReferences && ReferenceListCount(dataReferences) > 0)
            if (const uint64_t key = LoadReferenceSlot(ReferenceListSlot(dataReferences, 0)))
                data = scenarioBank->FindCinematicData(key, &size);
        BankEntry entry;
        if (!data && LocateCinematicData(scenarioBank->view, dataName.c_str(), entry)) {
            data = entry.data;
            size = entry.usableSize;
        }
        block_ = data;
        blockSize_ = data ? size : 0;
        bank_ = &scenarioBank->view;
    }
    if (block_)
        bindingTable_.assign(CinResCollection::BindingTableSlots(block_, blockSize_, bank_), 0);
    // An anchor entity holds the world's streaming at its place while the cinematic plays.
    Entity* anchor = CinematicResolvedEntity(streamAnchorSlot);
    const bool anchored = anchor && anchor->record;
    if (anchored && gpWorld) {
        const EntityRecordHeader* header = anchor->RecordHeader();
        const Vec4 position{header->position[0], header->position[1], header->position[2], 1.0f};
        gpWorld->SetStreamPosition(&position);
    }
    collection.SetStreamAnchored(anchored);
    prepared = false;
    applyMix = true;
    restoreModeMix = true;
}

void EntityCinematic::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    Entity::ResolveReferences(bank, count);
    scenarioBank = bank;
    ResolveEntityReferenceIn(entityReferenceA, bank);
    ResolveEntityReferenceIn(streamAnchorSlot, bank);
    ResolveEntityReferenceIn(listenerSlot, bank);
    if (musicLeftSlot && musicRightSlot && LoadReferenceSlot(musicLeftSlot) && LoadReferenceSlot(musicRightSlot)) {
        ResolveEntityReferenceIn(musicLeftSlot, bank);
        ResolveEntityReferenceIn(musicRightSlot, bank);
        auto* left = dynamic_cast<CinematicMusicSound*>(CinematicResolvedEntity(musicLeftSlot));
        auto* right = dynamic_cast<CinematicMusicSound*>(CinematicResolvedEntity(musicRightSlot));
        SetMusicSounds(left, right);
        LOG_DEBUG("Cinematic '%s' owns a music emitter (%s)\n", GetName(),
                  left && right ? "both sound emitters resolved" : "unresolved sound emitters");
    }
    ResolveSecondaryEntityReferenceIn(entityReferenceB, bank);
    stopOnSkip = true;
}

void EntityCinematic::Deactivate()
{
    if (flags & (kFlagStarting | kFlagPlayingBit))
        Stop(true);
    ReleaseMusicEmitter();
    collection.Reset();
    bindingTable_.clear();
    block_ = nullptr;
    blockSize_ = 0;
    bank_ = nullptr;
    ownBlock_ = false;
    prepared = false;
    Entity::Deactivate();
}

void EntityCinematic::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    auto* c = dynamic_cast<EntityCinematic*>(&copy);
    if (!c)
        return;
    c->recordFlags32 = recordFlags32;
    c->endMode = endMode;
    c->entityReferenceA = entityReferenceA;
    c->entityReferenceB = entityReferenceB;
    c->nearClip = nearClip;
    c->farClip = farClip;
    c->musicLeftSlot = musicLeftSlot;
    c->musicRightSlot = musicRightSlot;
    c->listenerSlot = listenerSlot;
    c->streamAnchorSlot = streamAnchorSlot;
    c->legacyReferences[0] = legacyReferences[0];
    c->legacyReferences[1] = legacyReferences[1];
    c->dataReferences = dataReferences;
    c->keyCount = keyCount;
    std::copy(std::begin(keyLists), std::end(keyLists), std::begin(c->keyLists));
    c->flags = flags;
    c->startValue = startValue;
    c->currentTime = currentTime;
    c->duration = duration;
    c->scenarioBank = scenarioBank;
    c->listener = listener;
    c->spot_ = spot_;
    c->dataName = dataName;
    c->loop = loop;
    c->stopAtEnd = stopAtEnd;
    c->skipped = skipped;
    c->stopOnSkip = stopOnSkip;
    c->speed = speed;
    // A block the caller handed over goes with the copy; a bank's is found again.
    if (ownBlock_)
        c->SetBlock(block_, blockSize_, bank_);
    c->bindingTable_.clear();
}

void EntityCinematic::SetMusicSounds(CinematicMusicSound* left, CinematicMusicSound* right)
{
    ReleaseMusicEmitter();
    music_ = std::make_unique<CinematicMusicEmitter>(left, right);
    collection.SetMusicEmitter(music_.get());
}

void EntityCinematic::ReleaseMusicEmitter()
{
    if (music_) {
        music_->Stop(0.0f);
        music_->DetachSounds();
        music_.reset();
    }
    collection.SetMusicEmitter(nullptr);
    hasMusic = false;
}

void EntityCinematic::SetSoundMuted(bool muted)
{
    if (muted == soundMuted_)
        return;
    soundMuted_ = muted;
    if (music_)
        music_->SetPaused(muted, 0.0f);
}

void EntityCinematic::ResumeMusic()
{
    if (gpCinematics && gpCinematics->IsInstalled() && music_)
        music_->PrepareSounds();
}

void EntityCinematic::StartMusic()
{
    if (!music_)
        return;
    music_->PrepareSounds();
    music_->Play(false, 0.0f);
}

void EntityCinematic::SetBlock(const void* block, size_t size, const BankData* bank)
{
    block_ = block;
    blockSize_ = size;
    bank_ = bank;
    ownBlock_ = block != nullptr;
    bindingTable_.clear();
    if (block_)
        bindingTable_.assign(CinResCollection::BindingTableSlots(block_, blockSize_, bank_), 0);
    prepared = false;
}

bool EntityCinematic::AreResourcesReady() const
{
    return prepared || (block_ && !bindingTable_.empty() && (scenarioBank || ownBlock_));
}

bool EntityCinematic::IsReadyToPlay() const
{
    if (music_ && music_->IsEitherSoundLoading())
        return false;
    return collection.AreActorsReady();
}

int32_t EntityCinematic::FindResourceKeyIndex(uint64_t key) const
{
    if (!scenarioBank || scenarioBank->version < 32 || keyCount == 0 || !keyLists[0])
        return -1;
    for (uint32_t i = 0; i < keyCount; ++i)
        if (LoadUnaligned<uint64_t>(keyLists[0] + size_t(i) * 8) == key)
            return int32_t(i);
    return -1;
}

const AnimSet* EntityCinematic::FindClipSlot(uint32_t variant, int32_t index) const
{
    if (!scenarioBank || index < 0 || uint32_t(index) >= keyCount)
        return nullptr;
    const uint8_t* list = variant < kKeyLists && keyLists[variant] ? keyLists[variant] : keyLists[0];
    if (!list)
        return nullptr;
    return scenarioBank->FindAnimSet(LoadUnaligned<uint64_t>(list + size_t(index) * 8));
}

void EntityCinematic::ResolveResourceList()
{
    resolved_.assign(size_t(kKeyLists) * keyCount, nullptr);
    if (!scenarioBank)
        return;
    for (uint32_t list = 0; list < kKeyLists; ++list)
        if (keyLists[list])
            for (uint32_t i = 0; i < keyCount; ++i)
                resolved_[size_t(list) * keyCount + i] =
                    scenarioBank->scenery.FindByKey(LoadUnaligned<uint64_t>(keyLists[list] + size_t(i) * 8));
}

bool EntityCinematic::Play(bool startNow)
{
    if (!gpMngCinematics || !gpMngCinematics->IsEnabled() || (scenarioBank && !scenarioBank->IsReady())) {
        Stop(true);
        return false;
    }
    if (flags & (kFlagStarting | kFlagPlayingBit))
        return true;
    if (!IsCameraLess()) {
        // The effects of the current set start over from their first state.
        if (gpConfig)
            for (GSConfig::EffectEntry& effect : gpConfig->currentEffectSet.entries)
                effect.flags = uint8_t((effect.flags & ~0x1Eu) | ((effect.flags & 1u) << 1));
        // The press that started the cinematic does not skip it.
        MngCinematics::ConsumeSkipEdges();
    }
    if (gpGameModeScene)
        fadeLead = gpGameModeScene->cinematicFadeTimeMs;
    if (gpGameMode)
        modeIdAtPlay = uint32_t(gpGameMode->GetModeId());
    flags = uint8_t((flags | kFlagStarting) & ~kFlagFinished);
    skipped = false;
    TellListener(this, CinematicPlayer::kEventPlayRequested);
    if (startNow && !TryStart())
        return false;
    gpMngCinematics->Add(this);
    return true;
}

bool EntityCinematic::TryStart()
{
    if (resolved_.empty())
        ResolveResourceList();
    if (!block_ || bindingTable_.empty() || (!scenarioBank && !ownBlock_)) {
        LOG_WARN("Cinematic '%s': no playable data (cin=%p size=%u buffer=%zu bank=%p); playback aborted\n", GetName(),
                 block_, uint32_t(blockSize_), bindingTable_.size(), static_cast<const void*>(scenarioBank));
        Stop(true);
        return false;
    }
    if (!prepared) {
        collection.SetOwner(this);
        collection.SetMusicEmitter(music_.get());
        if (!collection.Bind(block_, blockSize_, bindingTable_.data(), bindingTable_.size(), bank_)) {
            LOG_WARN("Cinematic '%s' does not bind; playback aborted\n", GetName());
            Stop(true);
            return false;
        }
        if (music_)
            music_->PrepareSounds();
        prepared = true;
    }
    // The start waits for both music channels to load; the update tries again.
    if (music_ && music_->IsEitherSoundLoading())
        return true;
    if (!collection.IsBound())
        return false;
    // Traces of the timeline are for the first cinematic that plays.
    gCinematicTracesQuiet = true;
    SpawnActorCopies();
    TellListener(this, CinematicPlayer::kEventReady);
    if (!IsCameraLess()) {
        if (collection.GetCamera() && !keepCamera && gpCamera)
            gpCamera->SetActiveCamera(collection.GetCamera());
        EnterCinematicMode();
    }
    // The audio listener stands at the listener entity instead of the camera.
    listenerEntity_ = CinematicResolvedEntity(listenerSlot);
    if (listenerEntity_)
        collection.SetListenerEntity(listenerEntity_);
    flags = uint8_t((flags & ~(kFlagStarting | kFlagStopRequested)) | kFlagPlayingBit);
    duration = collection.GetDuration();
    // The start value is a fraction of the duration: the clock starts where the pose does.
    currentTime = startValue * duration;
    endHeld_ = false;
    hasMusic = music_ != nullptr;
    collection.Evaluate(currentTime, 0.0f);
    collection.ApplyPendingCamera();
    musicHeld_ = paused || soundMuted_;
    if (music_ && musicHeld_)
        music_->SetPaused(true, 0.0f);
    LOG_DEBUG("Cinematic '%s' plays (%.1f s, %s)\n", GetName(), double(duration),
              IsCameraLess() ? "background" : "exclusive");
    TellListener(this, CinematicPlayer::kEventStarted);
    return true;
}

void EntityCinematic::Update(void* context, float dt, double time)
{
    Entity::Update(context, dt, time);
    if (HasPlayingBit() && !(flags & kFlagStopRequested) && !endHeld_) {
        const bool hold = paused || soundMuted_;
        if (music_ && hold != musicHeld_)
            music_->SetPaused(hold, 0.0f);
        musicHeld_ = hold;
        const float t = currentTime + dt * speed;
        if (t > 0.0f && !hold)
            currentTime = t;
        if (currentTime <= duration) {
            collection.Evaluate(currentTime, dt);
            collection.ApplyPendingCamera();
        }
        if (currentTime >= duration - fadeLead * 0.001f)
            TellListener(this, CinematicPlayer::kEventSkipRequested);
        if (currentTime > duration) {
            if (!loop && !stopAtEnd) {
                currentTime = duration;
                collection.Evaluate(currentTime, 0.0f);
                collection.ApplyPendingCamera();
                endHeld_ = true;
                TellListener(this, CinematicPlayer::kEventEndReached);
                return;
            }
            if (!loop) {
                TellListener(this, CinematicPlayer::kEventEndReached);
                Stop(true);
                return;
            }
            resolved_.clear();
            currentTime = 0.0f;
        }
    }
    if (HasPlayingBit() && (flags & kFlagStopRequested))
        FinishStop();
    else if (IsStarting() && !HasPlayingBit())
        TryStart();
}

void EntityCinematic::Stop(bool finishNow)
{
    if (HasPlayingBit()) {
        flags |= kFlagStopRequested;
        TellListener(this, CinematicPlayer::kEventStopRequested);
        if (finishNow)
            FinishStop();
        return;
    }
    if (IsStarting()) {
        flags &= uint8_t(~kFlagStarting);
        TellListener(this, CinematicPlayer::kEventStopRequested);
        TellListener(this, CinematicPlayer::kEventStopped);
        // A request that never started leaves the manager too, or its slot stays taken.
        if (gpMngCinematics)
            gpMngCinematics->Remove(this);
    }
    if (collection.GetActorCount() > 0) {
        collection.Reset();
        prepared = false;
    }
}

void EntityCinematic::FinishStop()
{
    const bool wasPlaying = HasPlayingBit();
    if (wasPlaying && (flags & kFlagStopRequested)) {
        if (endMode == kEndRewind)
            collection.Evaluate(0.0f, 0.0f);
        else if (endMode == kEndJump)
            collection.Evaluate(duration, 0.0f);
        collection.ApplyPendingCamera();
    }
    collection.RestorePlayerCar();
    if (inCinematicMode_)
        LeaveCinematicMode();
    collection.SetListenerEntity(nullptr);
    listenerEntity_ = nullptr;
    ReleaseMusicEmitter();
    ReleaseActorSlots();
    resolved_.clear();
    if (skipped)
        collection.StopVoices();
    // The other actors go back (cars, avatars, borrowed entities) and the block is bound
    // again at the next start.
    collection.Reset();
    prepared = false;
    flags = uint8_t((flags & ~(kFlagStarting | kFlagStopRequested | kFlagPlayingBit)) | kFlagFinished);
    currentTime = 0.0f;
    LOG_DEBUG("Cinematic '%s' stopped%s\n", GetName(), skipped ? " (skipped)" : "");
    TellListener(this, CinematicPlayer::kEventStopped);
    if (gpMngCinematics)
        gpMngCinematics->Remove(this);
}

void EntityCinematic::SpawnActorCopies()
{
    MngActor* actors = CinematicSceneActors();
    if (!actors || !collection.IsCopyMode())
        return;
    for (int32_t i = 0; i < collection.GetActorCount(); ++i) {
        CinActorSlot& slot = collection.GetActor(i);
        auto* templateEntity = dynamic_cast<Entity*>(slot.entity);
        if (slot.kind != CinActorSlot::kKindEntity || slot.spawned || !templateEntity ||
            templateEntity->templateEntity || templateEntity->IsAvatarType() || CinematicActorIsFan(slot.name))
            continue;
        // A copy that cannot be made leaves the slot empty: the timeline then moves nothing
        // rather than the bank's template.
        Entity* copy = actors->SpawnEntity(templateEntity);
        slot.entity = copy;
        slot.spawned = copy != nullptr;
    }
}

void EntityCinematic::ReleaseActorSlots()
{
    // Without the scene mode its actor manager went too, and the copies with it.
    MngActor* actors = CinematicSceneActors();
    const bool copyMode = collection.IsCopyMode();
    for (int32_t i = 0; i < collection.GetActorCount(); ++i) {
        CinActorSlot& slot = collection.GetActor(i);
        if (slot.spawned) {
            if (actors)
                MngActor::DestroyEntity(actors, dynamic_cast<Entity*>(slot.entity));
            slot.entity = nullptr;
            slot.spawned = false;
            continue;
        }
        auto* entity = slot.kind == CinActorSlot::kKindEntity ? dynamic_cast<Entity*>(slot.entity) : nullptr;
        if (!actors || !entity)
            continue;
        // A borrowed entity is seen as it was before the timeline moved it, and no cinematic
        // drives it any more.
        if (entity->HasBegunCinematic())
            entity->SetVisible((entity->cinematicFlags & 1u) != 0);
        entity->SetCinematicBegun(false);
        if (auto* avatar = dynamic_cast<EntityAvatar*>(entity))
            ReleaseAvatarSlot(slot, *avatar, copyMode, actors);
    }
}

void EntityCinematic::ReleaseAvatarSlot(CinActorSlot& slot, EntityAvatar& avatar, bool copyMode, MngActor* actors)
{
    // The placed cinematic that holds the avatar's key owns it.
    EntityCinematic* holder = gpMngLifeSet && slot.key ? gpMngLifeSet->FindCinematicByKey(slot.key) : nullptr;
    ScenaricAvatarBank* avatars = gpScenaric ? gpScenaric->avatarBank : nullptr;
    const uint32_t bankReferences = avatars ? avatars->GetReferenceCount(&avatar) : 0;
    bool destroyed = false;
    if (!copyMode) {
        avatar.OnCinematicEnd(bankReferences > uint32_t(std::max(slot.avatarRefCount, 0)), holder);
    } else if (holder) {
        avatar.OnCinematicStop();
    } else if (!slot.ownsAvatar && bankReferences == 0 && avatar.templateEntity &&
               std::find(actors->Entities().begin(), actors->Entities().end(), &avatar) != actors->Entities().end()) {
        // A copy of the scene's own that nobody holds goes. One the avatar bank lent goes
        // back to the bank below (its last reference deletes it), never twice.
        MngActor::DestroyEntity(actors, &avatar);
        destroyed = true;
    }
    // The reference this playback took goes back to the avatar bank.
    if (!destroyed && slot.ownsAvatar && avatars && avatar.GetCinematicState() == 1)
        avatars->ReleaseAvatar(&avatar);
    // The slot is emptied here, so that what the avatar kept (a driver still held by another
    // cinematic stays driven) outlives the collection's reset.
    slot.ownsAvatar = false;
    slot.entity = nullptr;
}

void EntityCinematic::Restart()
{
    resolved_.clear();
    paused = false;
    if (HasPlayingBit())
        currentTime = 0.0f;
    Play(true);
}

void EntityCinematic::SetTime(float t)
{
    currentTime = std::max(t, 0.0f);
    if (duration > 0.0f)
        currentTime = std::min(currentTime, duration);
    collection.Evaluate(currentTime, 0.0f);
}

// ---------------------------------------------------------------------------------------
// Placements

bool EntityCinematic::GetSpotMatrix(const uint8_t* spot, Matrix44& out)
{
    out = Matrix44{};
    if (!spot || !gpScenaric)
        return false;
    // The world table's record of the key holds the position, the resident sector's
    // placement of it the orientation.
    const uint64_t key = SpotData::Key(spot);
    const SpotTables& tables = gpScenaric->GetSpotTables();
    const uint8_t* record = tables.world.Find(key);
    if (!record)
        return false;
    SectorSpot::MakeRotation(out, tables.sectors.Find(key));
    const Vec4 origin = gpWorldStreaming ? WorldOrigin() : Vec4{};
    out.row[3] = {SpotData::X(record) - origin.x, SpotData::Y(record) - origin.y, SpotData::Z(record) - origin.z, 1.0f};
    return true;
}

void EntityCinematic::SetRootPlacement(const Matrix44& placement)
{
    collection.SetRootTransform(placement.Data());
    rootPlaced = true;
    rootTranslation[0] = placement.row[3].x;
    rootTranslation[1] = placement.row[3].y;
    rootTranslation[2] = placement.row[3].z;
}

void EntityCinematic::PlayAtSpot(const uint8_t* spot, float heightOffset)
{
    Matrix44 placement;
    GetSpotMatrix(spot, placement);
    placement.row[3].y += heightOffset;
    spot_ = spot;
    SetRootPlacement(placement);
    Play(true);
}

bool EntityCinematic::PlayAtPlacement(const uint8_t* spot, const Matrix44& placement)
{
    spot_ = spot;
    SetRootPlacement(placement);
    Play(true);
    return true;
}

bool EntityCinematic::PlaceAtInterior(const uint8_t* spot, const Matrix44& interiorPlacement)
{
    Matrix44 placement = interiorPlacement;
    const Vec4 origin = gpWorldStreaming ? WorldOrigin() : Vec4{};
    placement.row[3] = {placement.row[3].x - origin.x, placement.row[3].y - origin.y, placement.row[3].z - origin.z,
                        1.0f};
    return PlayAtPlacement(spot, placement);
}

void EntityCinematic::SetPlacementPosition(const Vec4& position)
{
    Matrix44 placement;
    placement.row[3] = {position.x, position.y, position.z, 1.0f};
    SetRootPlacement(placement);
}

// ---------------------------------------------------------------------------------------
// Cinematic mode

void EntityCinematic::EnterCinematicMode()
{
    inCinematicMode_ = true;
    if (!loop) {
        if (applyMix && gpAudio) {
            uint32_t mask = gpAudio->GetClientMask("MixCinematicDefault");
            if (!(recordFlags32 & kRecordMuteAmbiance))
                mask |= gpAudio->GetClientMask("MixAmbiance");
            if (!music_)
                mask |= gpAudio->GetClientMask("ClientMenuMusic");
            gpAudio->SetClientMuteMask(mask);
        }
        if (recordFlags32 & kRecordMuteVehicles) {
            savedVehicleCategories_ = gpVehicleSound ? gpVehicleSound->GetMutedCategories() : 0;
            SetVehicleSoundMutedCategories(kMutedVehicleCategories);
        }
        if ((recordFlags32 & kRecordPauseRadio) && gpRadio)
            gpRadio->OnCinematicSilenceBegin();
        if (recordFlags32 & kRecordMusicIgnoresRadio)
            if (AudioClientConfig* music = gpCinematics ? gpCinematics->GetMusicClientConfig() : nullptr) {
                music->radioMuted = false;
                music->muted = false;
            }
        if (AudioMixerConfig* mixer = gpAudio ? gpAudio->FindMixer("MixerCinematic") : nullptr)
            mixer->on = true;
    }
    SetSpotMeshesVisible(false);
    if (!(gpConfig && gpConfig->cinematicLetterboxOff))
        SetLetterbox(true);
    savedSectorName_ = gpMngSectorName && gpMngSectorName->IsEnabled();
    if (gpMngSectorName)
        gpMngSectorName->SetEnabled(false);
    // The labels' own display switch, not the player's setting: a save during the cinematic
    // keeps the player's choice.
    savedPlayerLabel_ = gPlayerLabelState.display[0];
    gPlayerLabelState.display[0] = false;
    savedHudState_ = gpGameModeWorld && gpGameModeWorld->IsHudPinned() ? 1 : 0;
    if (gpGameModeWorld)
        gpGameModeWorld->ShowHud(false);
    drivingControlSaved_ = false;
    if (detachPlayerInput && gpScenaric && gpScenaric->playerVehicle) {
        PhysicsVehicle* vehicle = gpScenaric->playerVehicle;
        const PhysicsLock lock;
        savedDrivingControl_ = vehicle->drivingControl;
        vehicle->drivingControl = nullptr;
        // Not given back when the cinematic ends.
        vehicle->inputs.inputMode = 0;
        drivingControlSaved_ = true;
    }
    savedStreamOverride_ =
        gpMngWorld && gpMngWorld->noCamera != 0 && !(gpScenaric && gpScenaric->localPlayer.streamOverride);
    hasSavedStreamPosition_ = false;
    if (gpMngWorld) {
        gpMngWorld->noCamera = 1;
        if (savedStreamOverride_ && gpWorld && gpWorld->GetStreamPosition()) {
            savedStreamPosition_ = *gpWorld->GetStreamPosition();
            hasSavedStreamPosition_ = true;
        }
    }
    if (CinematicHidesHudLayer(int32_t(modeIdAtPlay)) && gpGameMode && CinematicHidesHudLayer(gpGameMode->GetModeId()))
        ShowHudLayer((recordFlags32 & kRecordKeepHud) != 0);
    collection.ApplyClipPreset({nearClip, farClip});
    if (gpCarDisplay)
        gpCarDisplay->SetCinematicRendering(true);
    // Effects dying out would linger through the first shots: they go at once.
    if (gpParticles)
        gpParticles->KillEmittersInState(ParticleEmitter::kStateStopping);
    if (gpPhysicsFX)
        gpPhysicsFX->StopAll();
}

void EntityCinematic::LeaveCinematicMode()
{
    inCinematicMode_ = false;
    if (drivingControlSaved_ && gpScenaric && gpScenaric->playerVehicle) {
        const PhysicsLock lock;
        gpScenaric->playerVehicle->drivingControl = static_cast<PhysicsDrivingControl*>(savedDrivingControl_);
    }
    drivingControlSaved_ = false;
    savedDrivingControl_ = nullptr;
    SetLetterbox(false);
    if (gpMngWorld) {
        gpMngWorld->noCamera = savedStreamOverride_ ? 1 : 0;
        if (hasSavedStreamPosition_ && gpWorld)
            gpWorld->SetStreamPosition(&savedStreamPosition_);
    }
    hasSavedStreamPosition_ = false;
    // A mode on its way out keeps its layer as it is.
    if (gpGameMode && CinematicHidesHudLayer(gpGameMode->GetModeId()) && !gpGameMode->IsExitRequested())
        ShowHudLayer(true);
    SetSpotMeshesVisible(true);
    if (gpMngSectorName)
        gpMngSectorName->SetEnabled(savedSectorName_);
    if (gpGameModeWorld && savedHudState_)
        gpGameModeWorld->ShowHud(true);
    gPlayerLabelState.display[0] = savedPlayerLabel_;
    if (gpMngShadow)
        gpMngShadow->SetFlag(MngShadow::kFlagFocusOverride, false);
    if (loop)
        return;
    if (AudioMixerConfig* mixer = gpAudio ? gpAudio->FindMixer("MixerCinematic") : nullptr)
        mixer->on = false;
    if (recordFlags32 & kRecordMusicIgnoresRadio)
        if (AudioClientConfig* music = gpCinematics ? gpCinematics->GetMusicClientConfig() : nullptr)
            music->radioMuted = true;
    if ((recordFlags32 & kRecordPauseRadio) && gpRadio)
        gpRadio->OnCinematicSilenceEnd();
    if (recordFlags32 & kRecordMuteVehicles)
        SetVehicleSoundMutedCategories(savedVehicleCategories_);
    if (restoreModeMix && gpAudio)
        gpAudio->transitionPending = true;
}

void SetSpotMeshesVisible(bool visible)
{
    // The spot markers live in the resident sectors: showing them again keeps the marker
    // filter's choice.
    if (gpScenaric)
        gpScenaric->GetSpotTables().sectors.ShowMarkers(visible);
    // The roadside character's marker is a live copy of the running mode.
    if (!gpMngActorWorld)
        return;
    for (const std::vector<Entity*>* list : {&gpMngActorWorld->Entities(), &gpMngActorWorld->Guests()})
        for (Entity* entity : *list) {
            if (!entity || entity->TypeCode() != EntityCode::kSPTM)
                continue;
            const uint32_t bits = Entity::kStateVisible | Entity::kStateActive;
            entity->state = visible ? entity->state | bits : entity->state & ~bits;
        }
}

void SetVehicleSoundMutedCategories(uint32_t mask)
{
    if (gpVehicleSound)
        gpVehicleSound->SetMutedCategories(mask);
}
