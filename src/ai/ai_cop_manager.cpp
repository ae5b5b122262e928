/*
 * Runs the police's dealings with the local player: wanted level, radio dialogue, road blocks,
 * fines and arrest. Each frame Update keeps a copy of the player's previous infringement state,
 * derives the new one from score and chasing cops, and speaks or opens a search on the difference.
 * The radio has one slot: PlayVoice admits a line, LoadVoice reads it asynchronously,
 * OnVoiceLoaded starts it, and Update passes its end to FollowUp, which picks the reply. Commands
 * given while wanted are parked by Guard until the fine popup is answered, then replayed or
 * dropped. An arrest runs as a chain of fade, first cinematic, settlement, second cinematic and
 * release. Install must come before the radio can sound, and Release waits for any read still
 * using the slot.
 */
#include "ai/ai_cop_manager.h"

#include "ai/ai_config.h"
#include "ai/ai_random.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_veh_controller.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "audio/audio_client.h"
#include "audio/gs_audio.h"
#include "audio/implementation/audio_sample_data.h"
#include "audio/implementation/ka_audio_stream.h"
#include "core/logger.h"
#include "core/text_format.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/mng_fade.h"
#include "flash/mng_flash.h"
#include "flash/mng_flash_localize.h"
#include "game/gm_base.h"
#include "game/gm_scene.h"
#include "game/gm_world.h"
#include "game/freeride/mng_bookmark.h"
#include "game/mechanism/game_mechanism.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "gs_timer.h"
#include "krv_instance.h"
#include "online/mng_chat.h"
#include "physics/fade_requests.h"
#include "physics/gs_physics.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_driver.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The commands Guard can park behind a fine. Goto and goed are singled out later because their
// answers leave the game paused and work on the HUD menus instead.
constexpr uint32_t kCommandGoto = FlashCode("goto");
constexpr uint32_t kCommandGoed = FlashCode("goed");
constexpr uint32_t kCommandGoma = FlashCode("goma");
constexpr uint32_t kCommandGogp = FlashCode("gogp");
constexpr uint32_t kTypeCine = EntityCodeOf("CINE");
constexpr int32_t kStatisticFinesPaid = 47;
// A radio line is refused when it was last started less than this many seconds of game time ago.
constexpr float kRepeatSeconds = 30.0f;

IPlayerData* CopCareer() { return gpPlayerData ? gpPlayerData->Get() : nullptr; }

// Without a career the player counts as having no money, so any positive fine is then more than
// can be paid.
int32_t CopMoney()
{
    IPlayerData* career = CopCareer();
    return career ? career->GetDriver().GetMoney() : 0;
}

// Voice index to file name. Entries 0 to 75 come from the runs and 76 to 93 from the chatter loop,
// so the table needs room for at least 94 names. The indices are what BrandVoice, FollowUp and
// PlayVoiceEvent use, so moving a run changes the dialogue.
struct CopVoiceTable {
    char names[AiCopMng::kVoiceCount][32] = {};
    CopVoiceTable()
    {
        struct Run {
            int32_t first, count;
            const char* who;
            int32_t number;
        };
        // Index runs of the recorded lines: the dispatcher and the three patrol cars.
        static const Run runs[] = {
            {0, 46, "F_Police_Dispatcher", 1}, {46, 2, "M_Police_Car1", 1}, {48, 2, "F_Police_Dispatcher", 47},
            {50, 2, "M_Police_Car1", 3},       {52, 2, "M_Police_Car2", 1}, {54, 1, "M_Police_Car1", 5},
            {55, 1, "F_Police_Dispatcher", 49}, {56, 1, "M_Police_Car3", 1}, {57, 1, "M_Police_Car2", 3},
            {58, 1, "M_Police_Car3", 2},       {59, 2, "F_Police_Dispatcher", 50}, {61, 2, "M_Police_Car1", 6},
            {63, 1, "M_Police_Car2", 4},       {64, 1, "M_Police_Car3", 3}, {65, 1, "M_Police_Car1", 8},
            {66, 1, "M_Police_Car2", 5},       {67, 1, "M_Police_Car3", 4}, {68, 1, "F_Police_Dispatcher", 52},
            {69, 1, "M_Police_Car3", 5},       {70, 1, "F_Police_Dispatcher", 53}, {71, 1, "M_Police_Car2", 6},
            {72, 2, "F_Police_Dispatcher", 54}, {74, 1, "M_Police_Car1", 9}, {75, 1, "F_Police_Dispatcher", 56},
        };
        // File numbers continue inside a run: {48, 2, "F_Police_Dispatcher", 47} gives index 48
        // the name V_F_Police_Dispatcher_047.wav and index 49 the one ending in _048.wav.
        for (const Run& run : runs)
            for (int32_t i = 0; i < run.count; ++i)
                std::snprintf(names[run.first + i], sizeof(names[0]), "V_%s_%03d.wav", run.who, run.number + i);
        // The chase chatter cycles through the three cars.
        static const int32_t chatterStart[3] = {10, 7, 6};
        // Three neighbouring indices hold the same round spoken by cars 1, 2 and 3. Index 80 is 76
        // + 3 * 1 + 1, so round 1 of car 2, whose numbers start at 7: V_M_Police_Car2_008.wav.
        for (int32_t k = 0; k < 6; ++k)
            for (int32_t j = 0; j < 3; ++j)
                std::snprintf(names[76 + 3 * k + j], sizeof(names[0]), "V_M_Police_Car%d_%03d.wav", j + 1,
                              chatterStart[j] + k);
    }
};

const CopVoiceTable& CopVoices()
{
    // Built on the first call and constant afterwards, so the name pointers handed out by
    // VoiceFileName stay valid while the program runs.
    static const CopVoiceTable table;
    return table;
}

// The language code of the voice folder: exactly two ASCII letters, else empty.
std::string CopLanguageCode()
{
    const char* code = gpPlayerData ? gpPlayerData->GetLanguageCode()
                                    : GSDatabase::GetLanguageCode(gpDatabase ? gpDatabase->languageIndex : -1);
    if (!code)
        return {};
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // The tests stop at the first failure, so a code shorter than two letters is not read past its
    // terminator.
    if (!letter(code[0]) || !letter(code[1]) || code[2] != '\0')
        return {};
    return std::string(code, 2);
}

} // namespace

float AiCopMng::Now() { return gpAI ? gpAI->gameTime : 0.0f; }

int32_t AiCopMng::ModeId() { return gpGameMode ? gpGameMode->GetModeId() : -1; }

int32_t AiCopMng::MissionState() const
{
    // A hook, when set, replaces the game's own answer; the same pattern is used for the HUD
    // movie, the popup, the ground height and the replayed commands.
    if (hooks.missionState)
        return hooks.missionState();
    const GameMechanism* mechanism = gpGameModeWorld ? gpGameModeWorld->GetMechanism() : nullptr;
    return mechanism ? mechanism->GetState() : 0;
}

