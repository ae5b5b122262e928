/*
 * Plays a chosen cinematic of a scenario bank in the game world, steered from a Flash movie.
 * OnFlashMessage stores the chosen names, and GoToBankSpot moves the player's car, the stream and
 * the camera and requests the play. Update waits until an opened interior is live, or its frame
 * limit runs out, and then calls PlayCinematic, which loads the bank and starts the entity found
 * there. That entity belongs to the bank, and an open interior relies on its own bank, so
 * StopCinematic and ReleaseInterior take the users down before the banks. Pausing and resuming go
 * through the cinematic's sound and the global game speed.
 */
#include "game/cinviewer/gm_cin_viewer.h"

#include "core/logger.h"
#include "filesystem/bank.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/cinematic/cinematic_player.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scene_interior.h"
#include "game/scenaric/spots.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "game_mode_table.h"
#include "gs_timer.h"
#include "platform/file_system.h"
#include "render/camera/gs_camera.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kCinViewerSpotFolder = "Level/Rided/Spots/";
constexpr const char* kCinViewerInteriorFolder = "Interior/";

// The first letter alone decides: "EAS_A" counts as a spot bank, while other names, the empty one
// included, are looked for among the interiors.
bool CinViewerIsSpotBank(const std::string& name)
{
    return !name.empty() && (name[0] == 'E' || name[0] == 'e');
}

std::string CinViewerUpper(std::string text)
{
    // std::toupper is undefined for negative values other than EOF, so each character passes
    // through unsigned char first.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::array<char, 8> MakeSpotKey(const char* name)
{
    std::array<char, 8> key{};
    // A null name leaves the key all zero. Longer names are cut after eight characters, so
    // "eas_a001x.bnk" and "EAS_A001.bnk" both give "EAS_A001".
    for (size_t i = 0; name && i < key.size() && name[i] && name[i] != '.'; ++i)
        key[i] = char(std::toupper(static_cast<unsigned char>(name[i])));
    return key;
}

int32_t CinViewerInteriorKind(const std::array<char, 8>& key)
{
    // Only upper-case letters are matched, so the key has to be one made by MakeSpotKey. The zero
    // first byte of an empty name ends in the default case.
    switch (key[0]) {
    case 'G':
        return 10;
    case 'I':
    case 'D':
    case 'R':
        return 16;
    default:
        return -1;
    }
}

std::string FindCinematicResource(const char* cinematicName, const std::vector<CinViewerBankEntry>& entries)
{
    std::string wanted = cinematicName ? cinematicName : "";
    // "C_BUY_HOUSE" becomes "BUY_HOUSE", which then matches an entry such as "dir/x_buy_house.cin"
    // by the end of its bare name "x_buy_house".
    if (wanted.size() >= 2 && (wanted[0] == 'C' || wanted[0] == 'c') && wanted[1] == '_')
        wanted.erase(0, 2);
    wanted = CinViewerUpper(wanted);
    std::string fallback;
    for (const CinViewerBankEntry& entry : entries) {
        // The size test comes first so that memcmp has four bytes to read.
        if (entry.data.size() <= 3 || std::memcmp(entry.data.data(), "CIN!", 4) != 0)
            continue;
        const size_t slash = entry.name.find_last_of("/\\");
        std::string name = slash == std::string::npos ? entry.name : entry.name.substr(slash + 1);
        name = name.substr(0, name.find('.'));
        if (fallback.empty())
            fallback = name;
        const std::string upper = CinViewerUpper(name);
        // The length test keeps the unsigned subtraction from wrapping when the entry's name is
        // shorter than the wanted one. An empty wanted name matches the first cinematic entry, the
        // same one the fallback holds.
        if (upper.size() >= wanted.size() && upper.compare(upper.size() - wanted.size(), wanted.size(), wanted) == 0)
            return name;
    }
    return fallback;
}

int32_t CinViewerProgress(float time, float length)
{
    // Written as a negated comparison so that a NaN length is turned away along with zero and
    // negative ones.
    if (!(length > 0.0f))
        return 0;
    // At 1.5 of a length of 3.0 this is 900 / 3 = 300, and at the end it is 600, so the bar runs
    // from 0 to 600.
    return int32_t(float(int32_t(time * 600.0f)) / length);
}

void AddCinViewerBankFiles(const char* folder, std::vector<std::string>& names)
{
    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolder(folder, entries))
        return;
    for (const platform::FolderEntry& entry : entries) {
        if (entry.name == "." || entry.name == ".." || entry.isFolder)
            continue;
        const size_t dot = entry.name.rfind('.');
        // The comparison is case-sensitive and looks at the last dot only: "a.b.bnk" is taken,
        // "a.BNK" is not. Names are appended, so Init can gather two folders in one list.
        if (dot != std::string::npos && entry.name.compare(dot, std::string::npos, ".bnk") == 0)
            names.push_back(entry.name);
    }
}

