#pragma once
// GSRadioPC: the radio service the engine registers. Up to eight stations are listed: the
// game's station files (named by the radio command file or by mod packs) and the player's
// own stations, the subfolders of the "Radio" folder in the active profile's folder. The
// current station plays its tracks shuffled through the stream player; the end of a track
// moves on to another.

#include "audio/implementation/ka_audio_stream.h"
#include "audio/radio/gs_radio.h"
#include "audio/radio/radio_station.h"

#include <atomic>
#include <memory>
#include <string>

class RadioStreamPlayer;

class GSRadioPC final : public GSRadio, public kaAudioStreamEntryListener {
public:
    static constexpr int32_t kMaxListed = 8;
    static constexpr uint32_t kFilePoolSize = 8;
    static constexpr uint32_t kUserPoolSize = 4;

    // The active profile's folder; empty: no profile, so no user stations.
    using ProfileFolderQuery = std::function<std::string()>;

    GSRadioPC();
    ~GSRadioPC() override;

    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;
    void OnStop() override;
    void OnStart() override;
    using kaAudioStreamEntryListener::OnStop;

    RadioStation* LoadStation(const char* path, const char* trackFolder) override;
    void RemoveStation(RadioStation* station) override;
    const char* GetStationName() const override { return stationName; }
    const char* GetArtist() const override { return artist; }
    const char* GetTitle() const override { return title; }
    bool TurnOn() override;
    bool TurnOff() override;
    void NextStation() override;
    void PreviousStation() override;
    bool NextTrack() override;
    void SkipTrack() override { NextTrack(); }
    bool SelectStationByKey(uint64_t key) override;

    // The voice's notifications: a start takes the track's texts, the end asks for another.
    void OnPlay(kaAudioStreamEntry* voice) override;
    void OnEnd(kaAudioStreamEntry* voice) override;

    void ScanUserStations();
    // Lists a station in the first free place; false when the list is full.
    bool AddStation(RadioStation* station);

    int32_t GetStationCount() const { return count; }
    int32_t GetCurrentIndex() const { return currentIndex; }
    RadioStation* GetStation(int32_t i) const { return i >= 0 && i < count ? list[i] : nullptr; }
    RadioStationPool* GetFilePool() const { return filePool.get(); }
    RadioStationPool* GetUserPool() const { return userPool.get(); }
    RadioStreamPlayer* GetPlayer() const { return player.get(); }
    bool IsAdvancePending() const { return advance.load(); }

    void SetRand15(RadioRand15 generator) { rand15 = std::move(generator); }
    void SetProfileFolderQuery(ProfileFolderQuery query) { profileFolder = std::move(query); }

private:
    bool PlayCurrentTrack();
    void SetStationText(const char* name);
    void ClearTrackTexts();

    std::unique_ptr<RadioStreamPlayer> player;
    std::unique_ptr<RadioStationPool> filePool;
    std::unique_ptr<RadioStationPool> userPool;
    RadioStation* list[kMaxListed] = {};
    int32_t count = 0;
    int32_t currentIndex = 0;
    char stationName[RadioStation::kNameChars + 1] = {};
    char artist[RadioStation::kNameChars + 1] = {};
    char title[RadioStation::kNameChars + 1] = {};
    std::atomic<bool> advance{false}; // set on the audio thread when a track ends
    RadioRand15 rand15;
    ProfileFolderQuery profileFolder;
};
