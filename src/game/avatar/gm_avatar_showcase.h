#pragma once
// The avatar showcase (game mode 14, "AVATAR SHOWCASE"): the player's avatar alone in an empty
// world, inside a reduced viewport, with an orbiting camera, a frames-per-second counter and
// sliders for eight face parameters. Leaving stores the avatar's configuration into the
// career and returns to the house menu.

#include "game/gm_base.h"

#include "flash/mng_flash.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "render/mng_number.h"

#include <cstdint>

class EntityAvatar;
class GMAvatarShowcase;

// The showcase's movie manager: every message goes to the mode alone.
class MngFlashAvatarShowcase : public MngFlash {
public:
    explicit MngFlashAvatarShowcase(GMAvatarShowcase* mode) : owner(mode) {}
    const char* GetName() const override { return "MngFlashAvatarShowcase"; }
    bool OnFlashMessage(const uint32_t* words, FlashPlayer* player) override;

    GMAvatarShowcase* owner;
};

class GMAvatarShowcase : public GameMode {
public:
    static constexpr const char* kMovie = "AVATAR";
    struct FaceSlider {
        const char* message;
        int32_t index;
        const char* variable;
    };
    static const FaceSlider kFaceSliders[8];

    GMAvatarShowcase();
    ~GMAvatarShowcase() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t, FlashPlayer*) override { return false; }
    // The handler the movie manager offers every message to.
    bool OnShowcaseMessage(uint32_t message, FlashPlayer* movie);

    ScenaricBank animationBank;
    MngActor actors;
    MngNumber numbers;
    MngFlashAvatarShowcase flash{this};
    EntityAvatar* avatar = nullptr;
    FlashPlayer* player = nullptr;
    bool avatarBorrowed = false;
};