void FlashListCinViewer::FillLine(int32_t row, int32_t line)
{
    // The movie can ask for more lines than there are strings; lines past the end are put in the
    // empty state instead of showing text.
    if (!strings || row < 0 || row >= int32_t(strings->size())) {
        SetLineState(kLineEmpty, line);
        return;
    }
    SetLineText(line, "name", (*strings)[size_t(row)].c_str());
}

const char* FlashListCinViewer::GetSelectedText() const
{
    const int32_t row = SelectedRow();
    if (!strings || row < 0 || row >= int32_t(strings->size()))
        return nullptr;
    return (*strings)[size_t(row)].c_str();
}

GMCinViewer::GMCinViewer()
{
    // The lists keep pointers to these member vectors, not copies, so refilling a vector changes
    // what its list shows without another SetStrings.
    bankList.SetStrings(&bankNames);
    cinematicList.SetStrings(&cinematicNames);
}

GMCinViewer::~GMCinViewer()
{
    StopCinematic();
}

bool GMCinViewer::Init(EngineInstance* instance)
{
    playRequested = false;
    bankNames.clear();
    AddCinViewerBankFiles(kCinViewerSpotFolder, bankNames);
    AddCinViewerBankFiles(kCinViewerInteriorFolder, bankNames);
    // With a current spot the viewer opens at that spot's bank, the one the spot streaming
    // runs there.
    const std::string spotBank = gpScenaric ? gpScenaric->CurrentSpotBankPath() : std::string();
    if (!spotBank.empty())
        ListCinematics(nullptr, spotBank);
    const bool ready = GameModeWorld::Init(instance);
    if (!spotBank.empty()) {
        const size_t slash = spotBank.find_last_of("/\\");
        // Takes at most eight characters after the last separator, the length of a spot key:
        // "Level/Rided/Spots/EAS_A001.bnk" gives "EAS_A001".
        currentBank = spotBank.substr(slash == std::string::npos ? 0 : slash + 1, 8);
        // The scenario service names no current cinematic: nothing plays until one is chosen.
        currentCinematic.clear();
    }
    return ready;
}

FlashPlayer* GMCinViewer::ViewerMovie() const
{
    return gpFlash ? gpFlash->GetLoadedMovie("VIEWER") : nullptr;
}

void GMCinViewer::Start()
{
    GameModeWorld::Start();
    // This also requests a play. After Init has cleared the name at a current spot, PlayCinematic
    // only stops what runs and returns.
    GoToBankSpot(currentBank);
    if (gpCamera)
        gpCamera->SetView(kCinematicCameraView, 0, 0.0f);
    if (FlashPlayer* movie = ViewerMovie()) {
        bankList.Bind(movie, "/array_bnk");
        cinematicList.Bind(movie, "/array_cine");
        flashGM.AddListener("bnkl", &bankList);
        flashGM.AddListener("cinl", &cinematicList);
    }
}

uint64_t CinViewerSpotKeyValue(const char* name)
{
    const std::array<char, 8> key = MakeSpotKey(name);
    uint64_t value = 0;
    // The first character lands in the lowest byte, whatever the machine's byte order: "EAS_A"
    // gives 0x415F534145.
    for (size_t i = 0; i < key.size(); ++i)
        value |= uint64_t(uint8_t(key[i])) << (8 * i);
    return value;
}