bool AiCopMng::NoTutorialStep()
{
    // Steps 0 and 13 both count as being outside the tutorial, and so does having no scene. Road
    // blocks and extra police cars depend on this.
    const int32_t step = gpGameModeScene ? gpGameModeScene->GetTutorialStep() : 0;
    return step == 0 || step == 13;
}

CopVoiceSlot::CopVoiceSlot() = default;

CopVoiceSlot::~CopVoiceSlot()
{
    FreeAudio();
}

// Detaches the sample from the stream before destroying it, so that the stream is not left
// pointing at a dead object, and frees the file bytes last. The buffer pointer doubles as the sign
// that the slot is occupied, so it has to become null here for PlayVoice to accept another line.
void CopVoiceSlot::FreeAudio()
{
    if (stream)
        stream->SetSample(nullptr);
    sample.reset();
    std::free(buffer);
    buffer = nullptr;
    size = 0;
}

AiCopMng::AiCopMng()
{
    Reset();
}

AiCopMng::~AiCopMng()
{
    Release();
}

const char* AiCopMng::VoiceFileName(int32_t voice)
{
    return voice >= 0 && voice < kVoiceCount ? CopVoices().names[voice] : nullptr;
}

// Finds the recorded line for a car brand by exact, case-sensitive comparison; "Wiesmann" is the
// one key in mixed case. Null or an unlisted brand gives -1, which PlayVoiceEvent turns into a
// general line for a car or a bike.
int32_t AiCopMng::BrandVoice(const char* brand)
{
    struct Key {
        const char* name;
        int32_t voice;
    };
    static const Key keys[] = {
        {"AC", 0},      {"ALFA", 2},     {"ASCA", 3},    {"ASTON", 1},   {"AUDI", 4},     {"CADILAC", 5},
        {"CATER", 6},   {"CHEVY", 7},    {"CHRYS", 8},   {"DODGE", 9},   {"DUCAT", 10},   {"EDO", 11},
        {"FARB", 12},   {"FERRARI", 13}, {"FORD", 14},   {"JAG", 16},    {"KAWA", 17},    {"KOEN", 18},
        {"LAMBO", 19},  {"LOTUS", 21},   {"MASER", 22},  {"MAZDA", 23},  {"MCLAREN", 24}, {"MERCO", 25},
        {"MV", 26},     {"NISSAN", 27},  {"NOBLE", 28},  {"PAGANI", 29}, {"PONT", 30},    {"RUF", 31},
        {"SALEEN", 32}, {"SATURN", 33},  {"SHELBY", 34}, {"SPYK", 35},   {"SUZ", 36},     {"TRIUMPH", 37},
        {"TVR", 38},    {"VAG", 39},     {"Wiesmann", 40}, {"YES", 42},
    };
    if (!brand)
        return -1;
    for (const Key& key : keys)
        if (std::strcmp(key.name, brand) == 0)
            return key.voice;
    return -1;
}

// Empty when the index is out of range or the language code is not usable. LoadVoice treats an
// empty path like a file that cannot be read.
std::string AiCopMng::VoicePath(int32_t voice)
{
    const char* file = VoiceFileName(voice);
    const std::string language = CopLanguageCode();
    if (!file || language.empty())
        return {};
    return GetFileServiceSettings().ResourceRoot() + "Sound/Voices/" + language + "/" + file;
}

// ---- lifecycle -------------------------------------------------------------------------

void AiCopMng::Install()
{
    // A repeated call resets the state but keeps an existing client and stream, so the stream is
    // not connected twice.
    Reset();
    if (!voiceClient && gpAudio) {
        voiceClient = gpAudio->AcquireClient("ClientVoiceCop");
        if (voiceClient && voiceClient->GetPipeline() && !slot_.stream) {
            slot_.stream = std::make_unique<kaAudioStreamEntry>();
            voiceClient->GetPipeline()->Connect(slot_.stream.get());
            slot_.stream->SetDescription("AiCopMng");
        }
    }
    // Installed with the late services, before any movie level is loaded: the update looks again.
    generalMovie = gpFlash ? gpFlash->GetLoadedMovie("GENERAL") : nullptr;
}

void AiCopMng::Reset()
{
    roadBlockPosition = AiRoadPos::Empty();
    roadBlockRequested = roadBlockAuthorised = false;
    roadBlockNextLateral = kNoLateral;
    roadBlockCarCount = roadBlockCarsNeeded = 0;
    roadBlockTarget = nullptr;
    enabled = false;
    wantedCar = nullptr;
    nearestCopDistance = kNoCopDistance;
    slot_.voice = -1;
    lastChatterTime = lastUpdateTime = 0.0f;
    pendingCommand = 0;
    pendingMovie = nullptr;
    pendingBookmark = nullptr;
    carsDamaged = carFine = signsDamaged = signFine = fineTotal = 0;
    levelFactor = 1;
    jailPending = false;
    scoringOption = roadBlocksAllowed = true;
    previousWantedLevel = previousChasingCount = 0;
    previousChased = previousSearched = false;
    savedValid = false;
    savedInfringement.Reset();
    // While a read is under way its target buffer must not be freed. Clearing the loading flag
    // below is enough: OnVoiceLoaded then finds the line unwanted and frees the data itself.
    if (!slot_.loading) {
        if (slot_.stream)
            slot_.stream->Stop(0.0f);
        slot_.FreeAudio();
    }
    slot_.loading = false;
    std::fill(std::begin(lastPlayed_), std::end(lastPlayed_), 0.0f);
}

void AiCopMng::Release()
{
    // Raising the request number first makes a completion that arrives during the wait look
    // outdated, so OnVoiceLoaded returns without touching the stream.
    ++slot_.request;
    // A read under way is waited for, so that its buffer can be freed.
    if (gpFile)
        gpFile->CancelOrWait(this);
    slot_.loading = false;
    if (slot_.stream && voiceClient && !gpAudio) {
        // The audio service went first, with the client and the graph the stream hangs in:
        // nothing of them is touched any more.
        (void)slot_.stream.release();
        slot_.sample.reset();
    }
    // The order matters: playback is stopped and the sample detached, then the stream leaves the
    // graph, and after that it is destroyed. The client that owns the graph is given back last.
    if (slot_.stream) {
        slot_.stream->Stop(0.0f);
        slot_.stream->SetSample(nullptr);
        if (voiceClient && voiceClient->GetPipeline())
            voiceClient->GetPipeline()->Disconnect(slot_.stream.get());
        slot_.stream.reset();
    }
    slot_.FreeAudio();
    if (voiceClient && gpAudio)
        gpAudio->ReleaseClient(voiceClient);
    voiceClient = nullptr;
}

