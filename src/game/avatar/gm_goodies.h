#pragma once
// The clothes shop (game mode 13, "Goodies"): the clothes catalogue limited to the brand of
// the shop's spot, sold by the pair of clothe and colour: every colour of every clothe of the
// brand is one item that is browsed and bought. The movie "SHOPS" at its "goodies" label.

#include "game/avatar/avatar_catalog_scene.h"
#include "game/gm_world.h"
#include "render/mng_reflection.h"

#include <cstdint>

struct ClothesShopRow;

class GMGoodies : public GameModeWorldBase, public AvatarCatalogScene {
public:
    static constexpr uint32_t kFadeFlags = 39;

    GMGoodies();
    ~GMGoodies() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;

    void OnInteriorReady() override;
    void Browse(int32_t set, int32_t kind, uint32_t message) override;
    int32_t CountParts(const PartPool* list, int32_t gender, int32_t kind, const char* brand, int32_t set,
                       int32_t* excluded) override;
    int32_t IndexOfPart(const PartPool* list, const AvatarClothePart* clothe, int32_t set) override;

    // The shop row of the current spot, null when there is no spot or no row.
    static const ClothesShopRow* CurrentShop();

    MngReflection reflection;
};
