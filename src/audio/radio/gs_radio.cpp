/*
 * Turns the driver's buttons into volume, station and track changes each frame and sends the
 * resulting text and volume to the display. Starting, stopping and choosing music go through
 * virtual calls that the derived class answers. Switching on or off by volume is only noted in one
 * Update and carried out at the top of a later one. Init must run before the display exists, while
 * Update copes without it. Saved state holds no on flag: a volume above zero stands for it.
 */
#include "audio/radio/gs_radio.h"

#include "audio/gs_audio.h"
#include "audio/radio/radio_display.h"
#include "audio/radio/radio_filesystem_answers.h"
#include "audio/radio/radio_hud.h"
#include "audio/radio/radio_player_data_answers.h"
#include "core/ka_store.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "gs_timer.h"
#include "input/gs_device.h"
#include "input/input_config.h"

#include <algorithm>
#include <cstdio>

GSRadio* gpRadio = nullptr;

GSRadio::GSRadio()
{
    gpRadio = this;
    InstallRadioFilesystemAnswers();
    actionDown = [](const char* name) {
        const PlayerInputConfig* config = GetPlayerInputConfig(0);
        const InputAction* action = config ? config->FindAction(name) : nullptr;
        return action && action->IsActive();
    };
    timeNow = [] { return gpTimer ? gpTimer->GetGameTime() : 0.0f; };
}

GSRadio::~GSRadio()
{
    // A radio constructed later may have taken over the global, so only its own entry is cleared.
    if (gpRadio == this)
        gpRadio = nullptr;
}

void GSRadio::SetHud(RadioHud* value)
{
    hud = value;
}

RadioHud& GSRadio::Hud() const
{
    return hud ? *hud : GetRadioHud();
}

bool GSRadio::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    client = gpAudio ? gpAudio->AcquireClient("ClientRadio") : nullptr;
    if (!client)
        LOG_WARN("No 'ClientRadio' audio client, the radio will stay silent\n");
    // The display gets whatever Hud() returns at this moment, so a SetHud call after Init does not
    // change the interface passed here.
    display = std::make_unique<RadioDisplay>(Hud());
    display->SetVisibleLength(16);
    display->ResetScroll();
    display->SetTitleVariable("/:RadioTitle");
    display->ResetScroll();
    volume = 0.0f;
    on = false;
    InstallRadioPlayerDataAnswers();
    return true;
}

void GSRadio::Release()
{
    RemoveRadioPlayerDataAnswers();
    display.reset();
    client = nullptr;
}

bool GSRadio::TurnOff()
{
    volume = 0.0f;
    on = false;
    return true;
}

void GSRadio::SaveState(kaStore& store) const
{
    store.push_ulonglong(ComputeNameKey(GetStationName()));
    store.push_float(volume);
}

void GSRadio::LoadState(kaStore& store)
{
    // Values come back in the order SaveState pushed them, key first. The on flag is set before
    // the station is selected because GSRadioPC starts playback there only when it is already on.
    // Selection also runs at volume zero, so the station is restored even for a radio that stays
    // off.
    const uint64_t key = store.pop_ulonglong();
    volume = store.pop_float();
    on = volume > 0.0f;
    // A station that is no longer there brings the radio up off.
    if (!(SelectStationByKey(key) && on)) {
        on = false;
        volume = 0.0f;
    }
}

void GSRadio::KeepMenuOpen()
{
    Hud().OpenMenu(RadioHud::kRadioPage);
}

void GSRadio::ReadChannelButton(bool down, float delta)
{
    // holdTime runs from the first press through both taps. With frames of 0.125 s, a press at 0
    // released at 0.125 leaves tapPending set, and if nothing follows, the station changes at 0.5,
    // the first frame past 0.4. A second press keeps the old holdTime, so both taps must be
    // finished within 0.4 s of the first press to change the track.
    if (!on) {
        holdTime = 0.0f;
        pressedLastFrame = tapPending = 0;
        return;
    }
    holdTime += delta;
    if (down) {
        if (!pressedLastFrame && !tapPending)
            holdTime = 0.0f; // a new press
        pressedLastFrame = 1;
        KeepMenuOpen();
        return;
    }
    if (tapPending) {
        if (pressedLastFrame) {
            // The second tap has just been released.
            if (holdTime < kDoubleTapTime) {
                NextTrack();
                KeepMenuOpen();
            }
            tapPending = 0;
        } else if (holdTime >= kDoubleTapTime) {
            NextStation();
            KeepMenuOpen();
            tapPending = 0;
        }
    } else if (pressedLastFrame) {
        tapPending = 1;
    }
    pressedLastFrame = 0;
}

void GSRadio::Update(float time, float delta)
{
    const float now = timeNow ? timeNow() : time;
    // Off is handled before on, and both go through the virtual calls so that the derived class
    // stops or starts its player.
    if (pendingOff && now >= pendingOffTime) {
        TurnOff();
        pendingOff = false;
    }
    if (pendingOn && now >= pendingOnTime) {
        on = TurnOn();
        pendingOn = false;
    }

    RadioHud& ui = Hud();
    // While the menu is unavailable ReadChannelButton is not called either, so a half-finished tap
    // keeps its state and time.
    if (ui.IsMenuAvailable()) {
        auto down = [this](const char* action) { return actionDown && actionDown(action); };
        bool up = down("RADIO_VOL_MORE");
        bool less = down("RADIO_VOL_LESS");
        bool channel = down("RADIO_CHAN_R");
        if (ui.GetMenuPage() == RadioHud::kRadioPage) {
            up = up || down("IN_GAME_MENU_UP");
            less = less || down("IN_GAME_MENU_DOWN");
            channel = channel || down("IN_GAME_MENU_RIGHT");
        }
        ReadChannelButton(channel, delta);
        if (up && volume < 1.0f) {
            const float v = std::clamp(volume + kVolumeRate * delta, 0.0f, 1.0f);
            // This must be tested before volume takes the new value, since leaving exactly zero is
            // what asks for the radio to come on. At 0.75 per second, a 0.1 s frame moves 0 to
            // 0.075.
            if (volume == 0.0f) {
                pendingOn = true;
                pendingOnTime = now;
            }
            if (SetVolume(v))
                volume = v;
            KeepMenuOpen();
        }
        if (less && volume > 0.0f) {
            const float v = std::max(0.0f, std::min(volume - kVolumeRate * delta, 1.0f));
            if (SetVolume(v)) {
                volume = v;
                // The max above yields exactly 0.0f at the bottom, so the equality test is
                // reliable.
                if (volume == 0.0f && on) {
                    pendingOff = true;
                    pendingOffTime = now;
                }
            }
            KeepMenuOpen();
        }
    }

    char text[kTitleChars + 1];
    const char* title = GetTitle();
    const char* artist = GetArtist();
    // The artist appears only together with a title, as in "Artist - Title"; without a title the
    // station name is shown. Longer text is cut to fit the buffer.
    if (title && *title) {
        if (artist && *artist)
            std::snprintf(text, sizeof text, "%s%s%s", artist, " - ", title);
        else
            std::snprintf(text, sizeof text, "%s", title);
    } else {
        std::snprintf(text, sizeof text, "%s", GetStationName() ? GetStationName() : "");
    }
    if (display) {
        display->SetTitle(text);
        display->SetStation(GetStationName());
        display->SetVolume(volume);
        display->Update(delta);
    }
}
