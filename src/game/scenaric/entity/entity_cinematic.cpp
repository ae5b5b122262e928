#include "game/scenaric/entity/entity_cinematic.h"

#include "audio/vehicle/gs_vehicle_sound.h"
#include "core/logger.h"
#include "core/record_cursor.h"
#include "filesystem/bank.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/cinematic/cinematic_music_emitter.h"
#include "game/cinematic/cinematic_player.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/scenaric/scenaric_managers.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

void TellListener(EntityCinematic* cinematic, int32_t event)
{
    if (cinematic->listener)
        cinematic->listener->OnCinematicEvent(event, cinematic);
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

void SetVehicleSoundMutedCategories(uint32_t mask)
{
    if (gpVehicleSound)
        gpVehicleSound->SetMutedCategories(mask);
}
