#pragma once
// The avatar screens' tests: a database of typed clothe rows with the avatar service's lists
// built from it, an avatar entity over a real pooled render entry with a body of either
// gender, and an animation player that records what the layers play and reset.

#include "database/gs_database.h"
#include "game/avatar/avatar_clothes.h"
#include "game/avatar/avatar_layers.h"
#include "game/avatar/avatar_parts.h"
#include "game/avatar/gs_avatar.h"
#include "game/scenaric/entity/entity_driver.h"
#include "render/animation/anim_clip.h"

#include <cstdint>
#include <string>
#include <vector>

namespace avatartest {

inline ClotheRow ClotheRowOf(uint16_t id, const char* slot, const char* gender, const char* vehicle,
                             const char* brand = "TORVEL", int32_t colours = 4, const char* name = "M_SHIRT",
                             int32_t price = 250)
{
    ClotheRow row;
    row.flags = ClotheRow::kFlagValid;
    row.id = id;
    row.name = name;
    row.brand = brand;
    row.slot = slot;
    row.gender = gender;
    row.vehicle = vehicle;
    row.length = "SHORT_CLOTHE";
    row.size = "Large";
    row.price = price;
    row.displayText = "SHIRT";
    row.colourCount = colours;
    return row;
}

struct PlayerCall {
    enum Kind { kMode, kPlay, kReset } kind;
    int32_t layer;
    int32_t animation;
    std::vector<AnimEntry> entries;
};

class RecordingPlayer : public AvatarLayerPlayer {
public:
    void SetLayerMode(int32_t layer, int32_t, float) override { calls.push_back({PlayerCall::kMode, layer, 0, {}}); }
    void Play(int32_t layer, int32_t animation, const AnimEntry* entries, int32_t count) override
    {
        calls.push_back({PlayerCall::kPlay, layer, animation, std::vector<AnimEntry>(entries, entries + count)});
    }
    void ResetLayer(int32_t layer) override { calls.push_back({PlayerCall::kReset, layer, 0, {}}); }
    int32_t FindBone(uint32_t) const override { return -1; }
    bool GetBoneMatrix(Matrix44&, int32_t) const override { return false; }

    // The plays and resets only.
    std::vector<PlayerCall> Plays() const
    {
        std::vector<PlayerCall> out;
        for (const PlayerCall& c : calls)
            if (c.kind != PlayerCall::kMode)
                out.push_back(c);
        return out;
    }
    std::vector<PlayerCall> calls;
};

// An avatar of a gender wearing a clothe set (3: never dressed).
class FakeAvatar : public EntityDriver {
public:
    explicit FakeAvatar(int32_t gender = 0, int32_t set = 0)
    {
        body.id = uint16_t(gender);
        body.gender = gender;
        entry.body.record = &body;
        entry.wornSet = set;
        for (auto& ids : entry.clotheIds)
            for (uint16_t& id : ids)
                id = AvatarConfiguration::kNoClothe;
        renderObject = &entry;
    }
    ~FakeAvatar() override { AvatarLayers::Forget(*this); }

    AvatarNamedPartPart body;
    PooledAvatarEntry entry;
    RecordingPlayer player;
};

// The avatar service over a database of clothe rows; layers reach a fake avatar's player.
class AvatarWorld {
public:
    explicit AvatarWorld(std::vector<ClotheRow> rows = {})
    {
        db.clotheRows = std::move(rows);
        service.parts.Build();
        GetAvatarLayerHooks().player = [](EntityAvatar& a) -> AvatarLayerPlayer* {
            return &static_cast<FakeAvatar&>(a).player;
        };
    }
    ~AvatarWorld() { GetAvatarLayerHooks().player = nullptr; }

    const AvatarClothePart* Clothe(uint16_t id) const { return service.FindClothe(id); }

    GSDatabase db;
    GSAvatar service;
};

} // namespace avatartest

#include "flash/flash_player.h"
#include "flash/implementation/flash_resource.h"
#include "support/flash_movies.h"

#include <cstdlib>

namespace avatartest {

// A catalogue movie: a real player over a movie of one stopped frame, whose root variables
// the screens read and write.
struct CatalogueMovie {
    CatalogueMovie()
    {
        image = testsupport::FlashEmptyMovie().Write();
        const size_t size = gKaFlash.BlockSize(image.data());
        block = std::aligned_alloc(64, (size + 63) / 64 * 64);
        player = gKaFlash.CreatePlayer(block, image.data(), uint32_t(image.size()), "catalogue.vmf", size);
        if (player)
            player->Advance(0, false, false);
    }
    ~CatalogueMovie()
    {
        kaFlash::DestroyPlayer(player);
        std::free(block);
    }
    CatalogueMovie(const CatalogueMovie&) = delete;
    CatalogueMovie& operator=(const CatalogueMovie&) = delete;

    std::string Text(const char* path)
    {
        char text[128] = {};
        player->GetVariableText(path, text, sizeof text);
        return text;
    }
    int32_t Int(const char* path) { return player->GetVariableInt(path); }

    std::vector<uint8_t> image;
    void* block = nullptr;
    FlashPlayer* player = nullptr;
};

} // namespace avatartest
