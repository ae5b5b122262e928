#pragma once
// The walking people's shared set: the pedestrian bank (two groups of up to 20 models, one
// skeleton per group, one shared material file, the clothing variants of five slots) and the
// service that loads it and keeps the pools of display and animator records.

#include "filesystem/bank.h"
#include "game_system.h"
#include "render/animation/anim_player.h"
#include "render/scene_renderer.h"
#include "render/setup_node.h"

#include <cstdint>
#include <memory>
#include <vector>

class AnimSkeleton;
class FileCollection3D;
class Render2DB;
class Render2DM;
class Render3DD;
class Render3DG;
class RenderInstance;
class RenderScene;

class AvatarCommonBnk : public Bank {
public:
    static constexpr uint32_t kGroups = 2;
    static constexpr uint32_t kModels = 20;
    static constexpr uint32_t kBitmaps = 5;
    static constexpr uint32_t kSlots = 5; // ACC, BOD, TOP, BOT, SHADOW

    AvatarCommonBnk();
    ~AvatarCommonBnk() override;

    void loadContent() override;

    Render3DD* GetScene(uint32_t group, uint32_t index) const;
    Render2DM* GetMaterialFile(uint32_t group, uint32_t index) const;
    uint32_t GetSceneCount(uint32_t group) const { return group < kGroups ? sceneCount[group] : 0; }
    uint32_t GetGeometryCount(uint32_t group) const { return group < kGroups ? geometryCount[group] : 0; }
    uint32_t GetMaterialFileCount(uint32_t group) const { return group < kGroups ? materialCount[group] : 0; }
    const AnimSkeleton* GetSkeleton(uint32_t group) const { return group < kGroups ? skeletons[group] : nullptr; }
    int32_t GetModelValue(uint32_t group, uint32_t index) const
    {
        return group < kGroups && index < kModels ? modelValues[group][index] : 0;
    }
    void SetModelValue(uint32_t group, uint32_t index, int32_t value) { modelValues[group][index] = value; }
    // Whether a model may be shown (the pedestrians manager enables them while it runs).
    bool IsModelUsable(uint32_t group, uint32_t index) const
    {
        return group < kGroups && index < kModels && modelUsable[group][index] != 0;
    }
    void SetModelUsable(uint32_t group, uint32_t index, bool on)
    {
        if (group < kGroups && index < kModels)
            modelUsable[group][index] = on ? 1 : 0;
    }
    uint32_t GetBitmapCount() const { return bitmapCount; }
    uint32_t GetSlotVariantCount() const { return slotVariantCount; }
    Render2DM& GetSharedMaterials() { return *sharedMaterials; }
    // Variant file n of the slots, null past the loaded ones.
    Render2DM* GetSlotVariants(uint32_t n) const { return n < slotVariantCount ? &slotVariants[n] : nullptr; }
    bool IsContentLoaded() const { return contentLoaded; }
    void SetCollection(FileCollection3D* c) { collection = c; }
    // Frees the files and the image.
    void Release();

private:
    std::unique_ptr<Render3DD[]> scenes;
    std::unique_ptr<Render3DG[]> geometries;
    std::unique_ptr<Render2DM[]> materials;
    uint32_t sceneCount[kGroups] = {}, geometryCount[kGroups] = {}, materialCount[kGroups] = {};
    const AnimSkeleton* skeletons[kGroups] = {};
    int32_t modelValues[kGroups][kModels] = {};
    uint8_t modelUsable[kGroups][kModels] = {};
    std::unique_ptr<Render2DB[]> bitmaps;
    uint32_t bitmapCount = 0;
    std::unique_ptr<Render2DM> sharedMaterials;
    std::unique_ptr<Render2DM[]> slotVariants;
    uint32_t slotVariantCount = 0;
    FileCollection3D* collection = nullptr;
    bool contentLoaded = false;
};

