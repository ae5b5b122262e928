/*
 * Keeps the list of stations and plays random tracks of the current one through the stream player.
 * The two pools own the station records and the list only points at them, so a record has to leave
 * the list when it goes back. A track that ends and a track that fails to start both set the
 * advance flag, and the next Update answers it with NextTrack. Track texts are cleared on a change
 * and filled in when the voice reports its start. Init creates the player and pools, and Release
 * undoes this along with the callbacks that capture the object.
 */
#include "audio/radio/gs_radio_pc.h"

#include "audio/audio_client.h"
#include "audio/gs_audio.h"
#include "audio/radio/radio_id3.h"
#include "audio/radio/radio_stations.h"
#include "audio/radio/radio_stream_player.h"
#include "config/gs_config.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "filesystem/file_direct_access.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "input/input_ui_hooks.h"
#include "platform/file_system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

void CopyRadioText(char (&destination)[RadioStation::kNameChars + 1], const char* text)
{
    std::snprintf(destination, sizeof destination, "%s", text ? text : "");
}

// The savegame folder joined with the active profile's name, when that name stays one
// folder level.
std::string ProgramProfileFolder()
{
    InputUiHooks* hooks = GetInputUiHooks();
    if (!gpFile || !hooks)
        return {};
    const std::string profile = hooks->CurrentProfileName();
    if (profile.empty() || !FileDirectAccess::IsSafeFolderName(profile.c_str(), false))
        return {};
    const std::string saves = gpFile->SaveFolderPath(4);
    return saves.empty() ? std::string() : platform::JoinPath(saves, profile.c_str());
}

// A station file, whole: from the boot data and the file service in the configured order.
bool LoadStationFile(const char* path, std::vector<uint8_t>& out)
{
    auto fromBoot = [&] {
        uint32_t size = 0;
        const uint8_t* data = gpBootDatas ? gpBootDatas->Find(path, &size) : nullptr;
        if (!data)
            return false;
        // The bytes are copied, so both sources leave the caller with a buffer of its own.
        out.assign(data, data + size);
        return true;
    };
    auto fromFiles = [&] {
        void* content = nullptr;
        uint32_t size = 0;
        if (!gpFile || !gpFile->LoadFile(path, &content, &size))
            return false;
        const auto* bytes = static_cast<const uint8_t*>(content);
        out.assign(bytes, bytes + size);
        std::free(content);
        return true;
    };
    // The second source is tried only when the first one fails.
    if (gpConfig && gpConfig->GetLoadFlag(kLoadSearchInBootFirst))
        return fromBoot() || fromFiles();
    return fromFiles() || fromBoot();
}

} // namespace

GSRadioPC::GSRadioPC()
{
    // The mask keeps the result within 0 to 32767 whatever RAND_MAX is.
    rand15 = [] { return int32_t(std::rand() & 0x7FFF); };
    profileFolder = &ProgramProfileFolder;
}

GSRadioPC::~GSRadioPC()
{
    // The base destructor could no longer reach this class's Release, so it is called here; after
    // an earlier Release the guard at its top makes it return at once.
    Release();
}

bool GSRadioPC::Init(EngineInstance* engineInstance)
{
    // The base comes first because it acquires the client handed to the player, which may be null.
    if (!GSRadio::Init(engineInstance))
        return false;
    player = std::make_unique<RadioStreamPlayer>(client, this);
    filePool = std::make_unique<RadioStationPool>(kFilePoolSize);
    userPool = std::make_unique<RadioStationPool>(kUserPoolSize);
    gRadioAddStation = [this](const std::string& stationFile, const std::string& trackFolder) {
        return LoadStation(stationFile.c_str(), trackFolder.c_str()) != nullptr;
    };
    if (gpAudio)
        gpAudio->SetRadioQuery([this] { return IsPlaying(); });
    return true;
}

