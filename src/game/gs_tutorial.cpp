/*
 * Turns the rows of the tutorial table into hint objects, shows at most one at a time on the HUD
 * with its text and voice, and picks the help text for the game mode on screen. Init reads the
 * rows, builds the hints and connects a voice stream; Update then runs each hint through waiting,
 * showing and rearming against the nearest spot or roadside entity. A voice loads asynchronously
 * into one shared buffer, so a held buffer or a pending load keeps back the next voice and the
 * next hint. SaveProgress and LoadProgress must keep the same field order.
 */
#include "game/gs_tutorial.h"

#include "audio/audio_client.h"
#include "audio/gs_audio.h"
#include "audio/implementation/audio_sample_data.h"
#include "audio/implementation/ka_audio_stream.h"
#include "core/ka_store.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "database/db_tables.h"
#include "database/gs_database.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "game/scenaric/entity/entity.h"
#include "game/tutorial_hint.h"
#include "game/tutorial_player_data_answers.h"
#include "game/tutorial_settings.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "player_data/player_defaults.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"

#include <cstdlib>
#include <cstring>

GSTutorial* gpTutorial = nullptr;

namespace {

// Seconds a hint's condition must hold when its row gives a delay below 1.
constexpr float kTutorialDefaultDelay = 60.0f;

// GetContextHelpIndex returns positions in this table, so the order is fixed: 14 is "tut_fr4_pc",
// 19 "tut_map2", 23 "tut_home4". A name is then compared in full with the row names to find the
// voice.
constexpr const char* kHelpNames[32] = {
    "tip_tuner",  "tip_shop",     "tip_",        "tip_cardeal", "tip_club1",  "tip_paintstd", "tip_carrent",
    "tip_",       "tip_drive",    "tip_",        "tip_realt",   "tip_time",   "tip_speed",    "tip_race",
    "tut_fr4_pc", "tip_",         "tip_",        "tip_",        "tip_",       "tut_map2",     "tip_",
    "tip_",       "tip_",         "tut_home4",   "tip_paintlux", "tip_carclas", "tip_club2",  "tip_raceelim",
    "tut_home5",  "tip_speed2",   "tip_drivIn1", "tip_drivIn2",
};

// The text of a row's pointer field at an offset (the database keeps its texts as pointers).
std::string TutorialRowText(const uint8_t* row, TutorialField field)
{
    // A null text becomes an empty string, so the rows can be compared and measured without null
    // tests.
    const char* text = gpDatabase->Layout(kDbTutorials).Text(row, field);
    return text ? std::string(text) : std::string();
}

// A voice name from the database (mods add rows) is a file name, never a path.
bool IsPlainVoiceName(const char* name)
{
    return !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strstr(name, "..");
}

} // namespace

// The newest instance takes over both globals. The token in liveness tells a late load completion
// whether the load still belongs to this object.
GSTutorial::GSTutorial() : liveness(std::make_shared<bool>(true))
{
    gpTutorial = this;
    gpFrontEndTutorial = this;
}

GSTutorial::~GSTutorial()
{
    // Must run while the members still exist: a pending read writes into voiceBuffer, and Release
    // waits for it.
    Release();
    // Another instance may have registered itself since; its pointer is left alone.
    if (gpTutorial == this)
        gpTutorial = nullptr;
    if (gpFrontEndTutorial == this)
        gpFrontEndTutorial = nullptr;
}

// Copies the table's texts into strings, row by row until the database returns null. A database
// that is absent, not loaded or without usable rows gives an empty list, and so no hints.
std::vector<TutorialRow> GSTutorial::ReadDatabaseRows()
{
    std::vector<TutorialRow> result;
    if (!gpDatabase || !gpDatabase->IsLoaded() || !gpDatabase->RowsUsable(kDbTutorials))
        return result;
    for (uint32_t i = 0;; ++i) {
        const uint8_t* row = gpDatabase->Row(kDbTutorials, i);
        if (!row)
            break;
        TutorialRow entry;
        entry.name = TutorialRowText(row, TutorialField::name);
        entry.button = TutorialRowText(row, TutorialField::button);
        entry.text = TutorialRowText(row, TutorialField::text);
        entry.voice = TutorialRowText(row, TutorialField::voice);
        entry.delay = decltype(entry.delay)(gpDatabase->Layout(kDbTutorials).Int(row, TutorialField::delay));
        result.push_back(std::move(entry));
    }
    return result;
}