// Ends the dialogue without a reply. A line still loading is only marked as unwanted and is thrown
// away on arrival; a loaded one loses its buffer, without which Update does not call FollowUp.
void AiCopMng::StopVoices()
{
    if (slot_.loading) {
        slot_.loading = false;
        return;
    }
    slot_.FreeAudio();
}

// ---- the radio ---------------------------------------------------------------------------

bool AiCopMng::DrawEither()
{
    // One step of a linear congruential generator, wrapping at 32 bits, on the random state shared
    // with the AI. The top bit is the answer because the low bits of such a generator repeat after
    // short periods. Without the AI service the state is 0 and the answer is false each time.
    const uint32_t state = gpAI ? gpAI->randomState : 0;
    const uint32_t next = state * 2147001325u + 715136305u;
    if (gpAI)
        gpAI->randomState = next;
    return (next & 0x80000000u) != 0;
}

// Starts a line if the radio is free for it, and tells whether it was accepted. An accepted line
// may still fail to load; LoadVoice then carries the dialogue on by itself.
bool AiCopMng::PlayVoice(int32_t voice)
{
    if (voice < 0 || voice >= kVoiceCount)
        return false;
    const float now = AiCopMng::Now();
    // A stamp at or ahead of the clock would give no useful elapsed time. With a stamp of 500 and
    // a clock of 100 the difference is -400, which would mute the line until 530; from 0 the
    // elapsed time is 100 and it may play.
    if (lastPlayed_[voice] >= now)
        lastPlayed_[voice] = 0.0f;
    // (A line never played counts from time 0: none plays in the game's first 30 s.)
    const float elapsed = now - lastPlayed_[voice];
    // Three refusals: the line was started under 30 s ago, it is the latest one the slot took, or
    // another line still holds the buffer. The slot keeps its voice number after playback, so a
    // line cannot directly follow itself however long the pause.
    if (elapsed < kRepeatSeconds || voice == slot_.voice || slot_.buffer) {
        if (voice == 58 || voice == 59)
            roadBlockAuthorised = true;
        return false;
    }
    // These nine indices are the ones chatter event 10 chooses from; their start time spaces out
    // the next chatter in IsChatterDue.
    if (voice >= 76 && voice <= 84)
        lastChatterTime = now;
    LoadVoice(voice);
    return true;
}

// Claims the slot and queues the read. If no read can be queued, the line counts as already spoken
// and FollowUp runs at once, which may come back here for the reply. The replies form no loop, so
// this ends: with both files missing, 58 leads to 59, and 59 authorises the road block.
void AiCopMng::LoadVoice(int32_t voice)
{
    const std::string path = VoicePath(voice);
    LOG_DEBUG("Police radio line %d: '%s'\n", voice, path.empty() ? VoiceFileName(voice) : path.c_str());
    slot_.loading = true;
    lastPlayed_[voice] = AiCopMng::Now();
    // The callback carries its own copy of this number, so the completion of an earlier read can
    // be told from that of the current one.
    const uint32_t request = ++slot_.request;
    slot_.voice = voice;
    if (slot_.stream && gpFile && !path.empty()) {
        const bool queued = gpFile->LoadBankAsync(
            path.c_str(), &slot_.buffer, &slot_.size, this,
            [this, request](int32_t status, int32_t success) { OnVoiceLoaded(status, success, request); }, 0);
        if (queued)
            return;
    }
    LOG_WARN("Failed to play police voice '%s'\n", path.empty() ? VoiceFileName(voice) : path.c_str());
    slot_.FreeAudio();
    slot_.loading = false;
    FollowUp(voice);
}

void AiCopMng::OnVoiceLoaded(int32_t status, int32_t success, uint32_t request)
{
    // A newer line or Release has raised the number since, so the slot no longer belongs to this
    // read.
    if (request != slot_.request)
        return;
    if (status != GSFile::kRequestDone || !success || !slot_.buffer || slot_.size == 0) {
        // A failed read: the slot is freed and the dialogue goes on as after a missing file.
        const bool wasLoading = slot_.loading;
        // Remembered before the flags are cleared: a line dropped by StopVoices or Reset while
        // loading must not trigger its reply.
        slot_.FreeAudio();
        slot_.loading = false;
        if (wasLoading)
            FollowUp(slot_.voice);
        return;
    }
    // The line was dropped while its data was on the way. The buffer can be freed now that the
    // read has finished with it, and no reply follows.
    if (!slot_.loading) {
        if (slot_.stream)
            slot_.stream->Stop(0.0f);
        slot_.FreeAudio();
        return;
    }
    slot_.sample = std::make_unique<AudioSampleData>();
    if (slot_.stream && slot_.sample->LoadFromMemory(slot_.buffer, slot_.size)) {
        slot_.stream->SetSample(slot_.sample.get());
        slot_.stream->SetDescription("Police Voice Instance");
        slot_.stream->PlayNamed(VoiceFileName(slot_.voice), 0.0f);
    }
    slot_.loading = false;
}

// The script of the radio dialogue: given the line that has ended or failed to load, it starts the
// answer. For example 54 is followed by 55, 56 and 57. Numbers without a case, including the -1
// left by Reset, end the conversation.
void AiCopMng::FollowUp(int32_t ended)
{
    CarState* car = AiLocalPlayerCar();
    const bool wanted = car && car->infringement.IsWanted();
    switch (ended) {
    case 46:
    case 47:
        PlayVoice(DrawEither() ? 49 : 48);
        break;
    case 50:
    case 51:
        PlayVoice(DrawEither() ? 53 : 52);
        break;
    case 54:
        PlayVoice(55);
        break;
    case 55:
        PlayVoice(56);
        break;
    case 56:
        PlayVoice(57);
        break;
    case 58:
        PlayVoice(59);
        break;
    // The end of the road block exchange is what permits the block itself, so the cars are not
    // authorised before the radio has announced them.
    case 59:
        roadBlockAuthorised = true;
        break;
    case 65:
    case 66:
    case 67:
        PlayVoice(68);
        break;
    case 69:
        PlayVoice(70);
        break;
    case 71:
        PlayVoice(72);
        break;
    case 73:
        if ((car && wanted) || DrawEither())
            PlayVoice(74);
        break;
    case 74:
        if (car && !wanted)
            PlayVoice(75);
        break;
    default:
        break;
    }
}

