/*
 * Drives the lobby's screen from the codes its movie sends. StartWith claims the movie's slot and
 * binds the car list to it; from then on OnFlashMessage offers every message to Message, and what
 * Message answers with false goes on to the base class. Message goes by the first word alone and
 * leaves a code it has no branch for to the lobby mode. Choosing a car writes the slot into the
 * career before the car on show is dropped. Stop takes the list off the listeners that StartWith
 * put it on.
 */
#include "game/lobby/mng_lobby.h"

#include "core/logger.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/lobby/gm_lobby.h"
#include "game/mechanism/race_results.h"
#include "game/scenaric/spots.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_garage.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Packs each text with its first character in the top byte, so "goch" matches 0x676F6368. The
// uint8_t casts keep a character above 127 from spreading its sign into the other bytes. Every
// text needs at least four characters.
bool LobbyMsgIn(uint32_t code, std::initializer_list<const char*> codes)
{
    for (const char* c : codes)
        if (code == (uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
                     uint32_t(uint8_t(c[3]))))
            return true;
    return false;
}

// The local player's car leaves the lobby: its driver back to the avatar bank, its interior
// bank, the binding, then the car and its resources.
void LobbyDropLocalCar()
{
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    // Past this point gpScenaric is known to be set, since the car came from it; the lines below
    // use it without a test.
    if (!car)
        return;
    // The local pointer keeps the driver reachable after the detach, so that it can still be
    // handed to the bank. The show count drops by one but not below zero.
    if (EntityDriver* driver = car->driver) {
        if (driver->showCount > 0)
            --driver->showCount;
        car->DetachDriver();
        if (gpScenaric->avatarBank)
            gpScenaric->avatarBank->ReleaseAvatar(driver);
    }
    if (car->display && car->display->IsInteriorLoaded())
        car->display->ReleaseInteriorBank();
    // The player lets go of the car before it is released, so the binding never points at a
    // released car.
    gpScenaric->GetLocalPlayer().SetCarState(nullptr);
    if (gpCarState)
        gpCarState->Release(car, false, false);
}

} // namespace

MngLobby::MngLobby()
{
    vehicles.owner = this;
    UNIMPLEMENTED(); // the online lobby's player slots
}

MngLobby::~MngLobby() = default;

// Steps through kDeclined four characters at a time, so its length must stay a multiple of four or
// the loop would step over the end. "caqk" matches at the first step; "aqkb", which straddles two
// codes, does not.
bool MngLobby::IsDeclined(uint32_t code)
{
    for (const char* c = kDeclined; *c; c += 4)
        if (code == (uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
                     uint32_t(uint8_t(c[3]))))
            return true;
    return false;
}

void MngLobby::Start()
{
    StartWith(gpFlash ? gpFlash->GetPlayer(GMLobby::kMovie) : nullptr);
}

void MngLobby::StartWith(FlashPlayer* movie)
{
    slotsReset = false;
    int32_t level = 0, index = 0;
    // The slot is looked up by the lobby movie's name and not by the pointer passed in, so it is
    // claimed even when the movie given is null.
    if (gpFlash && gpFlash->FindMovie(GMLobby::kMovie, level, index))
        if (GSFlash::Slot* slot = gpFlash->FindMoviePlayer(level, index))
            slot->owner = this;
    UNIMPLEMENTED();
    challengeMovie = movie;
    if (!challengeMovie)
        return;
    UNIMPLEMENTED();
    UNIMPLEMENTED();
    // The list gets its movie and path before it starts to listen, so a "case" message finds it
    // bound.
    vehicles.Bind(challengeMovie, LobbyListVehicles::kPath);
    AddListener("case", &vehicles);
    vehicles.owner = this;
    challengeMovie->SetVariableInt("/:IsChangeVehicle", 0);
    listOpen = false;
}

void MngLobby::Stop()
{
    UNIMPLEMENTED();
    RemoveListener(&vehicles);
    UNIMPLEMENTED();
}

void MngLobby::Update(float delta, float time)
{
    MngFlash::Update(delta, time);
    if (slotsReset)
        UNIMPLEMENTED_ONCE();
    UNIMPLEMENTED_ONCE();
    // Only clears the flag, when the movie says spectator and the mode does not; it is never set
    // here.
    if (lobby && challengeMovie && challengeMovie->GetVariableInt("/:IsSpectator") == 1 && !lobby->IsSpectator())
        challengeMovie->SetVariableInt("/:IsSpectator", 0);
}