// Appends to messages from messageCount on, while rows is replaced whole. The old hints must
// therefore be released first, as Init does, or their rowIndex would point into the new rows.
void GSTutorial::BuildMessages(std::vector<TutorialRow> tableRows)
{
    rows = std::move(tableRows);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& name = rows[i].name;
        const uint32_t hash = CityHash32(name.data(), name.size());
        const uint32_t code = MakeHintCode(name.c_str());
        // The factory, when set, replaces the standard creation. The hint is owned here from now
        // on and is deleted in Release.
        TutorialHint* hint = hintFactory ? hintFactory(code) : CreateTutorialHint(code);
        // A name without a hint type makes no hint, but its row stays in rows, where
        // ShowContextHelp can still find it by name.
        if (!hint)
            continue;
        hint->id = hash;
        // Hundredths divided exactly: 250 is 2.5 s, not a hair less.
        hint->delay = rows[i].delay < 1 ? kTutorialDefaultDelay : float(rows[i].delay) / 100.0f;
        // Position in rows, not in messages: if row 1 of three makes no hint, messages[1] holds
        // rowIndex 2.
        hint->rowIndex = int32_t(i);
        if (messageCount >= kMaxMessages) {
            LOG_WARN("More than %d tutorial message(s) in the database; the rest is dropped\n", kMaxMessages);
            delete hint;
            break;
        }
        messages[size_t(messageCount++)] = hint;
        LOG_DEBUG("Tutorial message '%s' is a '%s' hint\n", name.c_str(), hint->GetName());
    }
    LOG_DEBUG("Built %d tutorial message(s) out of %u database row(s)\n", messageCount, unsigned(rows.size()));
}

bool GSTutorial::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    // Makes a second Init start clean. It has to come before the installs below, because Release
    // also removes the player data answers.
    Release();
    BuildMessages(ReadDatabaseRows());
    InstallTutorialPlayerDataAnswers();
    client = gpAudio ? gpAudio->AcquireClient("ClientVoiceTutorial") : nullptr;
    // Without a client or pipeline voice stays null; hints still show, and OnVoiceLoaded drops
    // whatever was loaded.
    if (client && client->GetPipeline()) {
        voice = std::make_unique<kaAudioStreamEntry>();
        client->GetPipeline()->Connect(voice.get());
        voice->SetDescription("Tutorial Instance");
    }
    return true;
}

// Order matters: the stream holds a raw pointer to the sample, so it is detached before the sample
// is destroyed, and the buffer the sample was loaded from goes last. With nothing loaded this does
// nothing harmful, so the failure paths call it freely.
void GSTutorial::FreeVoice()
{
    if (voice)
        voice->SetSample(nullptr);
    sample.reset();
    std::free(voiceBuffer);
    voiceBuffer = nullptr;
    voiceSize = 0;
}

// Can run repeatedly, and on an object that was never set up. The stream is stopped and
// disconnected while the client still exists, then the client is returned, the pending read is
// settled, and finally the buffer and hints are freed.
void GSTutorial::Release()
{
    RemoveTutorialPlayerDataAnswers();
    StopVoice();
    if (voice) {
        if (client && client->GetPipeline())
            client->GetPipeline()->Disconnect(voice.get());
        voice.reset();
    }
    if (client && gpAudio)
        gpAudio->ReleaseClient(client);
    client = nullptr;
    // A read under way is waited for, so that its buffer can be freed; the new token makes
    // a completion of the old load harmless.
    if (voicePending && gpFile)
        gpFile->CancelOrWait(this);
    liveness = std::make_shared<bool>(true);
    FreeVoice();
    voicePending = false;
    for (int32_t i = 0; i < messageCount; ++i) {
        delete messages[size_t(i)];
        messages[size_t(i)] = nullptr;
    }
    messageCount = 0;
    shownFlag = 0;
}

// Pauses the scripted tutorial for as long as the popup is open.
void GSTutorial::SetPopupOpen(bool open)
{
    popupOpen = open;
    if (gpScenaric)
        gpScenaric->tutorial.SetPaused(open);
}