// Translates a game event into a radio line, using the wanted level and the number of chasing
// cops. Events 2 and 7 are within the accepted range but have no line.
void AiCopMng::PlayVoiceEvent(int32_t event)
{
    if (!enabled)
        return;
    // With voices switched off no line can end, so event 4 has to authorise the road block here.
    if (!gAiConfig.PoliceVoicesEnabled) {
        if (event == 4)
            roadBlockAuthorised = true;
        return;
    }
    CarState* car = AiLocalPlayerCar();
    if (!car || event > 10 || event < 0)
        return;
    const int32_t level = car->infringement.wantedLevel;
    const int32_t chasing = car->infringement.chasingCount;
    const auto draw = [] { return gpAI ? AiRandomUniform(gpAI->randomState) : 0.0f; };
    switch (event) {
    case 0: {
        VehicleRowSource& rows = GetVehicleRowSource();
        const VehicleEntry* entry = rows.FindVehicle(uint32_t(car->carId));
        int32_t voice = BrandVoice(entry ? entry->brandName.c_str() : nullptr);
        if (voice < 0)
            voice = rows.IsBike(rows.FindCar(uint32_t(car->carId))) ? 44 : 43;
        PlayVoice(voice);
        break;
    }
    case 1:
        // Spoken for the first pursuer only, and not when the player rides a bike.
        if (chasing == 1 && (car->flags & CarState::kFlagBike) == 0)
            PlayVoice(DrawEither() ? 47 : 46);
        break;
    case 3:
        PlayVoice(54);
        break;
    case 4:
        if (!PlayVoice(58))
            roadBlockAuthorised = true;
        break;
    case 5:
        PlayVoice(60);
        break;
    case 6:
        PlayVoice(61);
        break;
    case 8: {
        const int32_t k = int32_t(std::floor(float(level) * draw()));
        if (k < 3)
            PlayVoice(65 + k);
        break;
    }
    case 9:
        // The line that closes a search depends on the level left at that moment; level 3 stays
        // silent.
        if (level == 0)
            PlayVoice(73);
        else if (level == 1)
            PlayVoice(71);
        else if (level == 2)
            PlayVoice(69);
        break;
    case 10: {
        static const int32_t chatter[9] = {76, 79, 82, 77, 80, 83, 78, 81, 84};
        const int32_t k = int32_t(std::floor(3.0f * float(chasing) * draw()));
        if (k >= 0 && k < 9)
            PlayVoice(chatter[k]);
        break;
    }
    default:
        break;
    }
}

bool AiCopMng::IsChatterDue()
{
    CarState* car = AiLocalPlayerCar();
    if (!enabled || slot_.buffer || !car || car->infringement.chasingCount < 1 || !gpAI)
        return false;
    // A new pause of 3 to 10 s is drawn on each call rather than once per line. With the last
    // chatter at 100 s and a draw of 0.5, this call answers yes after 106.5 s. The draw comes
    // after the checks above, so an idle radio leaves the random state alone.
    const float u = AiRandomUniform(gpAI->randomState);
    return AiCopMng::Now() > lastChatterTime + 3.0f + 7.0f * u;
}

// ---- the road block ----------------------------------------------------------------------

bool AiCopMng::IsRoadBlockPending() const
{
    return enabled && AiCopMng::NoTutorialStep() && roadBlockRequested && gpAI && gpAI->pool.GetWantedCopCount() > 0;
}

bool AiCopMng::GetRoadBlockPosition(AiRoadPos* out) const
{
    if (out)
        *out = roadBlockPosition;
    return roadBlockPosition.road != nullptr;
}

// True while fewer cop vehicles exist than the wanted level asks for: at level 2 with one cop in
// the pool, another is needed. Road block vehicles have a different kind and do not count.
bool AiCopMng::NeedsMorePoliceCars() const
{
    if (!enabled || !AiCopMng::NoTutorialStep() || !gpAI || gpAI->pool.GetWantedCopCount() <= 0 || !wantedCar)
        return false;
    int32_t police = 0;
    for (int32_t i = 0; i < gpAI->pool.VehicleCount(); ++i)
        if (gpAI->pool.VehicleAt(i)->kind == AiVehicle::kKindCop)
            ++police;
    return police < wantedCar->infringement.wantedLevel;
}

int32_t AiCopMng::SetRoadBlockPosition(const AiRoadPos& position)
{
    roadBlockPosition = position;
    return UpdateRoadBlockNeed();
}

// Works out how many police cars, 0 to 3, are needed to close the road at the block's position.
// Without a player car the last result stands.
int32_t AiCopMng::UpdateRoadBlockNeed()
{
    CarState* car = AiLocalPlayerCar();
    if (!car)
        return roadBlockCarsNeeded;
    if (roadBlockPosition.road) {
        const AiVec4 at = roadBlockPosition.GetSurfacePoint(0.0f);
        const AiVec4 p = car->GetPosition();
        const float dx = at.x - p.x, dy = at.y - p.y, dz = at.z - p.z;
        // Squared distances are compared to spare the square root. A player farther away than the
        // police deletion distance cancels the request, while the position itself stays.
        if (dx * dx + dy * dy + dz * dz > gAiConfig.PoliceDeleteDistance * gAiConfig.PoliceDeleteDistance) {
            roadBlockRequested = false;
            roadBlockNextLateral = kNoLateral;
        }
    }
    const CarPhysicsRow* pPoliceCar = GetVehicleRowSource().FindCar(kPoliceCarId);
    ASSERT(pPoliceCar != nullptr);
    const AiRoadSegment* segment = roadBlockPosition.Segment();
    // Without the police car's row no width can be compared: no car is needed.
    if (!pPoliceCar || !segment || !segment->laneProfile) {
        roadBlockCarsNeeded = 0;
        return 0;
    }
    // The row's width is scaled by 0.001 to compare it with the road width of the lane profile.
    const float w = float(pPoliceCar->width) * 0.001f;
    const float width = segment->laneProfile->width;
    // As many cars as fit with room to spare, at most three. For a car 1.9 wide, a road of 6 is
    // wider than 5.7 and takes three, a road of 5 takes two, and a road of exactly 1.9 takes none.
    roadBlockCarsNeeded = width > 3.0f * w ? 3 : width > 2.0f * w ? 2 : width > w ? 1 : 0;
    return roadBlockCarsNeeded;
}

// Also withdraws the permission, and with that the next pass through the end of Update empties the
// road block position.
void AiCopMng::EndRoadBlock()
{
    roadBlockCarsNeeded = 0;
    roadBlockRequested = roadBlockAuthorised = false;
    roadBlockNextLateral = kNoLateral;
}

uint32_t AiCopMng::CountChasingCops(const CarState* car)
{
    if (!gpAI || !car)
        return 0;
    uint32_t count = 0;
    for (int32_t i = 0; i < gpAI->pool.VehicleCount(); ++i) {
        const AiVehicle* vehicle = gpAI->pool.VehicleAt(i);
        // The police data of a vehicle is read only after its behaviour is known to be the police
        // one; cops that are doing something else or following another car are not counted.
        if (vehicle->kind == AiVehicle::kKindCop && vehicle->behaviourType == AiVehicle::kBehaviourPolice &&
            vehicle->bhvPolice.chaseTarget == car)
            ++count;
    }
    return count;
}

// ---- the frame ---------------------------------------------------------------------------

