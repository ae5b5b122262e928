#include "world/streaming_manager.h"

#include "ai/gs_ai.h"
#include "config/gs_config.h"
#include "filesystem/bank.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "physics/gs_physics.h"
#include "platform/system_info.h"
#include "world/area_geometry.h"
#include "world/content_group.h"

#include <string>

namespace {

constexpr float kInverseSectorSize = 1.0f / StreamingManager::kSectorSize;
constexpr uint64_t kSmallMachineMemory = 512ull * 1024 * 1024;
constexpr int32_t kGridColumns = StreamingManager::kAreasX * StreamingManager::kSectorsPerArea;
constexpr int32_t kGridRows = StreamingManager::kAreasZ * StreamingManager::kSectorsPerArea;

bool AreaOnGrid(int32_t x, int32_t z)
{
    return x >= 0 && x < StreamingManager::kAreasX && z >= 0 && z < StreamingManager::kAreasZ;
}

} // namespace

// What the manager builds once and keeps on the heap: the level banks with their content and
// terrain, and the four area slots with their buffers.
struct StreamingManager::Parts {
    Bank islandBank;
    Bank commonWorldBank;
    Bank islandSpotBank;
    TerrainDesc levelDesc;
    TerrainSet levelTerrain;
    ContentGroup group14{14};
    ContentGroup group13{13};
    AreaBank areas[kAreaSlots];
};

StreamingManager::StreamingManager() : parts(std::make_unique<Parts>()) {}

StreamingManager::~StreamingManager() = default;

Bank& StreamingManager::IslandBank() { return parts->islandBank; }
Bank& StreamingManager::CommonWorldBank() { return parts->commonWorldBank; }
Bank& StreamingManager::IslandSpotBank() { return parts->islandSpotBank; }
TerrainDesc& StreamingManager::LevelTerrainDesc() { return parts->levelDesc; }
TerrainSet& StreamingManager::LevelTerrain() { return parts->levelTerrain; }
ContentGroup& StreamingManager::Group14() { return parts->group14; }
ContentGroup& StreamingManager::Group13() { return parts->group13; }
ObjectBoundsTable& StreamingManager::ObjectBounds() { return parts->group14.objectBounds; }
AreaBank& StreamingManager::Area(uint32_t slot) { return parts->areas[slot]; }

// ---- grid

bool StreamingManager::WorldToCell(const Vec4& position, GridCell* cell)
{
    GridCell c;
    c.areaX = int32_t(position.x / kAreaSize);
    c.areaZ = int32_t(position.z / kAreaSize);
    *cell = c;
    if (!AreaOnGrid(c.areaX, c.areaZ))
        return false;
    c.sectorZ = int32_t((position.z - float(c.areaZ) * kAreaSize) * kInverseSectorSize);
    if ((c.sectorZ & 1) == 0) {
        c.sectorX = int32_t((position.x - float(c.areaX) * kAreaSize) * kInverseSectorSize);
    } else {
        // The first half sector of an odd row belongs to the last sector of the area before.
        if (position.x - kRowShift - float(c.areaX) * kAreaSize < 0.0f)
            --c.areaX;
        if (c.areaX < 0) {
            *cell = c;
            return false;
        }
        c.sectorX = int32_t((position.x - kRowShift - float(c.areaX) * kAreaSize) * kInverseSectorSize);
    }
    *cell = c;
    return c.sectorX >= 0 && c.sectorX < kSectorsPerArea && c.sectorZ >= 0 && c.sectorZ < kSectorsPerArea;
}

Vec4 StreamingManager::CellToWorld(const GridCell& cell)
{
    const int32_t column = kSectorsPerArea * cell.areaX + cell.sectorX;
    const int32_t row = kSectorsPerArea * cell.areaZ + cell.sectorZ;
    const float shift = (cell.sectorZ & 1) ? kRowShift : 0.0f;
    return {float(column) * kSectorSize + shift, 0.0f, float(row) * kSectorSize, 1.0f};
}

bool StreamingManager::PositionInSector(uint32_t slot, const Vec4& position) const
{
    const Vec4 corner = CellToWorld(sectors[slot].cell);
    return corner.x <= position.x && position.x <= corner.x + kSectorSize && corner.z <= position.z &&
           position.z <= corner.z + kSectorSize;
}

StreamingSectorSlot* StreamingManager::FindSectorAt(const Vec4& position)
{
    for (uint32_t slot = 0; slot < kSectorSlots; ++slot)
        if (PositionInSector(slot, position))
            return &sectors[slot];
    return nullptr;
}