void GSTutorial::OnMovieTexts(FlashPlayer* movie)
{
    if (gpScenaric && movie)
        gpScenaric->tutorial.SetMovieFlags(movie);
}

void GSTutorial::OnStop()
{
    FlashPlayer* general = gpFlash ? gpFlash->GetLoadedMovie("GENERAL") : nullptr;
    if (popupOpen && general)
        general->GotoLabel("close", "/tutorial", false);
}

void GSTutorial::Update(float time, float delta)
{
    // Hints wait while the scripted tutorial leads the player. The HUD manager, the player's
    // car, the camera and the car's busy flag join these conditions with their services.
    const bool scripted = gpScenaric && gpScenaric->tutorial.IsRunning();
    // While this condition fails the hint timers stand still; they are not reset, and a hint
    // already showing stays until updates resume.
    if (hintsEnabled && !gTutorialSettings.off && hud && !scripted)
        UpdateHints(delta);
    // Frees a finished voice, which lets PlayVoice and the next hint proceed. During a pending
    // load the buffer belongs to the read and must not be freed.
    if (voice && voice->GetState() == kaAudioStreamEntry::kStopped && voiceBuffer && !voicePending)
        FreeVoice();
}

// Puts the hint into its rearm wait and clears shownFlag, which is what lets another hint show.
// The flag is cleared even without a HUD, or every later hint would stay blocked.
void GSTutorial::HideMessage(TutorialHint& hint)
{
    hint.waitingRearm = true;
    hint.showing = false;
    hint.timer = 0.0f;
    shownFlag = 0;
    if (hud)
        hud->GotoLabel("close", "/HUD/tutorial", true);
}

// Expects a valid rowIndex, which UpdateHints checks before the call. The timer restarts at zero
// because it counted the delay before and counts the time on screen from here.
void GSTutorial::ShowMessage(TutorialHint& hint)
{
    hint.showing = true;
    hint.timer = 0.0f;
    hint.OnShown();
    const TutorialRow& row = rows[size_t(hint.rowIndex)];
    // A row whose text is literally "text" puts nothing on the HUD: shownFlag stays clear and the
    // hint goes straight to waiting for its rearm. Its voice is still played.
    if (row.text != "text") {
        if (hud) {
            hud->SetVariableString("/:WhatButton", row.button == "none" ? "empty" : row.button.c_str());
            hud->GotoLabel("on", "/HUD/tutorial", true);
            hud->SetVariableStringRef("/:TutorialText", row.text.c_str());
        }
        shownFlag = 1;
    } else {
        hint.waitingRearm = true;
    }
    if (!row.voice.empty() && row.voice != "none") {
        // Kept in a member because OnVoiceLoaded needs the name after the asynchronous load, when
        // this call is long over. strncpy writes no terminator for a name that fills the space,
        // hence the next line; longer names are cut.
        std::strncpy(voiceName, row.voice.c_str(), sizeof voiceName - 1);
        voiceName[sizeof voiceName - 1] = '\0';
        PlayVoice(voiceName);
    }
}