void AiCopMng::Update(float time, float)
{
    // The order of the steps below matters: the old state is copied before the new one is
    // computed, the radio compares the two, and the road block is settled before its position may
    // be dropped.
    const int32_t mode = AiCopMng::ModeId();
    if (jailPending && (mode == 1 || mode == 9)) {
        // Lowered before the request so that the change of mode is asked for once. In modes other
        // than 1 and 9 the flag stays up and the jail waits.
        jailPending = false;
        if (hooks.requestGameMode)
            hooks.requestGameMode(kJailMode);
        else if (gpEngineInstance)
            gpEngineInstance->RequestGameMode(kJailMode);
        if (gpGameMode)
            gpGameMode->Exit();
    }
    if (mode == kJailMode)
        return;
    if (!generalMovie && gpFlash)
        generalMovie = gpFlash->GetPlayer("GENERAL");
    // When the game clock has jumped back, the stamps move back by the same amount and so keep
    // their age. From 200 to 50, a line started at 190 is now dated 40, still 10 s ago.
    if (lastUpdateTime > time) {
        const float back = lastUpdateTime - time;
        for (float& played : lastPlayed_)
            played -= back;
        lastChatterTime -= back;
    }
    lastUpdateTime = time;
    CarState* car = AiLocalPlayerCar();
    if (!car || !gpAI) {
        nearestCopDistance = kNoCopDistance;
        return;
    }
    InfringementState& record = car->infringement;
    nearestCopDistance = kNoCopDistance;
    const AiVec4 p = car->GetPosition();
    for (int32_t i = 0; i < gpAI->pool.VehicleCount(); ++i) {
        const AiVehicle* vehicle = gpAI->pool.VehicleAt(i);
        if (vehicle->kind != AiVehicle::kKindCop || !vehicle->Car())
            continue;
        const AiVec4 q = vehicle->Car()->GetPosition();
        const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
        nearestCopDistance = std::min(nearestCopDistance, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    // The transitions further down need last frame's values, so these copies must be taken before
    // the record is changed.
    previousWantedLevel = record.wantedLevel;
    previousChasingCount = record.chasingCount;
    previousChased = record.chased;
    previousSearched = record.searched;

    const int32_t wantedCops = gpAI->pool.GetWantedCopCount();
    if (wantedCops > 0) {
        const float score = record.GetScore();
        // The highest limit reached decides the level, which is then capped by the number of cops
        // wanted. With the default limits of 6, 18 and 30, a score of 20 gives level 2, but one
        // wanted cop holds it at 1.
        const int32_t t = score >= gAiConfig.InfThirdCopLimit    ? 3
                          : score >= gAiConfig.InfSecondCopLimit ? 2
                          : score >= gAiConfig.InfLimit          ? 1
                                                                 : 0;
        record.wantedLevel = std::min(t, wantedCops);
    } else {
        record.wantedLevel = 0;
    }
    record.chasingCount = int32_t(CountChasingCops(car));
    record.chased = record.chasingCount > 0;
    // Once the player is no longer wanted the search is dropped, and the check after the chain
    // below reports its end with event 9.
    if (record.searched && !record.IsWanted())
        record.ClearSearch();

    bool searchJustSet = false;
    // At most one of these branches runs per frame. An arrest silences the radio; a level rising
    // while all its cops are in pursuit calls for reinforcement; losing the last pursuer turns the
    // chase into a search.
    if (record.underArrest) {
        if (slot_.stream)
            slot_.stream->Stop(0.0f);
    } else if (previousWantedLevel == 1 && previousChasingCount == 1 && record.wantedLevel == 2) {
        // Played directly rather than as an event, so the two switches that PlayVoiceEvent tests
        // have to be tested here.
        if (enabled && gAiConfig.PoliceVoicesEnabled)
            PlayVoice(DrawEither() ? 51 : 50);
    } else if (previousWantedLevel == 2 && previousChasingCount == 2 && record.wantedLevel == 3) {
        PlayVoiceEvent(3);
    } else if (previousChased && !record.chased) {
        PlayVoiceEvent(8);
        record.searched = true;
        searchJustSet = true;
    }
    if (!searchJustSet && previousSearched && !record.searched)
        PlayVoiceEvent(9);

    wantedCar = record.chased || record.searched || record.IsWanted() ? car : nullptr;
    roadBlockCarCount = 0;
    for (int32_t i = 0; i < gpAI->pool.VehicleCount(); ++i)
        if (gpAI->pool.VehicleAt(i)->kind == AiVehicle::kKindRoadBlock)
            ++roadBlockCarCount;
    // Places the block car by car: the number already standing tells where the next one goes
    // across the road. With three needed, the second goes to 0 and the third to 0.66; with two
    // needed, the second goes to 0.5. Once enough stand, or none fit, the operation is closed.
    if (roadBlockPosition.road) {
        const int32_t n = UpdateRoadBlockNeed();
        const int32_t c = roadBlockCarCount;
        if (n == 1) {
            if (c > 0)
                EndRoadBlock();
        } else if (n == 2) {
            if (c > 1)
                EndRoadBlock();
            else if (c == 1)
                roadBlockNextLateral = 0.5f;
        } else if (n == 3) {
            if (c > 2)
                EndRoadBlock();
            else if (c == 1)
                roadBlockNextLateral = 0.0f;
            else if (c == 2)
                roadBlockNextLateral = 0.66f;
        } else {
            EndRoadBlock();
        }
    }
    // Must follow the block above, since EndRoadBlock withdraws the permission; the position is
    // then dropped in the same frame.
    if (!roadBlockAuthorised)
        roadBlockPosition = AiRoadPos::Empty();
    // A stopped stream with the buffer still held means that the line has ended. The slot is freed
    // before FollowUp because PlayVoice refuses any reply while a buffer is present.
    if (!slot_.loading && slot_.stream && slot_.stream->GetState() == kaAudioStreamEntry::kStopped && slot_.buffer) {
        slot_.stream->Stop(0.0f);
        slot_.FreeAudio();
        FollowUp(slot_.voice);
    }
}

// ---- fines -------------------------------------------------------------------------------

void AiCopMng::ComputeFines(CarState* car)
{
    // In mode 5 the factor is 0 until the mission reaches state 6, which makes the total 0 while
    // the damage counts are still shown.
    if (AiCopMng::ModeId() == 5 && MissionState() != 6) {
        levelFactor = 0;
    } else {
        IPlayerData* career = CopCareer();
        const int32_t level = hooks.playerLevel ? hooks.playerLevel()
                              : career          ? int32_t(career->GetDriver().GetLevel())
                                                : 0;
        // The player's level raises the price; levels outside 1 to 5 pay the plain sum. At level
        // 3, two cars and four signs at the default 100 and 25 cost 7 * (200 + 100) = 2100.
        levelFactor = level == 1 ? 2 : level == 2 ? 5 : level == 3 ? 7 : level == 4 || level == 5 ? 15 : 1;
    }
    carsDamaged = car ? car->infringement.collisionCount : 0;
    signsDamaged = car ? car->infringement.propCollisionCount : 0;
    carFine = carsDamaged * gAiConfig.FineCarValue;
    signFine = signsDamaged * gAiConfig.FineSetValue;
    fineTotal = levelFactor * (carFine + signFine);
}

// Takes what the player has, up to the fine. With 300 in hand and a fine of 500, 300 is paid and
// nothing is left; the shortfall leads to jail if that is enabled. Relies on ComputeFines having
// set the total.
void AiCopMng::PayFine()
{
    const int32_t money = CopMoney();
    const int32_t paid = std::min(money, fineTotal);
    if (IPlayerData* career = CopCareer()) {
        career->GetStatistics().Add(kStatisticFinesPaid, paid);
        career->GetDriver().SetMoney(money - paid);
        LOG_DEBUG("Police fine paid: %d, money %d -> %d\n", int(paid), int(money), int(money - paid));
    }
    if (money < fineTotal)
        jailPending = gAiConfig.EnableJail;
}

FlashPlayer* AiCopMng::HudMovie() const
{
    if (hooks.hudMovie)
        return hooks.hudMovie();
    return gpGameModeWorld ? gpGameModeWorld->GetHudMovie() : nullptr;
}

void AiCopMng::FillFineSummary()
{
    // Stamped even when no summary is shown, because OnArrestFadeDone uses it to hold off an
    // arrest shortly after a settlement.
    settlementTime = AiCopMng::Now();
    if (jailPending && AiCopMng::ModeId() == 1)
        return;
    FlashPlayer* movie = HudMovie();
    if (!movie)
        return;
    char text[32];
    movie->SetVariableInt("/:car_crashed", carsDamaged);
    movie->SetVariableString("/:car_total", FormatThousands(text, carFine));
    movie->SetVariableInt("/:sign_pulled_up", signsDamaged);
    movie->SetVariableString("/:sign_total", FormatThousands(text, signFine));
    movie->SetVariableFormat("/:level_factor", "x %d", levelFactor);
    movie->SetVariableString("/:Total", FormatThousands(text, fineTotal));
    movie->SetVariableInt("/:IsPolice", 1);
    movie->GotoLabel("cinematik", "/", true);
}

// The steps build on each other: the fine is computed from the record before that is reset, and
// paid before the summary, which is skipped in mode 1 when the payment has led to jail.
void AiCopMng::SettleFine(CarState* car, bool showPopup, bool pay, bool resetRecord, bool fillSummary)
{
    ComputeFines(car);
    if (pay)
        PayFine();
    if (fillSummary)
        FillFineSummary();
    if (showPopup)
        ShowFinePopup(fineTotal, true);
    if (resetRecord && car)
        car->infringement.Reset();
}

void AiCopMng::PauseForPopup()
{
    // A reserved step of the pause.
    UNIMPLEMENTED_ONCE();
    // A second call while paused does nothing. Otherwise the saved speed would be overwritten with
    // the 0 set below and the game could not resume.
    if (popupPaused_ || !gpTimer)
        return;
    savedGameSpeed_ = gpTimer->GetGameSpeed();
    gpTimer->SetGameSpeed(0.0f);
    // Only the menu's own sounds play while the popup asks.
    if (gpAudio) {
        savedMixMask_ = gpAudio->GetMixState();
        gpAudio->SetClientMuteMask(gpAudio->GetClientMask("MixMenu"));
        mixSaved_ = true;
    }
    popupPaused_ = true;
}

void AiCopMng::ResumeFromPopup()
{
    // A reserved step of the resumption.
    UNIMPLEMENTED_ONCE();
    if (!popupPaused_)
        return;
    if (gpTimer)
        gpTimer->SetGameSpeed(savedGameSpeed_);
    // The mix is restored only if it was saved, as the audio service may have been absent when the
    // pause began.
    if (mixSaved_ && gpAudio)
        gpAudio->SetClientMuteMask(savedMixMask_);
    mixSaved_ = false;
    popupPaused_ = false;
}

// Holds the player's car under AI control and pauses the game until the answer; ClearPending gives
// the car back. With the money check on, the text tells whether the fine can be paid and whether
// cops are still in pursuit, and a player who is short gets no accept choice.
void AiCopMng::ShowFinePopup(int32_t total, bool checkMoney)
{
    CarState* car = AiLocalPlayerCar();
    if (car)
        car->aiControlled = true;
    PauseForPopup();
    char text[32];
    if (gpMngFlashLocalize)
        gpMngFlashLocalize->SetParam("FINE", FormatThousands(text, total));
    uint32_t textId = kTextFine;
    bool accept = true;
    if (checkMoney) {
        if (CopMoney() < total) {
            if (gpMngFlashLocalize)
                gpMngFlashLocalize->ClearParams();
            textId = kTextCannotPay;
            accept = false;
        } else {
            textId = car && CountChasingCops(car) > 0 ? kTextChasedFine : kTextFineToPay;
        }
    }
    if (gpMngChat)
        gpMngChat->Hide();
    LOG_DEBUG("Police fine popup: %d (text %u)\n", total, textId);
    if (hooks.openPopup)
        hooks.openPopup(textId, accept);
    else if (gpFlashPopup)
        gpFlashPopup->Open(1, textId, 0, nullptr, this, nullptr, 0, nullptr, accept, false, FlashPopup::kMessage);
    if (gpMngFlashLocalize)
        gpMngFlashLocalize->ClearParams();
}

// Decides whether a menu command must wait; true means that the caller must not carry it out now.
// A wanted player's command is stored with its movie or bookmark and the fine popup opens. The
// stored pointers are borrowed, so their objects have to live until the answer.
bool AiCopMng::Guard(uint32_t command, FlashListBookmark* bookmark, FlashPlayer* movie, bool pauseExempt)
{
    if (jailPending)
        return true;
    // PayAndRelease keeps the command pending while it replays it, so a replay that comes through
    // here again is let pass instead of opening a second popup.
    if (pendingCommand)
        return false;
    CarState* car = AiLocalPlayerCar();
    if (!car)
        return false;
    // During a fade or while the car is busy the command is swallowed without being stored, so it
    // has to be given again.
    if (PeekFadeRequest() != FadeRequest::kNone || car->IsBusy())
        return true;
    if (!car->infringement.IsWanted())
        return false;
    pendingCommand = command;
    pendingBookmark = bookmark;
    pendingMovie = movie;
    if (car->infringement.IsWanted()) {
        ComputeFines(car);
        ShowFinePopup(fineTotal, true);
    }
    if (!pauseExempt)
        PauseForPopup();
    return true;
}

bool AiCopMng::GuardBookmarkCommand(uint32_t command, FlashListBookmark* bookmark)
{
    return Guard(command, bookmark, nullptr, command == kCommandGoto);
}

bool AiCopMng::GuardMovieCommand(uint32_t command, FlashPlayer* movie)
{
    return Guard(command, nullptr, movie, command == kCommandGoto || command == kCommandGoed);
}

bool AiCopMng::GuardFreeRideCommand(uint32_t command)
{
    return Guard(command, nullptr, nullptr, command == kCommandGoto || command == kCommandGoed);
}

// Ends a parked command: forgets it together with the fine figures and returns the car to the
// player.
void AiCopMng::ClearPending(CarState* car)
{
    pendingCommand = 0;
    pendingMovie = nullptr;
    pendingBookmark = nullptr;
    carsDamaged = carFine = signsDamaged = signFine = fineTotal = 0;
    levelFactor = 1;
    if (car)
        car->aiControlled = false;
}

void AiCopMng::OnPopupAnswer(int32_t answer, void* userData, int32_t type)
{
    (void)userData;
    (void)type;
    // Answer 0 accepts the fine. Mode 5 can waive the payment through its hook, but the record is
    // cleared and the command replayed all the same.
    if (answer == 0) {
        const bool noFines = AiCopMng::ModeId() == 5 && hooks.missionChargesFines && !hooks.missionChargesFines();
        PayAndRelease(!noFines, true);
        return;
    }
    // The player declined, so the command is dropped. Goto and goed return to their HUD menus with
    // the pause kept; other commands resume the game. The infringement record is untouched, so a
    // player who is still wanted meets the popup again at the next command.
    if (pendingCommand == kCommandGoed) {
        if (FlashPlayer* hud = HudMovie())
            hud->GotoLabel("refresh", "menus", true);
    } else if (pendingCommand == kCommandGoto) {
        if (FlashPlayer* hud = HudMovie()) {
            hud->GotoLabel("options_stop", "menus", false);
            hud->GotoLabel("default", "menus/ss_menus/array/spots", true);
        }
    } else {
        ResumeFromPopup();
    }
    ClearPending(AiLocalPlayerCar());
}

// Settles the fine, takes the cops off the road and replays the parked command. The record is
// reset before the replay, so the player is no longer wanted when the command runs.
void AiCopMng::PayAndRelease(bool pay, bool resetRecord)
{
    CarState* car = AiLocalPlayerCar();
    settlementTime = AiCopMng::Now();
    if (pay)
        PayFine();
    if (gpAI) {
        gpAI->copsDisabled = 1;
        gpAI->pool.DisableCops();
    }
    enabled = false;
    if (resetRecord && car)
        car->infringement.Reset();
    const uint32_t command = pendingCommand;
    if (command != kCommandGoed && command != kCommandGoto)
        ResumeFromPopup();
    // The Guard wrappers pass a movie, a bookmark or neither, so one branch at most applies. A
    // command with neither goes back to free ride through its hook.
    if (pendingMovie) {
        if (hooks.movieCommandAction)
            hooks.movieCommandAction(command, pendingMovie);
        else if (command == kCommandGoma || command == kCommandGogp)
            MngFlash::GoToMap(pendingMovie);
        else if (command == kCommandGoed)
            MngFlash::GoToEditor();
    } else if (pendingBookmark) {
        if (hooks.bookmarkAction)
            hooks.bookmarkAction(command, pendingBookmark);
        else if (command == kCommandGoto)
            pendingBookmark->JumpToSelected();
    } else if (command && gpGameMode && hooks.freeRideAction) {
        // Only free ride holds its own commands behind a fine, and it replays them; once it
        // has ended there is nothing left to replay.
        hooks.freeRideAction(command);
    }
    // Left until after the replay, which needs the pending command and its pointers.
    ClearPending(car);
}

// ---- the arrest --------------------------------------------------------------------------

EntityCinematic* AiCopMng::FindArrestCinematic(const char* name) const
{
    // The arrest plays the island's cinematics unless another bank was given.
    ScenaricBank* bank = cinematicBank ? cinematicBank : gpScenaric ? gpScenaric->cinematicsBank : nullptr;
    if (!bank || !bank->IsReady())
        return nullptr;
    return static_cast<EntityCinematic*>(bank->FindEntity(kTypeCine, name));
}

bool AiCopMng::StartArrest()
{
    EntityCinematic* cinematic = FindArrestCinematic("c_police_defeat");
    if (!cinematic)
        return false;
    defeatCinematic = cinematic;
    // An arrest already showing is not started again. The false result covers this as well as a
    // missing cinematic.
    if (cinematic->IsPlaying())
        return false;
    if (hooks.showHud)
        hooks.showHud(true);
    else if (gpGameModeWorld)
        gpGameModeWorld->ShowHud(true);
    if (FlashPlayer* hud = HudMovie())
        hud->SetVariableInt("/:IsMapAvailable", 0);
    if (gpMngFade) {
        gpMngFade->ClearCompletion();
        gpMngFade->waitingFlags = 0;
        gpMngFade->StartFade(MngFade::kFlagRunning | MngFade::kFlagBefore2D, 0.5f, [this] { OnArrestFadeDone(); });
    } else {
        // Without the fade service nothing would call back, so the arrest goes straight on.
        OnArrestFadeDone();
    }
    return true;
}

bool AiCopMng::PlayArrestCinematic(const char* name, CarState* car)
{
    EntityCinematic* cinematic = FindArrestCinematic(name);
    if (!cinematic)
        return false;
    defeatCinematic = cinematic;
    cinematic->listener = this;
    // Placed at the car, its forward axis levelled, on the ground below it.
    const Matrix44& world = car->motion.worldTransform;
    Vec4 forward = world.row[2];
    forward.y = 0.0f;
    const float length = std::sqrt(forward.x * forward.x + forward.z * forward.z);
    // Flattened and scaled to length 1. A car pointing straight up or down has no horizontal
    // direction left, so the world's z axis stands in and a division by zero is avoided.
    forward = length > 1e-6f ? Vec4{forward.x / length, 0.0f, forward.z / length, 0.0f} : Vec4{0.0f, 0.0f, 1.0f, 0.0f};
    const Vec4 p = world.row[3];
    float ground = p.y;
    if (hooks.groundHeight)
        ground = hooks.groundHeight(p.x, p.z);
    else if (gpPhysics)
        ground = gpPhysics->GetGroundHeightAt(p.x, p.z);
    // The placement is relative to the streaming origin: a car at x = 5200 with the origin at 5000
    // is placed at 200.
    const Vec4 origin = gpWorldStreaming ? gpWorldStreaming->GetOriginPoint() : Vec4{0.0f, 0.0f, 0.0f, 0.0f};
    Matrix44 placement;
    // The forward vector turned a quarter about the vertical axis, which keeps the three axes at
    // right angles. A forward of (0, 0, 1) gives (1, 0, 0), so the rotation is then the identity.
    placement.row[0] = Vec4{forward.z, 0.0f, -forward.x, 0.0f};
    placement.row[1] = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
    placement.row[2] = forward;
    placement.row[3] = Vec4{p.x - origin.x, ground - origin.y, p.z - origin.z, 1.0f};
    cinematic->SetRootPlacement(placement);
    return cinematic->Play(true);
}

// Lateral position for a car standing 1 m inside the road edge, as a fraction of half the road
// width. A car 2 m wide on a road of 10 m gives c = 2 / 5 = 0.4, so 0.6, or -0.6 when the span
// runs backwards. A road of unknown width gives kNoLateral.
float AiCopMng::PullOverLateral(const AiRoadPos& spanStart, float carWidth)
{
    const AiRoadSegment* segment = spanStart.Segment();
    const float roadWidth = segment && segment->laneProfile ? segment->laneProfile->width : 0.0f;
    if (roadWidth <= 0.0f)
        return kNoLateral;
    const float c = (0.5f * carWidth + 1.0f) / (0.5f * roadWidth);
    return spanStart.forward ? 1.0f - c : c - 1.0f;
}

// Projects the car onto the road of its current span and keeps the span's direction of travel. The
// target is written only on success.
bool AiCopMng::PullOverTarget(const AiRoadPos& spanStart, const AiVec4& carPosition, AiRoadPos* target)
{
    AiRoadPath* path = spanStart.road ? AiGetRoadPath(spanStart.road) : nullptr;
    AiRoadPos p = spanStart;
    if (!path || !AiProjectOntoRoad(AiFrame::IdentityAt(carPosition), &p, nullptr, false, path))
        return false;
    p = p.TurnedTo(spanStart.forward != 0);
    // If the projection lands on the span's own start at an exact end of the road, it is moved a
    // tenth inwards, from 1 to 0.9 or from 0 to 0.1.
    if (p.SamePlace(spanStart)) {
        if (p.t == 1.0f)
            p.t = 0.9f;
        else if (p.t == 0.0f)
            p.t = 0.1f;
    }
    *target = p;
    return true;
}

void AiCopMng::OnArrestFadeDone()
{
    CarState* car = AiLocalPlayerCar();
    if (!car || !gpAI)
        return;
    // A fine settled within the grace delay, 5 s by default, calls the arrest off; the unset time
    // means that nothing has been settled yet.
    if (settlementTime != InfringementState::kUnsetTime && AiCopMng::Now() - settlementTime < gAiConfig.InfACGraceDelay)
        return;
    AiVehicle* vehicle = car->aiVehicle;
    if (vehicle && vehicle->locomotion) {
        AiRoadPos from, to;
        if (vehicle->controller && vehicle->controller->GetCurrentSpan(from, to) && from.road) {
            // Measured from the span the car is driving on, so that it is put at the roadside in
            // its own direction. If there is no such span or no usable width, the car stays where
            // it is and is still taken over.
            pullOverLateral = PullOverLateral(from, car->motion.dimensions.x);
            AiRoadPos target;
            if (pullOverLateral != kNoLateral && PullOverTarget(from, car->GetPosition(), &target))
                vehicle->navOpponent.PlaceCarOnRoad(target, pullOverLateral, false);
        }
        gpAI->pool.TakeOverPlayerCar(1, car);
    }
    EndRoadBlock();
    gpAI->ResetAI(false, GSAI::kKeepOpponents);
    gpAI->PauseOpponents(true);
    if (gpMngFade)
        gpMngFade->flags |= MngFade::kFlagHoldOpaque;
    PlayArrestCinematic("c_police_defeat", car);
    // The closing cinematic is prepared while the first one plays, since OnCinematicEvent starts
    // it as soon as the first has stopped.
    if (EntityCinematic* last = FindArrestCinematic("c_police_defeat_l"))
        last->PrepareResources();
}

bool AiCopMng::OnCinematicEvent(int32_t event, EntityCinematic* cinematic)
{
    CarState* car = AiLocalPlayerCar();
    if (event != kEventStopped || !cinematic || !car)
        return false;
    const char* name = cinematic->GetName();
    // The first cinematic has ended: the damage is priced while the record still holds its counts,
    // the fine is taken unless the mission waives it, and the summary is filled before the closing
    // cinematic starts. Names are compared without regard to case because the lookups spell them
    // in lower case.
    if (strcasecmp(name, "C_POLICE_DEFEAT") == 0) {
        ComputeFines(car);
        const bool noFines = AiCopMng::ModeId() == 5 && hooks.missionChargesFines && !hooks.missionChargesFines();
        if (!noFines)
            PayFine();
        FillFineSummary();
        StopVoices();
        PlayArrestCinematic("c_police_defeat_l", car);
    } else if (strcasecmp(name, "C_POLICE_DEFEAT_L") == 0) {
        // The closing cinematic has ended: the record is wiped, the car handed back, and traffic,
        // cops and opponents allowed again. Undoes what StartArrest and OnArrestFadeDone put in
        // place, including the locked map.
        cinematic->listener = nullptr;
        car->infringement.Reset();
        if (gpAI)
            gpAI->pool.TakeOverPlayerCar(2, car);
        if (gpCamera)
            gpCamera->ResetView();
        if (gpAI) {
            gpAI->pool.trafficAllowed = 1;
            gpAI->pool.copsEnabled = true;
            gpAI->trafficPaused = 0;
            gpAI->PauseOpponents(false);
        }
        car->infringement.underArrest = car->infringement.arrestFinished = false;
        if (FlashPlayer* hud = HudMovie())
            hud->SetVariableInt("/:IsMapAvailable", 1);
        if (hooks.continueWorldMode)
            hooks.continueWorldMode();
        else if (GameMechanism* mechanism = gpGameModeWorld ? gpGameModeWorld->GetMechanism() : nullptr)
            mechanism->HandleMessage(nullptr, 8, nullptr);
        // No cinematic flag of the flash service and no flag of the world mode is cleared here:
        // neither has a reader (README, "What it does not do yet").
        defeatCinematic = nullptr;
    }
    return false;
}

// ---- the saved record --------------------------------------------------------------------

void AiCopMng::SaveInfringement()
{
    if (CarState* car = AiLocalPlayerCar()) {
        savedInfringement = car->infringement;
        savedValid = true;
    }
}

void AiCopMng::RestoreInfringement()
{
    if (CarState* car = AiLocalPlayerCar()) {
        // The autopilot value belongs to the present moment, not to the save, so it is carried
        // over the copy. The saved record is then blanked, which makes a save good for one
        // restore.
        const uint8_t autopilot = car->infringement.autopilot;
        car->infringement = savedInfringement;
        car->infringement.autopilot = autopilot;
        savedInfringement.Reset();
        savedValid = false;
    }
}
