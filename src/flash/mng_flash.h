#pragma once
// MngFlash: the screen manager of a game mode. It pushes the mode's level of movies into the
// flash service, owns their messages and offers each to the screen objects registered with
// it, then to the chat, and finally handles the global codes: most switch the game mode or
// start the map transition, a few drive the gauges movie, the sounds and the counters.

#include "flash/flash_entity.h"
#include "game_system.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class FlashPlayer;

// Who receives the target mode when the map transition's zoom ends (the world mode that
// opened it fills this).
struct MapTransitionHooks {
    void (*done)(void* user, int32_t mode) = nullptr;
    void* user = nullptr;
    // The world mode's part as the zoom out starts: its HUD back on, the player's car hidden.
    void (*begin)(void* user) = nullptr;
};
extern MapTransitionHooks gMapTransitionHooks;

// The police's hold on a movie's travel command ("goma", "gogp", "goed"): true when it took
// the command (a wanted player is asked for the fine first). The AI service fills it.
using MovieCommandGuard = bool (*)(uint32_t code, FlashPlayer* movie);
inline MovieCommandGuard gMovieCommandGuard = nullptr;

// The options manager's screen while it lives: the video question's time-out ("ento") is its
// message. Null: no options manager, the message is unknown.
inline FlashEntity* gpOptionsScreenEntity = nullptr;

class MngFlash : public Manager, public FlashEntity {
public:
    static constexpr uint8_t kFlagFirstUpdateDone = 1u << 0;
    static constexpr uint8_t kFlagAsyncLoad = 1u << 1;
    static constexpr uint8_t kFlagTutorialHandOverDue = 1u << 2;

    MngFlash() = default;

    const char* GetName() const override { return "Flash"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;
    virtual void OnFirstUpdate() {}
    bool OnMessage(const uint32_t* words, FlashPlayer* player) override { return OnFlashMessage(words, player); }
    // The routing of one message: listeners, the chat, the global codes.
    virtual bool OnFlashMessage(const uint32_t* words, FlashPlayer* player);

    void AddListener(const char* name, FlashEntity* receiver);
    void RemoveListener(FlashEntity* receiver);
    size_t ListenerCount() const { return listeners.size(); }

    // The camera move from the driving view to the map.
    static void OpenMapTransition(int32_t targetMode);
    static bool GoToMap(FlashPlayer* player);
    static bool GoToEditor();

    uint8_t flags = kFlagTutorialHandOverDue;

private:
    struct Listener {
        FlashEntity* receiver = nullptr;
        uint32_t code = 0;
    };
    bool OnGlobalCode(const uint32_t* words, FlashPlayer* player);
    std::vector<Listener> listeners;
};