// Steps every hint once. A hint gathers its delay while active, shows, hides after its duration or
// when the world freezes, then waits until CanRearm. Without a player car both context pointers
// stay null and the hints are stepped all the same.
void GSTutorial::UpdateHints(float delta)
{
    const uint8_t* spot = nullptr;
    Entity* entity = nullptr;
    if (const auto& hook = GetTutorialHintTestSeam().context) {
        hook(&spot, &entity);
    } else if (gpScenaric && gpScenaric->localPlayer.carState) {
        const Vec4& at = gpScenaric->localPlayer.lastPosition;
        const float position[3] = {at.x, at.y, at.z};
        const bool freeRide = gpEngineInstance && gpEngineInstance->GetActiveGameMode() == GM_FREE_RIDE;
        FindHintContext(position, freeRide, &spot, &entity);
    }
    for (int32_t i = 0; i < messageCount; ++i) {
        // A done hint is skipped, except while it is on screen: it still needs its timer to be
        // hidden.
        TutorialHint& hint = *messages[size_t(i)];
        if (hint.done && !hint.showing)
            continue;
        hint.SetContext(spot, entity);
        if (!hint.waitingRearm) {
            if (hint.showing) {
                hint.timer += delta;
                if (hint.timer > hint.duration || worldFrozen) {
                    HideMessage(hint);
                    if (hint.done)
                        continue;
                }
            } else if (hint.IsActive()) {
                hint.timer += delta;
                // The timer keeps growing while another hint or voice is in the way, so a hint
                // with a 2.5 s delay that has waited 4 s shows at the first update that finds the
                // way free.
                if (hint.timer > hint.delay && hint.CanShow() && shownFlag == 0 && !voiceBuffer && !voicePending &&
                    hint.rowIndex >= 0 && size_t(hint.rowIndex) < rows.size()) {
                    ShowMessage(hint);
                    continue;
                }
            } else {
                // The delay must pass in one unbroken stretch: 2 s active, a lapse, then 1 s
                // active counts as 1 s.
                hint.timer = 0.0f;
            }
        }
        if (!hint.waitingRearm && hint.IsCompleted())
            hint.done = true;
        if (hint.waitingRearm && hint.CanRearm())
            hint.waitingRearm = false;
    }
}

// Stops the sound but keeps the buffer, which Update frees once the stream reports stopped, or
// Release does.
void GSTutorial::StopVoice()
{
    if (voice && voice->GetState() == kaAudioStreamEntry::kPlaying)
        voice->Stop(0.0f);
}

// Forgets what the player has seen, for hints and context help alike. A hint on screen stays there
// and counts its duration again from zero.
void GSTutorial::ResetProgress()
{
    for (int32_t i = 0; i < messageCount; ++i) {
        messages[size_t(i)]->waitingRearm = false;
        messages[size_t(i)]->done = false;
        messages[size_t(i)]->timer = 0.0f;
    }
    helpShown.fill(0);
}

// Writes kMaxMessages records of three integers whatever the number of hints, with zeros for
// unused slots, then the help bytes. The size thus stays the same when database rows come or go.
void GSTutorial::SaveProgress(kaStore& store) const
{
    for (int32_t i = 0; i < kMaxMessages; ++i) {
        const TutorialHint* hint = i < messageCount ? messages[size_t(i)] : nullptr;
        store.push_int(hint ? hint->id : 0u);
        store.push_int(hint && hint->done ? 1u : 0u);
        store.push_int(hint && hint->waitingRearm ? 1u : 0u);
    }
    for (uint8_t shown : helpShown)
        store.push_byte(shown);
}

// Matches records to hints by the hash of the name, so reordered rows keep their progress. The
// second value goes to done and the third to waitingRearm, as SaveProgress wrote them.
void GSTutorial::LoadProgress(kaStore& store)
{
    for (int32_t i = 0; i < kMaxMessages; ++i) {
        const uint32_t id = store.pop_uint();
        const uint32_t disabled = store.pop_uint();
        const uint32_t completed = store.pop_uint();
        // An empty slot. Its three values are already popped, so the next record starts at the
        // right place.
        if (id == 0)
            continue;
        for (int32_t m = 0; m < messageCount; ++m)
            if (messages[size_t(m)]->id == id) {
                messages[size_t(m)]->done = disabled != 0;
                messages[size_t(m)]->waitingRearm = completed != 0;
                break;
            }
    }
    for (uint8_t& shown : helpShown)
        shown = store.pop_byte();
}

namespace {

bool TutorialScriptRuns()
{
    return gpScenaric && gpScenaric->tutorial.IsRunning();
}

} // namespace

// Events that arrive while the scripted tutorial runs are dropped, not kept for later; the two
// handlers below do the same.
void GSTutorial::OnMissionStart(void* mission)
{
    if (TutorialScriptRuns())
        return;
    for (int32_t i = 0; i < messageCount; ++i)
        messages[size_t(i)]->OnMissionStart(mission);
}

void GSTutorial::OnSpotEntered(const uint8_t* spot)
{
    if (TutorialScriptRuns())
        return;
    for (int32_t i = 0; i < messageCount; ++i)
        messages[size_t(i)]->OnSpotEntered(spot);
}

