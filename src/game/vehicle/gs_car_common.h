#pragma once
// GSCarCommon: the vehicle resources every car shares. It loads "Vehicules/Common_car.bnk"
// (the bitmaps, materials, geometry and scenes of all car displays) and finds a bitmap or a
// material by hashcode.

#include "filesystem/bank.h"
#include "game_system.h"
#include "render/file_collection_2d.h"
#include "render/file_collection_3d.h"

#include <cstdint>
#include <memory>

class Render2DB;
class Render2DM;
class Render3DD;
class Render3DG;
struct Material;

class GSCarCommon : public GameSystem, public Bank {
public:
    static constexpr uint32_t kMaxBitmaps = 128;
    static constexpr uint32_t kMaxMaterialFiles = 2;
    static constexpr uint32_t kMaxGeometryFiles = 2;
    static constexpr uint32_t kMaxSceneFiles = 2;

    GSCarCommon();
    ~GSCarCommon() override;

    const char* GetName() const override { return "GSCarCommon"; }
    // Always succeeds; a missing bank leaves the lists empty.
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;
    // The entries are taken by the install, not when the bank parses.
    void loadContent() override {}
    void DrawDebug(float delta) override;

    Render2DB* FindBitmap(uint64_t hashcode) const;
    Material* FindMaterial(uint64_t hashcode) const;

    uint32_t GetBitmapCount() const { return bitmapCount; }
    uint32_t GetMaterialFileCount() const { return materialCount; }
    uint32_t GetGeometryFileCount() const { return geometryCount; }
    uint32_t GetSceneFileCount() const { return sceneCount; }
    Render2DM* GetMaterialFile(uint32_t n) const { return n < materialCount ? materials[n].get() : nullptr; }
    FileCollection2D& GetCollection2D() { return collection2D; }
    FileCollection3D& GetCollection3D() { return collection3D; }

private:
    std::unique_ptr<Render2DB> bitmaps[kMaxBitmaps];
    uint32_t bitmapCount = 0;
    std::unique_ptr<Render2DM> materials[kMaxMaterialFiles];
    uint32_t materialCount = 0;
    FileCollection2D collection2D;
    std::unique_ptr<Render3DD> scenes[kMaxSceneFiles];
    uint32_t sceneCount = 0;
    std::unique_ptr<Render3DG> geometries[kMaxGeometryFiles];
    uint32_t geometryCount = 0;
    FileCollection3D collection3D;
};

inline GSCarCommon* gpCarCommon = nullptr;
