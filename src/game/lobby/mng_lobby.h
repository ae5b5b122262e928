#pragma once
// The lobby's screen manager: it takes the "CHALLENG" movie's messages first, answers those of
// the lobby screen (start the challenge, leave for the club, change the car), declines sixteen
// codes to the screen manager's own handling, reports the online lobby's codes and hands the
// rest to the lobby mode.

#include <cstddef>

#include "flash/mng_flash.h"
#include "game/lobby/lobby_list_vehicles.h"

#include <cstdint>

class FlashPlayer;
class GMLobby;

class MngLobby : public MngFlash {
public:
    // The declined codes, four characters each.
    static constexpr const char* kDeclined = "caqkbonaafboboinboouchopchaugoicfalogogpnoicnewbnochinouinfoinic";

    MngLobby();
    ~MngLobby() override;

    const char* GetName() const override { return "Lobby"; }
    // The mode's own screen manager loads and releases the movies.
    bool Init(EngineInstance*) override { return true; }
    void Release() override {}
    void Start() override;
    void Stop() override;
    void Update(float delta, float time) override;
    bool OnFlashMessage(const uint32_t* words, FlashPlayer* player) override;

    // The lobby's own answer to a message; false hands it to the screen manager's routing.
    bool Message(const uint32_t* words, FlashPlayer* player);
    static bool IsDeclined(uint32_t code);
    // Start with that movie (null: the manager ends its start early, as without "CHALLENG").
    void StartWith(FlashPlayer* movie);
    bool IsListOpen() const { return listOpen; }

    GMLobby* lobby = nullptr;
    FlashPlayer* challengeMovie = nullptr;
    bool slotsReset = false;
    bool listOpen = false;
    LobbyListVehicles vehicles;
};