void GSTutorial::OnMapOpened()
{
    if (TutorialScriptRuns())
        return;
    for (int32_t i = 0; i < messageCount; ++i)
        messages[size_t(i)]->OnMapOpened();
}

// Gives the nearest candidate closer than 100 units: a spot or an entity, never both. Both results
// are null when nothing is that near.
void GSTutorial::FindHintContext(const float position[3], bool freeRide, const uint8_t** spot, Entity** entity)
{
    *spot = nullptr;
    *entity = nullptr;
    if (!gpScenaric)
        return;
    const ScenaricTutorial& script = gpScenaric->tutorial;
    const SpotTable& table = gpScenaric->GetSpotTables().world;
    auto distanceSq = [position](float x, float y, float z) {
        const float dx = x - position[0], dy = y - position[1], dz = z - position[2];
        return dx * dx + dy * dy + dz * dz;
    };
    // Squared, like the distances compared with it, which saves the square roots. The comparison
    // is strict, so a candidate at exactly 100 units is left out.
    float best = 100.0f * 100.0f;
    for (uint32_t n = 0; n < table.count; ++n) {
        const uint8_t* record = table.Record(n);
        if (IsSpotLocked(SpotData::Key(record)) || !SpotData::IsEnabled(record) || script.IsSpotBlocked(record))
            continue;
        const float d = distanceSq(SpotData::X(record), SpotData::Y(record), SpotData::Z(record));
        if (d < best) {
            best = d;
            *spot = record;
        }
    }
    // Roadside entities count in free ride alone, and not while the scripted tutorial runs.
    if (!freeRide || script.IsRunning() || !gpScenaric->extraChallengeBank)
        return;
    for (void* element : gpScenaric->extraChallengeBank->entities.elements) {
        auto* candidate = static_cast<Entity*>(element);
        const uint32_t type = candidate ? candidate->TypeCode() : 0;
        if (type != EntityCodeOf("CVOY") && type != EntityCodeOf("HIHI") && type != EntityCodeOf("SHOG") &&
            type != EntityCodeOf("TRAN"))
            continue;
        const Vec4 p = candidate->Position();
        const float d = distanceSq(p.x, p.y, p.z);
        // best still holds the spot's distance: with a spot at 60 units (3600) an entity at 50
        // (2500) wins and clears the spot, while one at 70 (4900) is ignored.
        if (d < best) {
            best = d;
            *entity = candidate;
            *spot = nullptr;
        }
    }
}

// True means the load was queued, not that sound is heard. A request made while a voice is held or
// loading is refused, not queued.
bool GSTutorial::PlayVoice(const char* name)
{
    if (!name || !name[0] || voiceBuffer || voicePending || !gpFile)
        return false;
    if (!IsPlainVoiceName(name)) {
        LOG_WARN("Tutorial voice '%s' is not a file name; nothing is played\n", name);
        return false;
    }
    const std::string path = GetFileServiceSettings().ResourceRoot() + "Sound/Voices/" + gPlayerLanguage.code + "/" +
                             name + ".wav";
    // Raised before the request goes out: set afterwards, it could overwrite the false left by a
    // quick completion and block every later voice.
    voicePending = true;
    // Weak, so the callback keeps nothing alive: once Release swaps the token or the object is
    // gone, lock fails and this is not touched.
    std::weak_ptr<bool> alive = liveness;
    const bool queued = gpFile->LoadBankAsync(
        path.c_str(), &voiceBuffer, &voiceSize, this,
        [this, alive](int32_t status, int32_t) {
            if (alive.lock())
                OnVoiceLoaded(status);
        },
        0);
    if (!queued) {
        voicePending = false;
        FreeVoice();
    }
    return queued;
}

void GSTutorial::OnVoiceLoaded(int32_t status)
{
    // Cleared before any exit, since a flag left set would refuse all further voices.
    voicePending = false;
    if (status != GSFile::kRequestDone || !voiceBuffer || voiceSize == 0) {
        FreeVoice();
        return;
    }
    sample = std::make_unique<AudioSampleData>();
    if (!voice || !sample->LoadFromMemory(voiceBuffer, voiceSize)) {
        FreeVoice();
        return;
    }
    voice->SetSample(sample.get());
    voice->PlayNamed(voiceName, 0.0f);
}