void GMCinViewer::GoToBankSpot(const std::string& bankName)
{
    // Only requests the play; Update carries it out. The request is made even when no spot is
    // found, and the wait starts again from zero.
    playRequested = true;
    waitFrames = 0;
    spot = nullptr;
    if (!gpScenaric)
        return;
    SpotTables& tables = gpScenaric->GetSpotTables();
    int32_t index = tables.world.IndexOf(CinViewerSpotKeyValue(bankName.c_str()));
    // A bank without a spot of its own, such as an interior's, falls back to the current spot, and
    // failing that to the sector record "EAS_A". In that last case the index stays negative and
    // the current spot index is left alone.
    if (index < 0 && gpScenaric->currentSpotIndex >= 0 && tables.world.Record(uint32_t(gpScenaric->currentSpotIndex)))
        index = gpScenaric->currentSpotIndex;
    if (index >= 0)
        spot = tables.world.Record(uint32_t(index));
    else
        spot = tables.sectors.Find(CinViewerSpotKeyValue("EAS_A"));
    if (!spot)
        return;
    const Vec4 place = {SpotData::X(spot), SpotData::Y(spot), SpotData::Z(spot), 1.0f};
    // The player's car jumps to the spot (the stream and the start follow below either way).
    TeleportPlayer(place);
    if (index >= 0)
        gpScenaric->currentSpotIndex = index;
    if (gpWorld) {
        gpWorld->SetStreamPosition(&place);
        gpWorld->SetStartLocation(place);
    }
    if (gpCamera)
        gpCamera->PlaceBehind(place, 0.0f);
}

void GMCinViewer::ListCinematics(const char* folder, const std::string& name)
{
    cinematicNames.clear();
    // The bank is loaded into a local object just to read the names. They are copied into strings
    // before the unload, so nothing in the list points into the bank.
    ScenaricBank listed;
    LoadScenaricBank(folder, name.c_str(), &listed, false);
    for (void* element : listed.entities.elements)
        if (const auto* entity = static_cast<const Entity*>(element); entity && entity->TypeCode() == EntityCode::kCINE)
            cinematicNames.push_back(entity->name);
    if (gpScenaric)
        gpScenaric->UnloadBank(&listed);
    else
        listed.Unload();
}

void GMCinViewer::Update(float delta, float time)
{
    GameModeWorld::Update(delta, time);
    if (interior)
        interior->Update();
    // The request becomes pending here and both flags stay set until the play has been tried, so
    // IsPlayPending holds through the whole wait.
    if (playRequested)
        playPending = true;
    if (playPending) {
        const bool ready = !interior || interior->state == SceneInterior::kLive;
        // Frames are counted only while an interior is not yet live. After 600 of them, ten
        // seconds at 60 frames a second, the play goes ahead without it.
        if (ready || ++waitFrames >= kPlaceWaitFrames) {
            PlayCinematic(currentCinematic);
            playRequested = false;
            playPending = false;
        }
    }
    if (!cinematic)
        return;
    if (FlashPlayer* movie = ViewerMovie()) {
        if (cinematic->duration > 0.0f)
            movie->SetSpriteProperty("barre/cur", 0, float(CinViewerProgress(cinematic->currentTime, cinematic->duration)));
        movie->SetVariableFloat("/:cur_time", cinematic->currentTime);
    }
}

