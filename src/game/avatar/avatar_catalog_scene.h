#pragma once
// The clothes catalogue that the dressing room and the clothes shop share as their second
// base: the room the avatar stands in, the player's driver avatar dressed in the saved look,
// one part cursor per gender, clothes set and part kind, and the catalogue movie's messages
// (browse the clothes of a category, cycle their colours, show name, brand, price and counts,
// sell an item, store what the avatar wears into the career).
//
// The scene has no life of its own: the carrying mode calls its operations from its own. Its
// first seven operations have the game-mode operations' signatures, so that one override in
// the mode serves both bases.

#include "filesystem/bank.h"
#include "game/avatar/avatar_layers.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scene_interior.h"

#include <cstdint>
#include <memory>

class AvatarClothePart;
class AvatarPartCursor;
class EngineInstance;
class EntityAvatar;
class FlashPlayer;
class PartPool;

class AvatarCatalogScene {
public:
    static constexpr int32_t kKinds = 9;
    static constexpr int32_t kNoKind = 9;
    static constexpr int32_t kGenders = 2;
    static constexpr int32_t kSets = 2;
    static constexpr int32_t kHeelAnimation = 19;

    AvatarCatalogScene();
    virtual ~AvatarCatalogScene();
    AvatarCatalogScene(const AvatarCatalogScene&) = delete;
    AvatarCatalogScene& operator=(const AvatarCatalogScene&) = delete;

    virtual bool Init(EngineInstance* instance);
    virtual void Release();
    virtual void Start();
    virtual void Stop();
    virtual void Update(float delta, float time);
    virtual void OnInteriorReady();
    virtual bool OnFlashMessage(uint32_t message, FlashPlayer* player);
    virtual AvatarPartCursor* MakeCursor(const PartPool* list, int32_t kind, int32_t gender, const char* brand,
                                         int32_t set);
    virtual void SyncCursors(EntityAvatar* avatar);
    virtual void Browse(int32_t set, int32_t kind, uint32_t message);
    virtual int32_t CountParts(const PartPool* list, int32_t gender, int32_t kind, const char* brand, int32_t set,
                               int32_t* excluded);
    virtual int32_t IndexOfPart(const PartPool* list, const AvatarClothePart* clothe, int32_t set);
    virtual bool ResetColour(const AvatarClothePart* clothe, uint8_t* colour);
    virtual bool CycleColour(const AvatarClothePart* clothe, uint8_t* colour, int32_t count);
    virtual void RefreshCounts();
    virtual void RefreshChangeColour();

    // The category "/:WhatItemCat" names (9: none) and the clothes set "/:WhatClothes" names.
    int32_t GetCurrentCategory();
    int32_t GetClothesSet();
    const AvatarClothePart* GetSelectedClothe(int32_t kind) const;
    void WearSelected(int32_t set, int32_t kind);
    void RefreshItem(int32_t kind);
    void RefreshIsDress();
    void RefreshItemCounts();
    void ShowHelp(int32_t kind);
    // The camera placed at a "_CAM" entity; without one the catalogue's overview view.
    void SelectCamera(const Entity* camera);
    void BuildCursors();
    void DestroyCursors();
    void LoadInterior();
    void FindHeelAnimation();
    // Whether the catalogue offers the clothe: the filter's brand, else shown all or owned.
    bool Offers(const AvatarClothePart& clothe) const;
    // The clothe worn in (set, kind) by the avatar, null when none.
    const AvatarClothePart* WornClothe(int32_t set, int32_t kind) const;

    // The movie's label of a brand's logo frame, "none" for a brand the table lacks.
    static const char* BrandFrameLabel(const char* brand);
    // One of the ten record names standing for an empty slot.
    static bool IsPlaceholderClothe(const AvatarClothePart& clothe);
    // The game camera of view 0 at the entity: at its translation, aimed along its Z axis.
    static void PlaceCameraAtEntity(const Entity& camera);

    // The interior's scenario bank, whose entities hold the room's cameras, cinematics and
    // animations (null until the interior is built and after it closes).
    ScenaricBank* InteriorEntities() const { return interiorEntities; }

    SceneInterior interior;
    Bank interiorBank;
    ScenaricBank heelBank;
    AvatarHeelLayer heelLayer;
    AvatarHelmetLayer helmetLayer;
    FlashPlayer* player = nullptr;
    char movieName[32] = {};
    char startLabel[32] = {};
    char countText[32] = {};
    const char* brandFilter = nullptr;
    EntityAvatar* avatar = nullptr;
    bool savedSeated = false;
    bool showAll = false;
    const PartPool* clothesList = nullptr;
    AvatarPartCursor* cursors[kGenders][kSets][kKinds] = {};
    AvatarPartCursor* currentCursor[kKinds] = {};
    uint8_t colours[4][kKinds] = {};
    uint8_t* currentColour[kKinds] = {};
    ScenaricBank* interiorEntities = nullptr;
    // The database text id of the help last shown (0: none, or "Error").
    uint64_t helpId = 0;
    // The game mode carrying the scene (decides the interior bank).
    int32_t catalogueMode = -1;
    // Whether the scene borrowed its avatar from the scenario service's avatar bank.
    bool avatarBorrowed = false;

protected:
    // What the avatar bank hands out (null without the scenario service) and takes back.
    static EntityAvatar* BorrowAvatar(int32_t kind);
    static void GiveBackAvatar(EntityAvatar* avatar);
    // The database string of table 0 for the id (the help texts), through the localizer.
    void SetHelpText(uint64_t id);
    // The money of the career's driver (0 without a career).
    static int32_t Money();
};

// The avatar's environment map from an interior resource (none: null).
void SetAvatarEnvironmentMap(EntityAvatar* avatar, void* cubeMap);