bool StreamingManager::SectorNeighbour(uint32_t direction, const GridCell& from, GridCell* neighbour)
{
    *neighbour = GridCell();
    int32_t column = kSectorsPerArea * from.areaX + from.sectorX;
    int32_t row = kSectorsPerArea * from.areaZ + from.sectorZ;
    // In the row above or below, the eastern neighbour of an even row has the same column
    // and the western one the column before; of an odd (shifted) row one column further.
    const int32_t oddShift = (from.sectorZ & 1) ? 1 : 0;
    switch (direction) {
    case kEast:
        ++column;
        break;
    case kWest:
        --column;
        break;
    case kNorthEast:
    case kSouthEast:
        column += oddShift;
        row += direction == kNorthEast ? -1 : 1;
        break;
    case kNorthWest:
    case kSouthWest:
        column += oddShift - 1;
        row += direction == kNorthWest ? -1 : 1;
        break;
    default:
        return false;
    }
    if (column < 0 || column >= kGridColumns || row < 0 || row >= kGridRows)
        return false;
    neighbour->areaX = column / kSectorsPerArea;
    neighbour->sectorX = column % kSectorsPerArea;
    neighbour->areaZ = row / kSectorsPerArea;
    neighbour->sectorZ = row % kSectorsPerArea;
    return true;
}

bool StreamingManager::AreaNeighbour(uint32_t direction, int32_t areaX, int32_t areaZ, int32_t* outX, int32_t* outZ)
{
    static constexpr int32_t kSteps[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, -1}, {-1, -1}, {1, 1}, {-1, 1}};
    if (direction > 7)
        return false;
    const int32_t x = areaX + kSteps[direction][0];
    const int32_t z = areaZ + kSteps[direction][1];
    const bool on = AreaOnGrid(x, z);
    *outX = on ? x : -1;
    *outZ = on ? z : -1;
    return true;
}

// ---- origin

void StreamingManager::ShiftOrigin(const Vec4& origin)
{
    for (AreaBank& area : parts->areas) {
        if (area.state != AreaBank::kResident)
            continue;
        area.terrain.ShiftHeightMap(origin);
        area.terrain.ShiftInstances(origin);
        if (area.terrain.network)
            area.terrain.network->ShiftOrigin(origin);
    }
    parts->levelTerrain.ShiftHeightMap(origin);
    parts->levelTerrain.ShiftInstances(origin);
}

// ---- level

void StreamingManager::LoadLevel()
{
    BankFileSource* source = files ? files : gpFile;
    BankBootSource* bootSource = files ? boot : gpBootDatas;
    const bool bootFirst = files ? searchInBootFirst : GetFileServiceSettings().searchInBootFirst;
    const std::string folder = GetFileServiceSettings().ResourceRoot() + "Level/" +
                               (gpConfig ? gpConfig->levelName : std::string("Level_0")) + "/";
    auto load = [&](Bank& bank, const char* name) {
        const std::string path = folder + name;
        bank.LoadWithBootDatas(source, bootSource, path.c_str(), bootFirst);
    };

    // A machine of 512 MiB or less takes the lighter common bank; an unknown size does not.
    const uint64_t memory = totalPhysicalMemory ? totalPhysicalMemory() : platform::TotalPhysicalMemory();
    load(parts->commonWorldBank, memory && memory <= kSmallMachineMemory ? "CommonWorldDiv2.bnk" : "CommonWorld.bnk");
    parts->levelDesc.Set("Rided", 0, 0, 0, 0, 384.0f, 0);
    load(parts->islandBank, "Rided.bnk");
    load(parts->islandSpotBank, "RidedSpt.bnk");

    if (gpPhysics) {
        uint32_t size = 0;
        if (uint8_t* data = parts->commonWorldBank.FindFirst(16, 0, &size); data && size)
            gpPhysics->SetLevelPhysicsData(data, size);
    }
    parts->group14.group = 14;
    parts->group13.group = 13;
    parts->group13.Load(parts->commonWorldBank);
    parts->group14.Load(parts->commonWorldBank);
    if (gpAI) {
        UNIMPLEMENTED_ONCE(); // the AI service's road map from the island bank
    }

    levelEntries.roadPanelBitmaps = parts->commonWorldBank.FindFirst(18, 0);
    levelEntries.roadPanelPlacements = parts->commonWorldBank.FindFirst(18, 1);
    levelEntries.powerLinesIsland = parts->islandBank.FindFirst(5, 21);
    levelEntries.powerLines = parts->commonWorldBank.FindFirst(19, 0);
    levelEntries.districtNames = parts->islandBank.FindFirst(4, 26);

    parts->levelTerrain.sharedScenes = &parts->group14.files3D;
    parts->levelTerrain.sharedBitmaps = &parts->group13.files2D;
    if (parts->islandBank.IsLoaded())
        parts->levelTerrain.Bind(parts->islandBank, parts->levelDesc, 0.0f, 0.0f, TerrainSet::kModeLevel);
    levelLoaded = true;
}

void StreamingManager::UnloadLevel()
{
    parts->levelTerrain.Unload();
    parts->group14.Unload();
    parts->group13.Unload();
    levelEntries = LevelEntries();
    // The scenario service's spot table is cleared here once that service keeps one.
    parts->islandBank.Unload();
    parts->commonWorldBank.Unload();
    parts->islandSpotBank.Unload();
    levelLoaded = false;
}