void GSRadioPC::Release()
{
    if (!filePool && !player && !display)
        return;
    // The player goes before the stations whose tracks it plays and before the base drops the
    // client. A record does not tell which pool it came from, so the file pool is asked first and
    // the user pool gets what it refuses.
    player.reset();
    for (int32_t i = 0; i < count; ++i)
        if (!filePool->Give(list[i]))
            userPool->Give(list[i]);
    std::fill(std::begin(list), std::end(list), nullptr);
    count = currentIndex = 0;
    filePool.reset();
    userPool.reset();
    stationName[0] = artist[0] = title[0] = '\0';
    gRadioAddStation = nullptr;
    if (gpAudio)
        gpAudio->SetRadioQuery(nullptr);
    playing = false;
    GSRadio::Release();
}

void GSRadioPC::OnStop()
{
    // Turning off first clears the on flag, so removing the current station below does not start a
    // track of another one. The loop walks the pool and not the list, because RemoveStation shifts
    // the list. Stations from files stay listed; OnStart scans the user's again.
    TurnOff();
    if (!userPool)
        return;
    for (uint32_t i = 0; i < userPool->GetCapacity(); ++i)
        if (userPool->IsUsed(i))
            RemoveStation(userPool->At(i));
}

void GSRadioPC::OnStart()
{
    GSRadio::OnStart();
    ScanUserStations();
}

void GSRadioPC::SetStationText(const char* name)
{
    CopyRadioText(stationName, name);
}

void GSRadioPC::ClearTrackTexts()
{
    artist[0] = title[0] = '\0';
}

RadioStation* GSRadioPC::LoadStation(const char* path, const char* trackFolder)
{
    // Checking for a free record before reading the file means that Take below has one to give.
    if (!filePool || filePool->IsFull() || !path)
        return nullptr;
    std::vector<uint8_t> file;
    if (!LoadStationFile(path, file))
        return nullptr;
    RadioStation* station = filePool->Take();
    station->ParseStationFile(file.data(), file.size(), trackFolder);
    LOG_DEBUG("Radio station '%s' loaded from '%s' (%d tracks)\n", station->name, path, station->trackCount);
    AddStation(station); // a full list leaves it loaded but not listed
    return station;
}

bool GSRadioPC::AddStation(RadioStation* station)
{
    if (!station || count >= kMaxListed)
        return false;
    const int32_t place = count++;
    list[place] = station;
    // The index is 0 while the list is empty, so the first station added becomes the current one
    // and supplies the station text.
    if (place == currentIndex)
        SetStationText(station->name);
    return true;
}

void GSRadioPC::ScanUserStations()
{
    if (!userPool)
        return;
    const std::string profile = profileFolder ? profileFolder() : std::string();
    if (profile.empty())
        return;
    const std::string folder = platform::JoinPath(profile, "Radio");
    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolder(folder.c_str(), entries))
        return;
    std::error_code ec;
    const std::string root = std::filesystem::canonical(folder, ec).generic_string();
    if (ec)
        return;
    for (const platform::FolderEntry& entry : entries) {
        // Folders without tracks hand their record back, so the pool's limit of four counts only
        // the stations that were kept.
        if (userPool->IsFull())
            break;
        if (!entry.isFolder)
            continue;
        RadioStation* station = userPool->Take();
        // The converted name is passed only as the name; the path uses the entry as listed, so it
        // still matches the folder on disk.
        const std::string name = RadioUtf8ToLatin1(entry.name);
        station->ScanFolder(name.c_str(), platform::JoinPath(folder, entry.name.c_str()).c_str(), root);
        // A record that is not listed goes back at once: nothing could ever remove it.
        if (station->trackCount < 1 || !AddStation(station))
            userPool->Give(station);
    }
}

bool GSRadioPC::PlayCurrentTrack()
{
    // False covers a missing station, track or player as well as a refused start. Callers store
    // the opposite in advance so that another track is tried.
    RadioStation* station = GetStation(currentIndex);
    const RadioTrack* track = station ? station->CurrentTrack() : nullptr;
    return track && player && player->Play(track->path, track->userFile == 0);
}

bool GSRadioPC::TurnOn()
{
    // Fails only when there is no current station or no track can be picked. A track that does not
    // start still counts as on, with advance set for a retry. The on flag itself is left to the
    // caller.
    if (currentIndex >= count)
        return false;
    RadioStation* station = list[currentIndex];
    station->ResetShuffle();
    if (!station->PickRandomTrack(rand15))
        return false;
    SetStationText(station->name);
    advance = !PlayCurrentTrack();
    return true;
}

