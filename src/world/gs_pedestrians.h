#pragma once
// The walking people's shared set: the pedestrian bank (two groups of up to 20 models, one
// skeleton per group, one shared material file, the clothing variants of five slots) and the
// service that loads it and keeps the pools of display and animator records.

#include "filesystem/bank.h"
#include "game_system.h"

#include <cstdint>
#include <memory>

class AnimSkeleton;
class FileCollection3D;
class Render2DB;
class Render2DM;
class Render3DD;
class Render3DG;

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
    uint32_t GetBitmapCount() const { return bitmapCount; }
    uint32_t GetSlotVariantCount() const { return slotVariantCount; }
    Render2DM& GetSharedMaterials() { return *sharedMaterials; }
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
    std::unique_ptr<Render2DB[]> bitmaps;
    uint32_t bitmapCount = 0;
    std::unique_ptr<Render2DM> sharedMaterials;
    std::unique_ptr<Render2DM[]> slotVariants;
    uint32_t slotVariantCount = 0;
    FileCollection3D* collection = nullptr;
    bool contentLoaded = false;
};

struct PedestrianDisplay {
    bool inUse = false;
    int32_t ownerId = -1;
};

struct PedestrianAnimator {
    int32_t useCount = 0;
    int32_t ownerId = -1;
    int32_t boundGroup = -1;
    bool active = false;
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
    AvatarCommonBnk& GetBank() { return bank; }

private:
    void CreatePools();

    AvatarCommonBnk bank;
    std::unique_ptr<FileCollection3D> collection;
    std::unique_ptr<PedestrianDisplay[]> displays;
    std::unique_ptr<PedestrianAnimator[]> animators;
};

extern GSPedestrians* gpPedestrians;
