#pragma once
// One of the streaming manager's seven sector slots: the sector's bank, read asynchronously
// into a buffer of the slot's own, and what its entries build: the terrain set with its
// height map, the placement set with its two instance layers, hierarchies and shadow
// receivers, and the hand-offs to the physics service. The bank's content is built in two
// halves: the render work on the resource worker, then, on the main thread at the next
// frame, everything that touches main-thread services, the resident state and last the
// physics.

#include "core/vec4.h"
#include "filesystem/bank.h"
#include "streamed_resource.h"
#include "world/area_geometry.h"
#include "world/grid_cell.h"
#include "world/gs_world_streaming.h"
#include "world/sector_content.h"
#include "world/spot_stream.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class AreaBank;
class FileCollection2D;
class FileCollection3D;
class HierarchyNode;
class RenderInstance;
class ObjectBoundsTable;
class Sector;

class SectorBank : public Bank, public StreamedResource {
public:
    // Parsed on the main thread: hands the render half of the build to the resource worker.
    void loadContent() override;
    // The render half (resource worker thread).
    void instanciate() override;

    // Drops the bank's outstanding read (waiting for it when it is under way).
    void CancelRead()
    {
        if (BankFileSource* source = pendingSource_) {
            pendingSource_ = nullptr;
            source->CancelPending(this);
        }
    }

    Sector* owner = nullptr;
    TerrainDesc desc;
    // The worker refused the job (its queue was full): asked again every frame.
    bool queueRefused = false;
    // The worker's half is done; the main thread finishes the build.
    std::atomic<bool> workerDone{false};
};

class Sector : public StreamingCallback {
public:
    static constexpr uint32_t kBufferSize = 0x480000;
    static constexpr int32_t kSize = 768;
    // States.
    static constexpr int32_t kEmpty = 0;
    static constexpr int32_t kResident = 1;
    static constexpr int32_t kLoading = 2;
    static constexpr int32_t kFailed = 3;
    // Bank entries of the placement set and of the sector's other content (type 5).
    static constexpr int32_t kActors = 14;
    static constexpr int32_t kLayer1 = 13;
    static constexpr int32_t kLayer0 = 10;
    static constexpr int32_t kCollision0 = 4;
    static constexpr int32_t kCollision1 = 27;
    static constexpr int32_t kRoadGround = 5;
    static constexpr int32_t kElectricalNetwork = 21;
    static constexpr int32_t kRoadPatches = 25;
    static constexpr int32_t kRoadPatchEmitters = 24;
    // Bank entries of the terrain set (type 4) and of the ambiance zones (type 10).
    static constexpr int32_t kTerrainType = 4;
    static constexpr int32_t kAmbianceType = 10;
    static constexpr int32_t kPlacementType = 5;
    static constexpr int32_t kUvAnimation = 15;
    // The group key of the pedestrian spots in entry 5/13.
    static constexpr const char* kPedestrianGroup = "S_TNS";

    Sector();
    ~Sector() override;

    // Every frame on the main thread: asks the worker again after a refusal, and finishes a
    // build whose worker half is done.
    void Poll();
    // Tears the content down, frees the bank image and empties the slot (state 0, cells -1).
    void Unload();
    void OnOriginShift(const Vec4* delta, const Vec4* oldOrigin, const Vec4* newOrigin) override;
    // Whether the sector's centre (relative to the current origin) lies within radius + 550 of
    // the point in x and z, boundary included.
    bool IsNear(float radius, const Vec4& point) const;

    // Whether a leaf cell (0 to 323) of the cell tree shows this frame: its tile's detail level
    // is not 255 (outside the view or culled). The upper nodes are never reported visible.
    bool IsCellVisible(uint32_t cell) const;

    uint8_t* Buffer() const { return buffer.get(); }
    Vec4 Corner() const { return {float(cornerX), 0.0f, float(cornerZ), 0.0f}; }

    SectorBank bank;
    SectorContent content;
    // The level's shared collections (content groups 14 and 13), given at each request.
    FileCollection3D* shared3D = nullptr;
    FileCollection2D* shared2D13 = nullptr;
    FileCollection2D* shared2D14 = nullptr;
    ObjectBoundsTable* sharedBounds = nullptr;
    int32_t cornerX = 0, cornerZ = 0;
    int32_t state = kEmpty;
    GridCell cell;
    AreaBank* area = nullptr;
    bool waitingForArea = false;
    // The nodes of the network hierarchies, depth first (what the shadow pass receives on).
    std::vector<HierarchyNode*> objects;
    // What the environment-map pass chose of the sector this frame.
    std::vector<RenderInstance*> envMapObjects;
    // The sector's power-line file (its non-empty entry of type 5, subtype 21) and the power-line
    // manager's slot for it (-1: none).
    static constexpr int32_t kPowerLines = 21;
    uint8_t* powerLineFile = nullptr;
    uint32_t powerLineSize = 0;
    int32_t powerLineSlot = -1;
    // The spot table the scenario service keeps for the sector; null when none.
    // The scenario service's placement slot of the sector's spots (its own record); null: none.
    void* spotTable = nullptr;

    // The render half of the build (worker thread); the main-thread half follows in Poll.
    void BuildRenderContent();
    void FinishBuild();

private:
    void BindPlacementSet();
    void UnbindPlacementSet();
    // The main-thread steps, in their order.
    void SpawnActors();
    void SpawnPedestrians();
    void AttachSpotTable();
    void HandToPhysics();
    void HandToDetails();

    struct AlignedFree {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, AlignedFree> buffer;
};