bool GSRadioPC::TurnOff()
{
    ClearTrackTexts();
    if (player)
        player->Stop();
    return GSRadio::TurnOff();
}

void GSRadioPC::NextStation()
{
    ClearTrackTexts();
    // Wraps at the end: with three stations, 2 goes to 0. An empty list keeps index 0, and TurnOn
    // then returns false.
    currentIndex = currentIndex + 1 >= count ? 0 : currentIndex + 1;
    TurnOn();
}

void GSRadioPC::PreviousStation()
{
    ClearTrackTexts();
    // With three stations, 0 goes to 2; the count test keeps an empty list from giving -1.
    currentIndex = currentIndex > 0 ? currentIndex - 1 : (count > 0 ? count - 1 : 0);
    TurnOn();
}

bool GSRadioPC::NextTrack()
{
    ClearTrackTexts();
    // Unlike TurnOn, this does not reset the shuffle, so the station carries on with its current
    // one.
    if (currentIndex >= count || !list[currentIndex]->PickRandomTrack(rand15))
        return false;
    const bool played = PlayCurrentTrack();
    advance = !played;
    return played;
}

bool GSRadioPC::SelectStationByKey(uint64_t key)
{
    // The first station whose name hashes to the key wins, and index 0 is the fallback. The result
    // is true only if the station was found, the radio is on and TurnOn succeeded, so a found
    // station on a switched-off radio is selected but gives false.
    currentIndex = 0;
    int32_t found = -1;
    for (int32_t i = 0; i < count && found < 0; ++i)
        if (ComputeNameKey(list[i]->name) == key)
            found = i;
    // The station text names the station that is now current, found or not.
    currentIndex = std::max(found, 0);
    if (currentIndex < count)
        SetStationText(list[currentIndex]->name);
    return found >= 0 && on ? TurnOn() : false;
}

void GSRadioPC::RemoveStation(RadioStation* station)
{
    if (!station)
        return;
    int32_t place = -1;
    for (int32_t i = 0; i < count; ++i)
        if (list[i] == station)
            place = i;
    auto giveBack = [this, station] {
        if (filePool && !filePool->Give(station) && userPool)
            userPool->Give(station);
    };
    if (place < 0) {
        giveBack(); // an unlisted station only goes back to its pool
        return;
    }
    // This is noted before the list moves. The player stops before the record goes back, since the
    // pool may hand that record out again.
    const bool wasCurrent = place == currentIndex;
    if (wasCurrent && player)
        player->Stop();
    giveBack();
    for (int32_t i = place; i + 1 < count; ++i)
        list[i] = list[i + 1];
    list[--count] = nullptr;
    // With four stations and index 2, removing place 0 gives index 1, which is still the same
    // station. Removing place 2 itself makes the one before it current, and removing a current
    // first station leaves index 0 on its successor.
    if (currentIndex >= place)
        currentIndex = std::max(0, currentIndex - 1);
    // This holds only when the last station has gone.
    if (currentIndex >= count) {
        stationName[0] = '\0';
        TurnOff();
        return;
    }
    SetStationText(list[currentIndex]->name);
    // The new station resumes its own current track; if it has none, the next Update picks one.
    if (wasCurrent && on)
        advance = !PlayCurrentTrack();
}

void GSRadioPC::OnPlay(kaAudioStreamEntry*)
{
    // Until the voice starts, the cleared title makes the base show the station name instead.
    RadioStation* station = GetStation(currentIndex);
    const RadioTrack* track = station ? station->CurrentTrack() : nullptr;
    CopyRadioText(artist, track ? track->artist : "");
    CopyRadioText(title, track ? track->title : "");
}

void GSRadioPC::OnEnd(kaAudioStreamEntry*)
{
    // Only the flag is set here, so the track list and texts are changed from Update and not from
    // inside the voice's notification.
    advance = true;
}

void GSRadioPC::Update(float time, float delta)
{
    // The base reads the buttons last, so a new volume reaches the player, and a new on state
    // reaches the playing flag, one Update later.
    if (player)
        player->SetVolume(volume);
    if (advance)
        NextTrack();
    playing = on && client && !client->GetConfig()->paused;
    GSRadio::Update(time, delta);
}
