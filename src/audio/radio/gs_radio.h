#pragma once
// GSRadio ("[GSRadio]"): the in-car radio as a game service. It owns the radio's audio
// client "ClientRadio", its on/off state and volume, the driver's radio buttons (volume up,
// volume down, and the channel button: one tap changes the station, two quick taps the
// track), the text shown for the station and track, and the radio's part of the player
// data. The stations, tracks and playback behind its operations belong to GSRadioPC.

#include "game_system.h"

#include <cstdint>
#include <functional>
#include <memory>

class AudioClient;
class RadioDisplay;
class RadioHud;
class RadioStation;
class kaStore;

class GSRadio : public GameSystem {
public:
    static constexpr float kVolumeRate = 0.75f;   // volume per second of a held button
    static constexpr float kDoubleTapTime = 0.4f; // seconds
    static constexpr size_t kTitleChars = 131;

    // Whether an input action is down; the time of the game timer.
    using ActionQuery = std::function<bool(const char* action)>;
    using TimeQuery = std::function<float()>;

    GSRadio();
    ~GSRadio() override;

    const char* GetName() const override { return "[GSRadio]"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;
    void OnStop() override { TurnOff(); }

    virtual RadioStation* LoadStation(const char* path, const char* trackFolder) { return nullptr; }
    virtual void RemoveStation(RadioStation* station) {}
    virtual const char* GetStationName() const = 0;
    virtual const char* GetArtist() const = 0;
    virtual const char* GetTitle() const = 0;
    virtual bool TurnOn() { return true; }
    virtual bool TurnOff();
    // A cinematic asking for radio silence starts and ends.
    virtual void OnCinematicSilenceBegin() {}
    virtual void OnCinematicSilenceEnd() {}
    // Whether the volume is accepted.
    virtual bool SetVolume(float value) { return true; }
    virtual void NextStation() = 0;
    virtual void PreviousStation() = 0;
    virtual bool NextTrack() = 0;
    virtual void SkipTrack() = 0;
    virtual bool SelectStationByKey(uint64_t key) = 0;

    // The radio's part of the player data: the current station's name key, then the volume.
    void SaveState(kaStore& store) const;
    void LoadState(kaStore& store);

    bool IsPlaying() const { return playing; }
    bool IsOn() const { return on; }
    float GetVolume() const { return volume; }
    AudioClient* GetClient() const { return client; }
    RadioDisplay* GetDisplay() const { return display.get(); }

    // Where the buttons, the time and the interface come from (tests replace them).
    void SetActionQuery(ActionQuery query) { actionDown = std::move(query); }
    void SetTimeQuery(TimeQuery query) { timeNow = std::move(query); }
    void SetHud(RadioHud* value);

protected:
    RadioHud& Hud() const;

    AudioClient* client = nullptr;
    std::unique_ptr<RadioDisplay> display;
    bool playing = false;
    bool on = false;
    float volume = 0.0f;

private:
    void ReadChannelButton(bool down, float delta);
    void KeepMenuOpen();

    bool pendingOn = false;
    float pendingOnTime = 0.0f;
    bool pendingOff = false;
    float pendingOffTime = 0.0f;
    float holdTime = 0.0f;
    uint8_t pressedLastFrame = 0;
    uint8_t tapPending = 0;
    ActionQuery actionDown;
    TimeQuery timeNow;
    RadioHud* hud = nullptr;
};

extern GSRadio* gpRadio;