void GMCinViewer::PlayCinematic(const std::string& name)
{
    // Must come before the load below: the previous cinematic lives in the same bank member that
    // is about to be filled again.
    StopCinematic();
    if (gpCamera)
        gpCamera->ClearOverride();
    if (name.empty() || !gpScenaric || currentBank.empty())
        return;
    Matrix44 placement;
    placement.row[3] = Vec4{kDefaultPlacement[0], kDefaultPlacement[1], kDefaultPlacement[2], 1.0f};
    const uint8_t* spotPlacement = nullptr;
    // A live interior decides the placement first, then the spot, then the default position. An
    // interior that has not become live in time is passed over.
    const bool atInterior = interior && interior->state == SceneInterior::kLive;
    if (atInterior) {
        placement = interior->GetPlacementMatrix(GM_CIN_VIEWER);
    } else if (spot) {
        spotPlacement = gpScenaric->GetSpotTables().sectors.Find(SpotData::Key(spot));
        placement.row[3] = Vec4{SpotData::X(spot), SpotData::Y(spot), SpotData::Z(spot), 1.0f};
    }
    bank.SetPlacement(placement);
    LoadScenaricBank(CinViewerIsSpotBank(currentBank) ? "Level/Rided/Spots" : "Interior", currentBank.c_str(), &bank,
                     false);
    // Set before the search, so that StopCinematic unloads the bank even when the name is not
    // found and this method returns early.
    bankLoaded = true;
    // The bank's CINE entity of that name binds the cinematic resource its name ends with
    // (else the bank's first), as the resource search does.
    EntityCinematic* found = bank.FindCinematic(name.c_str());
    if (!found)
        found = static_cast<EntityCinematic*>(bank.FindEntity(EntityCode::kCINE, name.c_str()));
    if (!found)
        return;
    cinematic = found;
    // The entity belongs to the bank, so StopCinematic must stop it without deleting it.
    ownsCinematic = false;
    cinematic->listener = this;
    cinematic->scenarioBank = &bank;
    if (atInterior) {
        LOG_DEBUG("Cinematic '%s' of bank '%s' plays in its interior at %.1f %.1f %.1f\n", name.c_str(),
                  currentBank.c_str(), double(placement.row[3].x), double(placement.row[3].y),
                  double(placement.row[3].z));
        cinematic->PlaceAtInterior(interior->spot, placement);
    } else if (spotPlacement) {
        cinematic->PlayAtSpot(spot, 0.0f);
    } else {
        // The root translation is relative to the streaming origin: with the origin at x 9000, the
        // default x of 9200 becomes 200. Without the streaming service the origin counts as zero.
        const Vec4 origin = gpWorldStreaming ? gpWorldStreaming->GetOrigin() : Vec4{};
        const Vec4& at = placement.row[3];
        cinematic->rootTranslation[0] = at.x - origin.x;
        cinematic->rootTranslation[1] = at.y - origin.y;
        cinematic->rootTranslation[2] = at.z - origin.z;
        cinematic->rootPlaced = true;
        cinematic->startValue = 0.0f;
        cinematic->Play();
    }
    speed = 1.0f;
}

void GMCinViewer::StopCinematic()
{
    // The cinematic is stopped while its bank is still loaded, as the unload takes the entity with
    // it. A second call finds nothing to do, which lets the destructor, Release and
    // ReleaseInterior all call this.
    if (cinematic) {
        cinematic->Stop(true);
        if (ownsCinematic)
            delete cinematic;
    }
    cinematic = nullptr;
    ownsCinematic = false;
    if (bankLoaded) {
        if (gpScenaric)
            gpScenaric->UnloadBank(&bank);
        else
            bank.Unload();
        bankLoaded = false;
    }
}

void GMCinViewer::ReleaseInterior()
{
    StopCinematic();
    if (gpCamera)
        gpCamera->ClearOverride();
    // The interior was opened on a pointer to interiorBank, so it is closed and destroyed before
    // that bank is unloaded.
    if (interior)
        interior->Close();
    interior.reset();
    if (interiorBank && interiorBank->IsLoaded())
        interiorBank->Unload();
    interiorBank.reset();
}

bool GMCinViewer::OpenInterior(const std::string& bankName)
{
    const std::string path = GetFileServiceSettings().ResourceRoot() + kCinViewerInteriorFolder + bankName + ".bnk";
    // Loaded into a local pointer first: on failure neither the bank nor the interior member has
    // been touched.
    auto loaded = std::make_unique<Bank>();
    // A missing bank is a warning of the viewer's own, not a failed read of the file service.
    if (!gpFile || !gpFile->Exists(path.c_str()) || !SceneInterior::LoadBank(*loaded, path)) {
        LOG_WARN("Failed to load interior bank '%s'\n", path.c_str());
        return false;
    }
    interiorBank = std::move(loaded);
    interior = std::make_unique<SceneInterior>();
    interior->interiorKind = CinViewerInteriorKind(MakeSpotKey(bankName.c_str()));
    interior->Open(interiorBank.get(), false, 0);
    return true;
}

void GMCinViewer::SetPaused(bool pause)
{
    // Sets the mark and the sound only. Stopping game time is the work of FreezeClock, which
    // callers add where they need it.
    paused = pause;
    if (cinematic)
        cinematic->SetSoundMuted(pause);
}

void GMCinViewer::FreezeClock()
{
    if (!gpTimer)
        return;
    const float scale = gpTimer->GetGameSpeed();
    // A speed of zero is not saved. Otherwise a second freeze in a row would store 0 and
    // RestoreClock would leave the game standing.
    if (scale != 0.0f && scale != savedTimeScale)
        savedTimeScale = scale;
    gpTimer->SetGameSpeed(0.0f);
}