bool MngLobby::OnFlashMessage(const uint32_t* words, FlashPlayer* player)
{
    if (Message(words, player))
        return true;
    return MngFlash::OnFlashMessage(words, player);
}

bool MngLobby::Message(const uint32_t* words, FlashPlayer* player)
{
    if (!words || !words[0])
        return false;
    const uint32_t code = words[0];
    // This test stands before all branches, so neither they nor the lobby mode see a declined
    // code.
    if (IsDeclined(code))
        return false;
    if (LobbyMsgIn(code, {"goch", "gosp"})) {
        if (!lobby)
            return false;
        SpotData::Enter(lobby->GetSpot(), false);
        return true;
    }
    if (code == FlashCode("gocb")) {
        if (lobby)
            lobby->GoToClubSpot();
        return true;
    }
    if (code == FlashCode("piou")) {
        if (lobby)
            lobby->playersView.ResetFocus();
        UNIMPLEMENTED();
        return true;
    }
    if (code == FlashCode("inpl")) {
        UNIMPLEMENTED();
        if (challengeMovie)
            challengeMovie->SetVariableInt("/:IsChangeCha", 0);
        LOG_DEBUG("MngLobby::Message inpl GET_CUR_P2P()->GetNbActivePlayers == 0\n");
        slotsReset = true;
        LOG_DEBUG("MngLobby::Message inpl\n");
        // Blanks the eight player lines, b1 to b8: each goes to its "empty" label, then its four
        // texts are cleared. The buffer is used again for the longer variable paths, of which
        // "/lobby/b8/lineplayer:upgrade" takes 28 characters.
        if (lobby && challengeMovie)
            for (int32_t n = 1; n <= 8; ++n) {
                char path[64];
                std::snprintf(path, sizeof path, "lobby/b%d", int(n));
                challengeMovie->GotoLabel("empty", path, true);
                for (const char* field : {"name", "car", "upgrade", "points"}) {
                    std::snprintf(path, sizeof path, "/lobby/b%d/lineplayer:%s", int(n), field);
                    challengeMovie->SetVariableString(path, "");
                }
            }
        return true;
    }
    if (code == FlashCode("vgcd"))
        return true;
    if (code == FlashCode("case")) {
        UNIMPLEMENTED_ONCE();
        // With an empty list the message still counts as answered, and the car on show stays.
        if (vehicles.getListLength() == 0)
            return true;
        // A selected row outside the list gives -1, which fails the range test below: the career
        // is left as it is, though the car on show still goes.
        const int32_t slot = vehicles.SlotAt(vehicles.SelectedRow());
        IPlayerData* career = MechanismCareer();
        if (career && slot >= 0 && slot < int32_t(Garage::kAllSlots)) {
            GarageSlot& chosen = career->GetGarage().slots[slot];
            // The career in use changes car through the player data; any other career gets the
            // bare slot number, and only when the slot's state is not 1.
            if (gpPlayerData && gpPlayerData->Get() == career)
                gpPlayerData->SetCurrentCar(&chosen);
            else if (chosen.state != 1)
                career->GetDriver().currentCar = uint16_t(slot);
        }
        UNIMPLEMENTED_ONCE();
        // The car on show goes: the mission spawns the chosen one.
        LobbyDropLocalCar();
        if (lobby)
            lobby->RefreshEligibility();
        return true;
    }
    if (LobbyMsgIn(code, {"ircj", "ircr", "sapr"})) {
        UNIMPLEMENTED();
        return true;
    }
    // These return false, so they reach the base class but not the lobby mode; the groups before
    // and after return true and end here.
    if (LobbyMsgIn(code, {"cogl", "qkma", "prca", "neca"})) {
        UNIMPLEMENTED();
        return false;
    }
    if (LobbyMsgIn(code, {"piin", "igpl", "capa", "chpl", "chse", "frre", "hoqu", "hscb", "hoga", "host", "plqu", "jscb",
                          "qkga", "redy", "refr", "sega", "kick"})) {
        UNIMPLEMENTED();
        return true;
    }
    return lobby ? lobby->OnFlashMessage(code, player) : false;
}