// Returns a position in kHelpNames, or -1 when the mode has no help to give. For the shop-like
// modes the current spot decides, and a negative currentSpotIndex means there is none.
int32_t GSTutorial::GetContextHelpIndex(int32_t modeId, int32_t kind)
{
    switch (modeId) {
    case GM_FREE_RIDE:
        return 14;
    case GM_MAP:
        return kind == 1 ? 20 : 19;
    case GM_GARAGE:
        return 23;
    case GM_LIVING:
        return 9;
    case GM_DRIVE_IN:
        return kind == 1 ? 30 : kind == 2 ? 31 : -1;
    case GM_DRESSING:
        return 28;
    case GM_SHOP:
    case GM_GOODIES:
    case GM_AFTER_MARKET:
    case GM_CLUB:
    case GM_ESTATES: {
        const uint8_t* spot = gpScenaric && gpScenaric->currentSpotIndex >= 0
                                  ? gpScenaric->GetSpotTables().world.Record(uint32_t(gpScenaric->currentSpotIndex))
                                  : nullptr;
        if (!spot || (modeId == GM_ESTATES && SpotData::Kind(spot) == SpotData::kHouse))
            return -1;
        // A dealer in the shop would give the car-class help while the shop reports a
        // car-class state, but no shop record or rule holds such a state: the dealer's own
        // help stands.
        return TutorialSpotHelpIndex(spot);
    }
    case GM_LOBBY:
        // The lobby's help would follow four parameters of its game description (an event
        // kind, two options and a list), but no rule says which of the description's
        // parameters they are: the lobby gives none.
        return -1;
    default:
        return -1;
    }
}

// Maps a spot's kind, and for kind 8 its subkind, to a help index.
int32_t GSTutorial::TutorialSpotHelpIndex(const uint8_t* spot)
{
    switch (SpotData::Kind(spot)) {
    case 0: return 9;
    case 1: return 3;
    case 2: return 2;
    case 3: return 1;
    case 4: return 0;
    case 5: {
        // Kind 5 depends on ownership: 4 ("tip_club1") while the player owns no house, 26
        // ("tip_club2") at the driver's current house, and no help at any other.
        if (!gpGarage || gpGarage->CountOwnedHouses() == 0)
            return 4;
        const Driver* driver = gpGarage->GetDriver();
        return driver && driver->GetCurrentHouse() == SpotData::Key(spot) ? 26 : -1;
    }
    case 6: return 8;
    case 8:
        switch (SpotData::SubKind(spot)) {
        case 0: return 7;
        case 1: return 5;
        case 2:
        case 3: return 6;
        case 4: return 10;
        case 9: return 24;
        default: return -1;
        }
    default: return -1;
    }
}

const char* GSTutorial::GetHelpName(int32_t index)
{
    return index >= 0 && index < 32 ? kHelpNames[index] : nullptr;
}

// Does nothing while the general movie reports an open tutorial. Otherwise the movie's help flag
// is lowered first and raised again once a help is settled, so an early return leaves it at 0.
void GSTutorial::ShowContextHelp(FlashPlayer* movie, int32_t kind)
{
    FlashPlayer* general = gpFlash ? gpFlash->GetLoadedMovie("GENERAL") : nullptr;
    if (!general || !movie || general->GetVariableInt("/:IsTutorialOpen") == 1)
        return;
    movie->SetVariableInt("/:IsHelpSystem", 0);
    const int32_t index = GetContextHelpIndex(gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1, kind);
    if (index < 0)
        return;
    // Index 14, the free-ride help, is given once until ResetProgress or a load clears its byte;
    // the other helps come back at each call.
    if (!helpShown[size_t(index)])
        helpShown[size_t(index)] = 1;
    else if (index == 14)
        return;
    movie->SetVariableInt("/:IsHelpSystem", 1);
    // The help popup opens through the popup driver of the flash service.
    for (const TutorialRow& row : rows)
        if (row.name == kHelpNames[index]) {
            // An empty voice needs no test here, as PlayVoice refuses it.
            if (row.voice != "none")
                PlayVoice(row.voice.c_str());
            break;
        }
}