// What a caller asks for: the group (0 male, 1 female), the model choice (mode 1: the model
// index; mode 2: a random model whose value equals the match value; else the first) and a
// (mode, variant) pair for each clothing slot (mode 1: that variant; mode 2: the variant
// modulo the slot's variant count; else the model's own material).
struct PedestrianDescription {
    static constexpr int32_t kModelByIndex = 1;
    static constexpr int32_t kModelByValue = 2;
    struct Slot {
        int32_t mode = 0;
        int32_t variant = 0;
    };
    int32_t group = 0;
    int32_t matchValue = 0;
    int32_t modelMode = 0;
    int32_t modelIndex = 0;
    Slot slots[AvatarCommonBnk::kSlots];
};

// A display record: one dressed render instance and the material overrides it draws with.
struct PedestrianDisplay {
    bool inUse = false;
    PedestrianDescription description;
    RenderInstance* instance = nullptr;
    Render3DD* scene = nullptr;
    const AnimSkeleton* skeleton = nullptr;
    ShaderParameterSetupNode setup;
    ShaderParameter overrides[AvatarCommonBnk::kSlots] = {};
    uint32_t overrideCount = 0;
    bool castShadow = false;
    bool reflected = true;
    int32_t ownerId = -1;
};

// An animator record: a player bound to one group's skeleton.
struct PedestrianAnimator {
    AnimPlayer player;
    // The slot the player's skeleton is read through, and the skeleton it was bound to.
    const AnimSkeleton* sourceSkeleton = nullptr;
    const AnimSkeleton* boundSkeleton = nullptr;
    int32_t boundGroup = -1;
    bool active = false;
    int32_t useCount = 0;
    int32_t state = 0;
    int32_t ownerId = -1;
    float speedFactor = 1.0f;
    uint8_t frameFlags[2] = {};
    // The pose as the display's instance draws it, copied at each link.
    std::vector<Matrix44> palette;
};

class GSPedestrians : public GameSystem {
public:
    static constexpr uint32_t kPoolSize = 60;

    GSPedestrians();
    ~GSPedestrians() override;

    const char* GetName() const override { return "Service : Pedestrian"; }
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;

    // Loads the bank from where the bank sources say (null: the file service and boot bank).
    void LoadBank(BankFileSource* files, BankBootSource* boot, bool searchInBootFirst);
    PedestrianDisplay* AcquireDisplay(int32_t ownerId);
    PedestrianAnimator* AcquireAnimator(int32_t ownerId);
    uint32_t CountDisplaysInUse() const;
    void ReleaseDisplay(PedestrianDisplay* display);
    // Dresses the display as described and gives it an instance of the chosen model; the
    // display has no instance when the bank is not loaded or the dressing fails.
    void SpawnDisplay(PedestrianDisplay* display, const PedestrianDescription& description);
    // Binds the animator to the group's skeleton (at once true when it is bound to that group;
    // false when bound to another or the group has no skeleton with bones).
    bool BindAnimator(PedestrianAnimator* animator, int32_t group, const AnimClip* const* defaultClip);
    // The display's instance draws with the animator's pose when both share the skeleton
    // (no pose while the animator is inactive or absent).
    void LinkAnimator(PedestrianAnimator* animator, PedestrianDisplay* display);
    // Lowers the use count; at 0 the animator is unbound.
    void ReleaseAnimator(PedestrianAnimator* animator);
    // Into the scene, the shadow casters when it casts shadows and the reflection when it
    // is reflected.
    void DrawDisplay(RenderScene* scene, PedestrianDisplay* display);
    // Stores the value for the first model (group 0, then 1) whose scene lists an instance of
    // the hashcode; false when none does.
    bool FindModel(uint64_t hashcode, int32_t value);
    int32_t GetOwnModelValue(uint32_t group, uint32_t index) const
    {
        return group < AvatarCommonBnk::kGroups && index < AvatarCommonBnk::kModels ? modelValues[group][index] : 0;
    }
    AvatarCommonBnk& GetBank() { return bank; }

private:
    void CreatePools();
    bool Dress(PedestrianDisplay& display);
    void DropInstance(PedestrianDisplay& display);

    AvatarCommonBnk bank;
    std::unique_ptr<FileCollection3D> collection;
    std::unique_ptr<PedestrianDisplay[]> displays;
    std::unique_ptr<PedestrianAnimator[]> animators;
    int32_t modelValues[AvatarCommonBnk::kGroups][AvatarCommonBnk::kModels] = {};
};

extern GSPedestrians* gpPedestrians;