void GMCinViewer::RestoreClock()
{
    if (gpTimer)
        gpTimer->SetGameSpeed(savedTimeScale);
}

bool GMCinViewer::OnFlashMessage(uint32_t message, FlashPlayer* movie)
{
    switch (message) {
    case FlashCode("rewd"):
    case FlashCode("frwd"): {
        const float step = message == FlashCode("rewd") ? -1.0f : 1.0f;
        // With a cinematic loaded the two buttons move it by 1/60 of a second and mark it paused,
        // so that the next "play" resumes it; without one they change the speed by 1.
        if (cinematic) {
            SetPaused(true);
            cinematic->currentTime += step * kFrameStep;
        } else {
            speed += step;
        }
        if (cinematic)
            cinematic->speed = speed;
        return true;
    }
    case FlashCode("cich"): {
        const char* selected = cinematicList.GetSelectedText();
        currentCinematic = selected ? selected : "";
        if (cinematic) {
            if (FlashPlayer* viewer = ViewerMovie())
                viewer->SetVariableInt("/:IsPlay", 0);
            SetPaused(false);
            // A pause or a reached end may have frozen the game speed, and the newly chosen
            // cinematic needs it running.
            RestoreClock();
            StopCinematic();
        }
        GoToBankSpot(currentBank);
        return true;
    }
    case FlashCode("bnch"): {
        const char* selected = bankList.GetSelectedText();
        currentBank = selected ? selected : "";
        // The list shows file names while the current bank is kept bare: "EAS_A.bnk" becomes
        // "EAS_A".
        currentBank = currentBank.substr(0, currentBank.find('.'));
        ListCinematics(CinViewerIsSpotBank(currentBank) ? "Level/Rided/Spots" : "Interior", currentBank);
        currentCinematic = cinematicNames.empty() ? "" : cinematicNames.front();
        GoToBankSpot(currentBank);
        // The old interior goes and the new one opens before the next Update, which carries out
        // the play requested just above.
        ReleaseInterior();
        if (!CinViewerIsSpotBank(currentBank))
            OpenInterior(currentBank);
        return true;
    }
    case FlashCode("strt"):
        if (cinematic) {
            speed = 1.0f;
            cinematic->speed = speed;
            RestoreClock();
            SetPaused(false);
            cinematic->currentTime = 0.0f;
            if (FlashPlayer* viewer = ViewerMovie())
                viewer->SetVariableInt("/:IsPlay", 0);
        }
        return true;
    case FlashCode("play"):
        if (cinematic) {
            if (paused) {
                SetPaused(false);
                RestoreClock();
                speed = 1.0f;
                cinematic->speed = speed;
            } else {
                SetPaused(true);
                FreezeClock();
            }
        }
        return true;
    default:
        return GameModeWorld::OnFlashMessage(message, movie);
    }
}

bool GMCinViewer::OnCinematicEvent(int32_t event, EntityCinematic* played)
{
    if (played && played == cinematic) {
        FlashPlayer* viewer = ViewerMovie();
        if (event == CinematicPlayer::kEventStarted) {
            if (viewer)
                viewer->SetVariableFloat("/:total_time", played->duration);
            return true;
        }
        if (event == CinematicPlayer::kEventEndReached) {
            // The movie's IsPlay becomes 1 when playback halts at the end and 0 when the cinematic
            // is restarted or replaced.
            if (viewer)
                viewer->SetVariableInt("/:IsPlay", 1);
            // The cinematic is paused and not stopped, so it and its bank stay loaded and "strt"
            // can run it again from time 0.
            SetPaused(true);
            FreezeClock();
            return true;
        }
    }
    return GameModeWorld::OnCinematicEvent(event, played);
}

void GMCinViewer::Stop()
{
    GameModeWorld::Stop();
    // The listeners are members of this mode, so the pointers handed over in Start are withdrawn
    // here.
    flashGM.RemoveListener(&bankList);
    flashGM.RemoveListener(&cinematicList);
}

void GMCinViewer::Release()
{
    StopCinematic();
    if (gpCamera)
        gpCamera->ClearOverride();
    ReleaseInterior();
    GameModeWorld::Release();
}
