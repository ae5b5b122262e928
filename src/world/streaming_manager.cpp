/*
 * Keeps the world around a position loaded: four areas, seven sectors on a grid whose odd rows are
 * shifted sideways, and the level's shared banks and terrain beneath both. A position becomes a
 * grid cell, which is compared with the current centre; then the centre moves within the loaded
 * set, the slots that fell out of it are read again, or the whole set is dropped and rebuilt.
 * Areas and sectors point into the level's shared collections, so the level is loaded before them
 * and unloaded after them. `Update` ends by marking the cells where terrains of different detail
 * meet.
 */
#include "world/streaming_manager.h"

#include "config/gs_config.h"
#include "filesystem/bank.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "physics/gs_physics.h"
#include "render/camera/camera_views.h"
#include "render/render_context.h"
#include "render/render_instance.h"
#include "krv_instance.h"
#include "platform/system_info.h"
#include "world/area_geometry.h"
#include "world/content_group.h"
#include "world/sector.h"
#include "world/spot_stream.h"
#include "world/world_scenario_hooks.h"

#include <array>
#include <cstdio>
#include <cstring>

#include <string>

// The hook may stay unset; `LoadLevel` tests it before the call.
LevelBankHooks gLevelBankHooks;

namespace {

constexpr float kInverseSectorSize = 1.0f / StreamingManager::kSectorSize;
constexpr uint64_t kSmallMachineMemory = 512ull * 1024 * 1024;
// The grid counted in sectors instead of areas. `SectorNeighbour` steps in these units, so
// crossing an area border needs no special case: with eight sectors per area, column 7 plus one is
// column 8, which divides back into area 1, sector 0.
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
    // The order of these members matters: C++ destroys them last to first, so the areas go before
    // the groups whose collections their terrain points to, and the groups go before the banks
    // they were loaded from.
    Bank islandBank;
    Bank commonWorldBank;
    Bank islandSpotBank;
    TerrainDesc levelDesc;
    TerrainSet levelTerrain;
    ContentGroup group14{14};
    ContentGroup group13{13};
    AreaBank areas[kAreaSlots];
    SpotStreamer spots;
    // What the last edge update was made of besides the levels tables (UpdateSectorEdges).
    static constexpr size_t kEdgeInputs = 6 * kSectorSlots + 4 * kAreaSlots + 5;
    // One value for each `keep` call in `EdgeInputsUnchanged`. With seven sector slots and four
    // area slots that is 42 + 16 + 5 = 63; a new input there needs a larger `kEdgeInputs`, or the
    // write runs past the array.
    std::array<intptr_t, kEdgeInputs> edgeInputs{};
    // False until the first comparison, so that the first edge update runs even if the inputs
    // happen to equal the zeros the array starts with.
    bool edgesMade = false;
};

StreamingManager::StreamingManager() : sectors(std::make_unique<Sector[]>(kSectorSlots)), parts(std::make_unique<Parts>())
{
}

StreamingManager::~StreamingManager()
{
    // The sectors go first: their content refers to the level's shared collections.
    sectors.reset();
}

Bank& StreamingManager::IslandBank() { return parts->islandBank; }
Bank& StreamingManager::CommonWorldBank() { return parts->commonWorldBank; }
Bank& StreamingManager::IslandSpotBank() { return parts->islandSpotBank; }
TerrainDesc& StreamingManager::LevelTerrainDesc() { return parts->levelDesc; }
TerrainSet& StreamingManager::LevelTerrain() { return parts->levelTerrain; }
ContentGroup& StreamingManager::Group14() { return parts->group14; }
ContentGroup& StreamingManager::Group13() { return parts->group13; }
ObjectBoundsTable& StreamingManager::ObjectBounds() { return parts->group14.objectBounds; }
// The slot is not checked and must be below `kAreaSlots`. `BuildAreaBlock` puts the centre in slot
// 3, but later moves change the centre pointer and not the slots, so ask `centreArea` for the
// centre.
AreaBank& StreamingManager::Area(uint32_t slot) { return parts->areas[slot]; }

// ---- grid

bool StreamingManager::WorldToCell(const Vec4& position, GridCell* cell)
{
    GridCell c;
    c.areaX = int32_t(position.x / kAreaSize);
    c.areaZ = int32_t(position.z / kAreaSize);
    *cell = c;
    // Off the grid the caller still receives the area numbers, while the sector numbers keep the
    // defaults of `GridCell`. A caller may use the full cell only when the result is true.
    if (!AreaOnGrid(c.areaX, c.areaZ))
        return false;
    // The row comes first because its parity decides whether the row shift has to be taken off x
    // before the column is found.
    c.sectorZ = int32_t((position.z - float(c.areaZ) * kAreaSize) * kInverseSectorSize);
    if ((c.sectorZ & 1) == 0) {
        c.sectorX = int32_t((position.x - float(c.areaX) * kAreaSize) * kInverseSectorSize);
    } else {
        // The first half sector of an odd row belongs to the last sector of the area before.
        if (position.x - kRowShift - float(c.areaX) * kAreaSize < 0.0f)
            --c.areaX;
        // Area column 0 has no area before it, so the strip left of the first shifted sector of an
        // odd row is outside the world.
        if (c.areaX < 0) {
            *cell = c;
            return false;
        }
        // The offset counts from the area chosen above. With eight sectors per area and a shift of
        // half a sector, a point a quarter sector into area 1 on an odd row falls back to area 0
        // at 8 - 0.5 + 0.25 = 7.75 sectors, which gives sector 7.
        c.sectorX = int32_t((position.x - kRowShift - float(c.areaX) * kAreaSize) * kInverseSectorSize);
    }
    *cell = c;
    return c.sectorX >= 0 && c.sectorX < kSectorsPerArea && c.sectorZ >= 0 && c.sectorZ < kSectorsPerArea;
}

// Gives the corner with the lowest x and z, at height 0, the inverse of `WorldToCell` for a valid
// cell. The cell is not checked; a default cell yields a corner that means nothing, which is why
// `UpdateSectors` tests `IsValid` first.
Vec4 StreamingManager::CellToWorld(const GridCell& cell)
{
    const int32_t column = kSectorsPerArea * cell.areaX + cell.sectorX;
    const int32_t row = kSectorsPerArea * cell.areaZ + cell.sectorZ;
    const float shift = (cell.sectorZ & 1) ? kRowShift : 0.0f;
    return {float(column) * kSectorSize + shift, 0.0f, float(row) * kSectorSize, 1.0f};
}

// Both borders count as inside, so a position on a shared border lies in two sectors at once.
// `UpdateSectors` tests the current sector first and so does not switch back and forth on the
// border; `FindSectorAt` returns the lower slot.
bool StreamingManager::PositionInSector(uint32_t slot, const Vec4& position) const
{
    const Vec4 corner = CellToWorld(sectors[slot].cell);
    return corner.x <= position.x && position.x <= corner.x + kSectorSize && corner.z <= position.z &&
           position.z <= corner.z + kSectorSize;
}

Sector* StreamingManager::FindSectorAt(const Vec4& position)
{
    for (uint32_t slot = 0; slot < kSectorSlots; ++slot)
        if (PositionInSector(slot, position))
            return &sectors[slot];
    return nullptr;
}

// The neighbour is reset before anything else, so a false result always leaves an invalid cell in
// it. The callers that ignore the result rely on this: they pass the cell on to `RequestSector`,
// which turns it into a slot with nothing to read.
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
        // For example, from column 5 of an even row the north-eastern neighbour is in column 5 and
        // the north-western in column 4; from an odd row they are in columns 6 and 5.
        column += oddShift;
        row += direction == kNorthEast ? -1 : 1;
        break;
    case kNorthWest:
    case kSouthWest:
        column += oddShift - 1;
        row += direction == kNorthWest ? -1 : 1;
        break;
    default:
        // Straight north and south end here: in shifted rows a sector touches two sectors above
        // and two below, so it has six neighbours and not eight.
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

// False only for a direction above 7, and then the outputs are not written. A neighbour off the
// grid still returns true with both outputs at -1, so callers test the coordinates; `RequestArea`
// takes the -1 pair as a request for an empty slot.
bool StreamingManager::AreaNeighbour(uint32_t direction, int32_t areaX, int32_t areaZ, int32_t* outX, int32_t* outZ)
{
    // The index is the direction: 0 and 1 are one step in x, 2 and 3 one step in z, 4 to 7 the
    // diagonals. The quadrant numbers of `QuadrantConfig` are these same diagonal directions, so
    // this order cannot change alone.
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
    // Only resident areas and the level terrain are moved here. The layers of resident sectors are
    // rebased in `Update`, each frame a camera is present.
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
    // The file source, the boot source and the search order are picked together, either all from
    // the manager's own members or all from the global services, so a source set on the manager is
    // not mixed with the global boot data.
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
        // The physics data goes over only when the entry was found and is not empty; the bank
        // stays loaded until `UnloadLevel`.
        uint32_t size = 0;
        if (uint8_t* data = parts->commonWorldBank.FindFirst(16, 0, &size); data && size)
            gpPhysics->SetLevelPhysicsData(data, size);
    }
    parts->group14.group = 14;
    parts->group13.group = 13;
    parts->group13.Load(parts->commonWorldBank);
    parts->group14.Load(parts->commonWorldBank);
    if (gLevelBankHooks.islandBankLoaded)
        gLevelBankHooks.islandBankLoaded(parts->islandBank);

    // These entries are plain pointers found in the level banks, with their sizes beside them.
    // They hold only while the banks stay loaded, and `UnloadLevel` resets them before it unloads
    // the banks.
    levelEntries.roadPanelBitmaps = parts->commonWorldBank.FindFirst(18, 0, &levelEntries.roadPanelBitmapsSize);
    levelEntries.roadPanelPlacements = parts->commonWorldBank.FindFirst(18, 1, &levelEntries.roadPanelPlacementsSize);
    levelEntries.powerLinesIsland = parts->islandBank.FindFirst(5, 21, &levelEntries.powerLinesIslandSize);
    levelEntries.powerLines = parts->commonWorldBank.FindFirst(19, 0, &levelEntries.powerLinesSize);
    levelEntries.districtNames = parts->islandBank.FindFirst(4, 26, &levelEntries.districtNamesSize);

    // The terrain takes its shared scenes from group 14 and its shared bitmaps from group 13, so
    // both groups are loaded and both pointers set before `Bind`.
    parts->levelTerrain.sharedScenes = &parts->group14.files3D;
    parts->levelTerrain.sharedBitmaps = &parts->group13.files2D;
    if (parts->islandBank.IsLoaded())
        parts->levelTerrain.Bind(parts->islandBank, parts->levelDesc, 0.0f, 0.0f, TerrainSet::kModeLevel);
    // Set whatever the bank reads returned, so `Refresh` does not try the level again at each
    // call. Only the island bank is tested, just before its terrain is bound.
    levelLoaded = true;
}

// Works from the users down to the source: first the terrain and the groups, then the entry
// pointers and the scenario hook, and the banks last, because everything before them refers to
// bank contents. Areas and sectors must already be gone, as `Release` arranges.
void StreamingManager::UnloadLevel()
{
    parts->levelTerrain.Unload();
    parts->group14.Unload();
    parts->group13.Unload();
    levelEntries = LevelEntries();
    if (gWorldScenarioHooks.levelUnloading)
        gWorldScenarioHooks.levelUnloading();
    parts->islandBank.Unload();
    parts->commonWorldBank.Unload();
    parts->islandSpotBank.Unload();
    levelLoaded = false;
}

// ---- terrain detail

namespace {

// Sets the mirrors even when there is no height map, unlike `ScaleTerrainThresholds`, which does
// nothing at all without one.
void SetTerrainThresholds(TerrainSet& terrain, float value)
{
    if (terrain.heightMap)
        terrain.heightMap->errorThreshold = value;
    for (RenderInstance* mirror : terrain.mirrors)
        if (mirror)
            mirror->errorThreshold = value;
}

void ScaleTerrainThresholds(TerrainSet& terrain, float factor, bool followersFromMain)
{
    if (!terrain.heightMap)
        return;
    // Read before it is overwritten, since the mirrors may need the old value. With a main
    // threshold of 4, a mirror at 10 and a factor of 0.5, the main one becomes 2; the mirror
    // becomes 2 when it follows the main one and 5 when it scales its own.
    const float main = terrain.heightMap->errorThreshold;
    terrain.heightMap->errorThreshold = main * factor;
    for (RenderInstance* mirror : terrain.mirrors)
        if (mirror)
            mirror->errorThreshold = (followersFromMain ? main : mirror->errorThreshold) * factor;
}

} // namespace

bool StreamingManager::SectorMeetsSphere(uint32_t slot, float radius, const Vec4& centre) const
{
    return sectors[slot].IsNear(radius, centre);
}

// The three flags can be combined. Only resident slots are touched, so an area or sector that
// arrives later does not get the value from this call. The level terrain is set to the coarse
// threshold, the other two kinds to the fine one.
void StreamingManager::ForceTerrainDetail(uint32_t flags)
{
    if (flags & kForceSectors)
        for (uint32_t s = 0; s < kSectorSlots; ++s)
            if (sectors[s].state == Sector::kResident)
                SetTerrainThresholds(sectors[s].content.terrain, TerrainSet::kFineThreshold);
    if (flags & kForceAreas)
        for (AreaBank& area : parts->areas)
            if (area.state == AreaBank::kResident)
                SetTerrainThresholds(area.terrain, TerrainSet::kFineThreshold);
    if (flags & kForceGlobal)
        SetTerrainThresholds(parts->levelTerrain, TerrainSet::kCoarseThreshold);
}

void StreamingManager::ScaleTerrainDetail(uint32_t flags, float factor)
{
    if (flags & kForceSectors)
        for (uint32_t s = 0; s < kSectorSlots; ++s)
            if (sectors[s].state == Sector::kResident)
                ScaleTerrainThresholds(sectors[s].content.terrain, factor, false);
    if (flags & kForceAreas)
        for (AreaBank& area : parts->areas)
            if (area.state == AreaBank::kResident)
                ScaleTerrainThresholds(area.terrain, factor, false);
    // The level's followers take the factor times the level terrain's old threshold.
    if (flags & kForceGlobal)
        ScaleTerrainThresholds(parts->levelTerrain, factor, true);
}

// ---- residency

namespace {

// The delay rule's frame counters and quadrant flag, shared by the whole program.
int32_t gAreaDelayCounter = 0;
int32_t gSectorDelayCounter = 0;
// False lets the next quadrant change through without the delay. `UpdateAreas` clears it after the
// centre moved to a neighbouring area of the block, because the missing areas should then be read
// at once, and sets it again with that change.
bool gQuadrantDelayFlag = false;
constexpr int32_t kDelayFrames = 31;

// Whether an update may proceed now: while a cinematic shows, only after 31 frames.
bool StreamingDelayPasses(int32_t& counter, bool sync, bool (*cinematic)())
{
    // Starting from 0, calls 1 to 30 return false and call 31 passes; the counter then stays at 31
    // and later calls pass too, until the caller sets it back to 0 because no change is due. A
    // synchronous update, or one without a cinematic, passes at once and fills the counter.
    if (!sync && cinematic && cinematic()) {
        if (counter < kDelayFrames) {
            ++counter;
            if (counter < kDelayFrames)
                return false;
        }
        return true;
    }
    counter = kDelayFrames;
    return true;
}

int32_t QuadrantConfig(const GridCell& cell)
{
    // An area is split at its middle, sector 4 of 8 both ways. The result is the direction of the
    // diagonal area nearest the position: sector (6, 1) is east and north and gives 4, and the
    // block is then the centre with its northern, eastern and north-eastern areas.
    const bool east = cell.sectorX >= 4;
    const bool north = cell.sectorZ <= 3;
    return north ? (east ? 4 : 5) : (east ? 6 : 7);
}

// Area directions wanted besides the centre, and not wanted, per configuration 4 to 7.
constexpr uint32_t kWantedAreas[4][3] = {{3, 0, 4}, {3, 1, 5}, {2, 0, 6}, {2, 1, 7}};
// For each configuration these are the five of the eight neighbours missing from `kWantedAreas`;
// the two tables have to be changed together.
constexpr uint32_t kUnwantedAreas[4][5] = {{2, 1, 7, 6, 5}, {2, 0, 7, 6, 4}, {3, 1, 5, 4, 7}, {3, 0, 5, 4, 6}};
// The configuration of the old block seen from a new centre in direction i (8: none).
constexpr int32_t kAreaConfigTransition[4][8] = {
    {5, 8, 8, 6, 7, 8, 8, 8}, {8, 4, 8, 7, 8, 6, 8, 8}, {7, 8, 4, 8, 8, 8, 5, 8}, {8, 6, 5, 8, 8, 8, 8, 4}};
// Sector shifts: the neighbours of the old centre to drop and of the new one to add.
struct SectorShift {
    uint32_t direction;
    uint32_t drop[3];
    uint32_t add[3];
};
// Moving east drops the three western neighbours of the old centre (5, 1, 7) and adds the three
// eastern ones of the new centre (0, 4, 6). Four of the seven sectors stay, the old and the new
// centre among them.
constexpr SectorShift kSectorShifts[] = {{0, {5, 1, 7}, {0, 4, 6}}, {1, {4, 0, 6}, {1, 5, 7}},
                                         {4, {1, 7, 6}, {4, 5, 0}}, {5, {0, 6, 7}, {5, 4, 1}},
                                         {6, {4, 5, 1}, {6, 7, 0}}, {7, {4, 5, 0}, {7, 6, 1}}};

} // namespace

// May be null when neither source is set, which `WaitAllRequests` checks for.
BankFileSource* StreamingManager::Files() const
{
    return files ? files : static_cast<BankFileSource*>(gpFile);
}

std::string StreamingManager::LevelFolder() const
{
    return GetFileServiceSettings().ResourceRoot() + "Level/" +
           (gpConfig ? gpConfig->levelName : std::string("Level_0")) + "/";
}

// Blocks until the queued reads are finished, then polls the sectors so that they take up their
// finished reads now and not at the next `Update`. Callers use it before they reuse buffers that a
// read may still be writing to.
void StreamingManager::WaitAllRequests()
{
    if (BankFileSource* source = Files())
        source->WaitAllLoads();
    for (uint32_t s = 0; s < kSectorSlots; ++s)
        sectors[s].Poll();
}

SpotStreamer& StreamingManager::Spots() { return parts->spots; }
Sector& StreamingManager::GetSector(uint32_t slot) { return sectors[slot]; }
const Sector& StreamingManager::GetSector(uint32_t slot) const { return sectors[slot]; }

// Returns `kSectorSlots`, one past the last slot, for null or for a sector of another manager;
// `UpdateSectors` relies on this when there is no current sector.
uint32_t StreamingManager::SlotOf(const Sector* sector) const
{
    for (uint32_t s = 0; s < kSectorSlots; ++s)
        if (&sectors[s] == sector)
            return s;
    return kSectorSlots;
}

bool StreamingManager::AnySectorLoading() const
{
    for (uint32_t s = 0; s < kSectorSlots; ++s)
        if (sectors[s].state == Sector::kLoading)
            return true;
    return false;
}

// Empties the slot before anything else, since the new bank is read into the same buffer. A cell
// off the grid leaves the slot empty with its cell at -1.
void StreamingManager::RequestArea(AreaBank& area, int32_t x, int32_t z)
{
    area.Unload();
    if (x < 0 || z < 0 || x >= kAreasX || z >= kAreasZ) {
        area.cellX = area.cellZ = -1;
        return;
    }
    area.cellX = x;
    area.cellZ = z;
    area.cornerX = x * int32_t(kAreaSize);
    area.cornerZ = z * int32_t(kAreaSize);
    area.terrain.sharedScenes = &parts->group14.files3D;
    area.terrain.sharedBitmaps = &parts->group13.files2D;
    char name[64];
    // Area (3, 4) becomes "Area-3/Area-3-4/Area-3-4"; the same name serves the description and,
    // with the level folder and the extension, the bank path.
    std::snprintf(name, sizeof name, "Area-%d/Area-%d-%d/Area-%d-%d", x, x, z, x, z);
    area.desc.Set(name, area.cornerX, area.cornerZ, area.cornerX, area.cornerZ, 24.0f, 0);
    area.state = AreaBank::kLoading;
    const std::string path = LevelFolder() + name + ".bnk";
    if (!area.Load(Files(), path.c_str(), area.Buffer(), AreaBank::kBufferSize)) {
        area.state = AreaBank::kEmpty;
        area.cellX = x; // the failed slot keeps its cell, so that the block stays described
        area.cellZ = z;
    }
}

// The spots of the sector go first, because a spot slot keeps pointers to its sector and to a
// record that belongs to it, and both lose their meaning once the slot is unloaded.
void StreamingManager::RequestSector(Sector& sector, const GridCell& cell)
{
    parts->spots.UnloadForSector(&sector);
    sector.Unload();
    sector.shared3D = &parts->group14.files3D;
    sector.sharedBounds = &parts->group14.objectBounds;
    sector.shared2D13 = &parts->group13.files2D;
    sector.shared2D14 = &parts->group14.files2D;
    if (!cell.IsValid()) {
        sector.cell = GridCell();
        // A cell off the grid counts as failed and not as loading, so it holds nothing up:
        // `AnySectorLoading` passes over it and `IsAreaLoaded` takes it as ready.
        sector.state = Sector::kFailed;
        return;
    }
    const Vec4 corner = CellToWorld(cell);
    sector.cornerX = int32_t(corner.x);
    sector.cornerZ = int32_t(corner.z);
    sector.cell = cell;
    char name[64];
    // Sector (5, 6) of area (3, 4) becomes "Area-3/Area-3-4/Sector-3-4-5-6".
    std::snprintf(name, sizeof name, "Area-%d/Area-%d-%d/Sector-%d-%d-%d-%d", cell.areaX, cell.areaX, cell.areaZ,
                  cell.areaX, cell.areaZ, cell.sectorX, cell.sectorZ);
    const std::string path = LevelFolder() + name + ".bnk";
    if (sector.bank.Load(Files(), path.c_str(), sector.Buffer(), Sector::kBufferSize, true)) {
        sector.bank.desc.Set(name, cell.areaX * int32_t(kAreaSize), cell.areaZ * int32_t(kAreaSize), sector.cornerX,
                             sector.cornerZ, 3.0f, 0);
        sector.state = Sector::kLoading;
        // The read runs while the slots after this one are emptied.
        Files()->StartQueuedLoad();
    } else {
        sector.state = Sector::kFailed;
    }
}

// Reads the centre first, into slot 3, then the three areas around the position's quadrant into
// slots 0 to 2. Neighbours off the grid arrive as -1 and leave their slot empty, so the block is
// valid even in a corner of the world.
void StreamingManager::BuildAreaBlock(const GridCell& cell)
{
    areaConfig = QuadrantConfig(cell);
    centreArea = &parts->areas[3];
    RequestArea(parts->areas[3], cell.areaX, cell.areaZ);
    for (uint32_t k = 0; k < 3; ++k) {
        int32_t x = -1, z = -1;
        AreaNeighbour(kWantedAreas[areaConfig - 4][k], cell.areaX, cell.areaZ, &x, &z);
        RequestArea(parts->areas[k], x, z);
    }
    areasValid = true;
}

// Reuses the slots the new quadrant does not want for the areas it lacks, while the centre stays.
// Going from 4 to 5, the northern area (3) is in both blocks and is kept; the slots holding east
// (0) and north-east (4) are read again as west (1) and north-west (5).
void StreamingManager::RearrangeAreas(int32_t config)
{
    if (!centreArea || config == areaConfig)
        return;
    const uint32_t* oldWanted = kWantedAreas[areaConfig - 4];
    const uint32_t* newWanted = kWantedAreas[config - 4];
    // Quadrants side by side have exactly one wanted direction in common, which must not be read a
    // second time. Opposite quadrants, such as 4 and 7, have none, and the -1 then matches no
    // direction.
    int32_t shared = -1;
    for (uint32_t a = 0; a < 3 && shared < 0; ++a)
        for (uint32_t b = 0; b < 3; ++b)
            if (oldWanted[a] == newWanted[b]) {
                shared = int32_t(oldWanted[a]);
                break;
            }
    uint32_t next = 0;
    for (uint32_t u = 0; u < 5; ++u) {
        int32_t x = -1, z = -1;
        AreaNeighbour(kUnwantedAreas[config - 4][u], centreArea->cellX, centreArea->cellZ, &x, &z);
        if (x < 0)
            continue;
        for (AreaBank& area : parts->areas) {
            if (&area == centreArea || area.cellX != x || area.cellZ != z)
                continue;
            // Skips the shared direction, whose area is already loaded in another slot.
            while (next < 3 && int32_t(newWanted[next]) == shared)
                ++next;
            if (next >= 3)
                break;
            int32_t nx = -1, nz = -1;
            AreaNeighbour(newWanted[next++], centreArea->cellX, centreArea->cellZ, &nx, &nz);
            RequestArea(area, nx, nz);
            break;
        }
    }
    areaConfig = config;
}

// True when areas were requested or dropped, so that `Refresh` knows to wait. There are four
// cases: no block yet, same centre, centre moved to an area already in the block, and a jump out
// of the block.
bool StreamingManager::UpdateAreas(const Vec4& position, bool sync)
{
    if (!areasEnabled)
        return false;
    GridCell cell;
    const bool on = WorldToCell(position, &cell);
    if (!areasValid) {
        if (!on)
            return false;
        BuildAreaBlock(cell);
        return true;
    }
    if (on && centreArea && centreArea->cellX == cell.areaX && centreArea->cellZ == cell.areaZ) {
        const int32_t config = QuadrantConfig(cell);
        if (config == areaConfig) {
            // No change is due, so the delay starts over; the next change during a cinematic waits
            // its full count again.
            gAreaDelayCounter = 0;
            return false;
        }
        if (gQuadrantDelayFlag && !StreamingDelayPasses(gAreaDelayCounter, sync, cinematicViewerActive))
            return false;
        gQuadrantDelayFlag = true;
        // Slots are about to be emptied and filled again, so no read may still be running into
        // their buffers.
        WaitAllRequests();
        RearrangeAreas(config);
        return true;
    }
    if (!StreamingDelayPasses(gAreaDelayCounter, sync, cinematicViewerActive))
        return false;
    WaitAllRequests();
    for (AreaBank& area : parts->areas) {
        if (&area == centreArea || area.cellX < 0 || area.cellX != cell.areaX || area.cellZ != cell.areaZ || !on)
            continue;
        // 8 stands for no direction, as it does in the transition table.
        uint32_t direction = 8;
        for (uint32_t d = 0; d < 8 && centreArea; ++d) {
            int32_t x = -1, z = -1;
            AreaNeighbour(d, centreArea->cellX, centreArea->cellZ, &x, &z);
            if (x == cell.areaX && z == cell.areaZ) {
                direction = d;
                break;
            }
        }
        centreArea = &area;
        if (direction < 8 && areaConfig >= 4 && areaConfig <= 7 &&
            kAreaConfigTransition[areaConfig - 4][direction] != 8) {
            // The loaded block has not changed, only the place it is seen from. With quadrant 4
            // and a step east, the old centre is now west, the old northern area north-west and
            // the old north-eastern one north, which is quadrant 5.
            areaConfig = kAreaConfigTransition[areaConfig - 4][direction];
            gQuadrantDelayFlag = false;
        } else {
            areaConfig = QuadrantConfig(cell);
        }
        // Nothing was read, hence false. If the position's real quadrant differs from the one just
        // noted, the next call finds the same centre and rearranges the block there.
        return false;
    }
    // The position is in none of the loaded areas, so nothing is kept. When it is off the grid as
    // well, the block stays empty and invalid until a later position is on the grid.
    UnloadAreas();
    if (on)
        BuildAreaBlock(cell);
    return true;
}

// The centre goes into slot 6 and the six neighbours into slots 0 to 5, in the order of their
// directions. Only a fresh set has this layout; `ShiftSectors` leaves the sectors where they are,
// so use `pCurrentSector` for the centre.
void StreamingManager::BuildSectorSet(const GridCell& cell)
{
    pCurrentSector = &sectors[6];
    RequestSector(sectors[6], cell);
    // The centre is read before anything else.
    WaitAllRequests();
    uint32_t slot = 0;
    for (uint32_t d = 0; d < 8; ++d) {
        if (d == kSouth || d == kNorth)
            continue;
        GridCell neighbour;
        SectorNeighbour(d, cell, &neighbour);
        RequestSector(sectors[slot++], neighbour);
    }
    bField5 = true;
    drawSectors = true;
    drawSectorsOnce = false;
}

// Must run while `pCurrentSector` is still the old centre, since the sectors to drop are found
// from its cell and those to add from the new one.
void StreamingManager::ShiftSectors(uint32_t direction, const GridCell& newCentre)
{
    for (const SectorShift& shift : kSectorShifts) {
        if (shift.direction != direction)
            continue;
        for (uint32_t k = 0; k < 3; ++k) {
            GridCell dropped;
            SectorNeighbour(shift.drop[k], pCurrentSector->cell, &dropped);
            for (uint32_t s = 0; s < kSectorSlots; ++s) {
                // A dropped neighbour off the grid is a default cell, which is also what
                // `RequestSector` leaves in a slot for an invalid cell; the same comparison
                // therefore finds those slots for reuse at the edge of the world.
                if (!(sectors[s].cell == dropped))
                    continue;
                GridCell added;
                SectorNeighbour(shift.add[k], newCentre, &added);
                RequestSector(sectors[s], added);
                break;
            }
        }
    }
}

// True means the set is changing or still loading, not that it is complete. No change starts while
// a sector loads, so a fast move is handled in steps, one shift at a time.
bool StreamingManager::UpdateSectors(const Vec4& position, bool sync)
{
    if (!bStreamSector)
        return false;
    if (sync)
        WaitAllRequests();
    if (AnySectorLoading())
        return true;
    if (bField5) {
        const uint32_t current = SlotOf(pCurrentSector);
        if (current < kSectorSlots && PositionInSector(current, position)) {
            gSectorDelayCounter = 0;
            return false;
        }
        if (!StreamingDelayPasses(gSectorDelayCounter, sync, cinematicViewerActive))
            return false;
        for (uint32_t s = 0; s < kSectorSlots; ++s) {
            if (s == current || !sectors[s].cell.IsValid() || !PositionInSector(s, position))
                continue;
            for (const SectorShift& shift : kSectorShifts) {
                GridCell neighbour;
                if (pCurrentSector && SectorNeighbour(shift.direction, pCurrentSector->cell, &neighbour) &&
                    neighbour == sectors[s].cell) {
                    // Held as a copy, so the cells that `ShiftSectors` rewrites in the slots
                    // cannot change the centre it works with.
                    const GridCell newCentre = sectors[s].cell;
                    ShiftSectors(shift.direction, newCentre);
                    pCurrentSector = &sectors[s];
                    break;
                }
            }
            return true;
        }
        // A jump: nothing of the set holds the position.
        if (AnySectorLoading())
            WaitAllRequests();
        // Every slot is emptied, with the spots of its sector first, before the current sector is
        // cleared; the set is then built anew around the position below, in the same call.
        for (uint32_t s = 0; s < kSectorSlots; ++s) {
            parts->spots.UnloadForSector(&sectors[s]);
            sectors[s].Unload();
        }
        pCurrentSector = nullptr;
        bField5 = false;
    }
    GridCell cell;
    if (WorldToCell(position, &cell) && !bField5)
        BuildSectorSet(cell);
    return true;
}

// Works in stages over successive calls: the first loads the level, the next starts the areas and
// sectors, and later ones update them. Each stage waits for its reads, so this call blocks. A
// position off the grid returns false and changes nothing, not even the last cell.
bool StreamingManager::Refresh(const Vec4& position)
{
    GridCell cell;
    if (!WorldToCell(position, &cell))
        return false;
    lastCell = cell;
    lastPosition = position;
    if (!levelLoaded) {
        LoadLevel();
        if (gWorldScenarioHooks.levelLoaded)
            gWorldScenarioHooks.levelLoaded();
        started = false;
        WaitAllRequests();
    } else if (started) {
        const bool areasChanged = UpdateAreas(position, false);
        const bool sectorsChanged = UpdateSectors(position, false);
        if (areasChanged || sectorsChanged)
            WaitAllRequests();
    } else {
        Start();
        WaitAllRequests();
    }
    if (started)
        parts->spots.Update(position, Files(), [this] { return LevelFolder(); });
    return true;
}

// Builds only what is not already there, around the cell `Refresh` stored last. Without a level or
// a valid cell it does nothing and `started` stays false, so the next `Refresh` tries again.
void StreamingManager::Start()
{
    if (!levelLoaded || !lastCell.IsValid())
        return;
    if (!areasValid && areasEnabled)
        BuildAreaBlock(lastCell);
    if (!bField5 && bStreamSector)
        BuildSectorSet(lastCell);
    parts->spots.Reset();
    started = true;
}

// Passes the synchronous flag, so a cinematic does not delay it. The sectors are left alone while
// a spot loads, because a sector change would unload the spots that belong to the sector.
void StreamingManager::ForceUpdate(const Vec4& position)
{
    UpdateAreas(position, true);
    if (parts->spots.IsLoading())
        return;
    UpdateSectors(position, true);
    parts->spots.Update(position, Files(), [this] { return LevelFolder(); });
}

void StreamingManager::Update(const Vec4& position, float delta, float time)
{
    // Polled before any decision is made, because `UpdateSectors` refuses to change the set while
    // a slot still counts as loading.
    for (uint32_t s = 0; s < kSectorSlots; ++s)
        sectors[s].Poll();
    if (jumpPending) {
        // The jump is handled once, synchronously and with a full wait, and the normal update for
        // the given position follows in the same frame. The two positions should therefore agree,
        // or the second update moves the set again.
        jumpPending = false;
        UpdateAreas(jumpPosition, true);
        UpdateSectors(jumpPosition, true);
        WaitAllRequests();
        parts->spots.Update(jumpPosition, Files(), [this] { return LevelFolder(); });
    }
    if (!parts->spots.IsLoading()) {
        UpdateSectors(position, syncUpdates);
        UpdateAreas(position, syncUpdates);
        parts->spots.Update(position, Files(), [this] { return LevelFolder(); });
    }

    // The object work of the resident sectors, seen by the active camera; without one nothing
    // is culled (and nothing is drawn).
    if (CurrentCameraViews())
        camera = CurrentCameraViews()->GetActiveCamera();
    SetTileDetailStreamingCamera(camera);
    parts->spots.MarkUpdated();
    if (camera) {
        const Vec4 origin = WorldOrigin();
        // The camera's position is relative to the shifted origin, so the origin is added back to
        // get world coordinates: an eye at x = 10 with an origin at x = 4096 is at 4106.
        const Vec4 eye = camera->world.row[3];
        const Vec4 cameraWorld{eye.x + origin.x, eye.y + origin.y, eye.z + origin.z, 1.0f};
        for (uint32_t s = 0; s < kSectorSlots; ++s)
            if (sectors[s].state == Sector::kResident) {
                sectors[s].content.RebaseLayers(origin);
                CullSector(sectors[s], cameraWorld, detailScale);
                // The sector's animated scene items are updated here with (time, delta) once
                // the placements keep them.
                UpdateSectorEntities(sectors[s], time, delta);
            }
    }
    UpdateSectorEdges();
}

void StreamingManager::UnloadAreas()
{
    if (!areasValid)
        return;
    // One loading area is enough to wait, and one wait covers all reads; without it a read could
    // still write into a buffer whose area was just unloaded.
    for (AreaBank& area : parts->areas)
        if (area.state == AreaBank::kLoading) {
            WaitAllRequests();
            break;
        }
    for (AreaBank& area : parts->areas)
        area.Unload();
    centreArea = nullptr;
    areasValid = false;
}

void StreamingManager::UnloadSectors()
{
    // Nothing is waited for: the slots are emptied anyway, and at shutdown the worker has
    // already stopped.
    // Unloading a slot cancels its read (waiting for it when it is under way) and its build.
    for (uint32_t s = 0; s < kSectorSlots; ++s) {
        parts->spots.UnloadForSector(&sectors[s]);
        sectors[s].Unload();
    }
    pCurrentSector = nullptr;
    bField5 = false;
}

// Drops areas, sectors and spots but keeps the level, so the next `Refresh` goes straight to
// `Start` without reading the shared banks again.
void StreamingManager::Stop()
{
    UnloadAreas();
    UnloadSectors();
    parts->spots.UnloadAll();
    started = false;
}

// Like `Stop`, but the level goes too. It must come after the sectors and areas, which point into
// its groups.
void StreamingManager::Release()
{
    UnloadSectors();
    UnloadAreas();
    parts->spots.UnloadAll();
    UnloadLevel();
    started = false;
}

// The sector under the position is always required; the flags add the centre area and the other
// six sectors. The area tested is the current centre, not one looked up from the position. A
// failed sector counts as ready, so a wait on this cannot hang at the edge of the world.
bool StreamingManager::IsAreaLoaded(const Vec4& position, bool withArea, bool withAllSectors) const
{
    auto ready = [](const Sector& sector) {
        if (sector.state == Sector::kFailed)
            return true;
        // A resident sector is ready (no assertion is reported for this normal case).
        return sector.state == Sector::kResident && sector.bank.IsLoaded();
    };
    const Sector* found = nullptr;
    for (uint32_t s = 0; s < kSectorSlots && !found; ++s)
        if (PositionInSector(s, position))
            found = &sectors[s];
    if (!found || !ready(*found))
        return false;
    if (withArea && !(centreArea && centreArea->IsLoaded() && centreArea->state == AreaBank::kResident))
        return false;
    if (withAllSectors)
        for (uint32_t s = 0; s < kSectorSlots; ++s)
            if (&sectors[s] != found && !ready(sectors[s]))
                return false;
    return true;
}

// ---- terrain edges

namespace {

// A table has 16 by 16 cells with a border of one cell around them, so real cells run from 1 to 16
// in both directions. `EdgeCell(1, 1)` is 1 + 18 = 19 and `EdgeCell(16, 16)` is 16 + 288 = 304.
constexpr uint32_t kEdgeSide = 18;
constexpr uint8_t kEdgeMark = 5;
constexpr uint8_t kMaxEdgeLevel = 4;
// Tables of a height map: this frame's edge markers, this frame's levels, the last ones.
constexpr uint32_t kEdgeMarkers = 0, kEdgeLevels = 1, kEdgePrevious = 2;

uint32_t EdgeCell(uint32_t column, uint32_t row) { return column + row * kEdgeSide; }

// Markers of 254 and above are fixed and are not lowered to an edge mark; the 255 that hides a
// tile therefore survives any later marking.
void MarkEdge(uint8_t* markers, uint32_t cell)
{
    if (markers[cell] < 254)
        markers[cell] = kEdgeMark;
}

// The edge cells of a side: (first column, first row, step in column, step in row, count).
struct EdgeRun {
    // Cell k of the run is at (column + k * dc, row + k * dr). The runs of two facing sides have
    // the same count and order, so equal k gives the two cells that touch.
    uint32_t column, row, dc, dr, count;
};

// Of a sector toward its neighbour in a direction; the diagonal sides are half edges.
EdgeRun SectorEdge(uint32_t direction)
{
    switch (direction) {
    case StreamingManager::kEast: return {16, 1, 0, 1, 16};
    case StreamingManager::kWest: return {1, 1, 0, 1, 16};
    // A shifted row puts the north-eastern neighbour over the right half of this sector, columns 9
    // to 16. Seen from that neighbour the same seam is its south-western side, columns 1 to 8 of
    // row 16, so cell (9, 1) meets cell (1, 16).
    case StreamingManager::kNorthEast: return {9, 1, 1, 0, 8};
    case StreamingManager::kNorthWest: return {1, 1, 1, 0, 8};
    case StreamingManager::kSouthEast: return {9, 16, 1, 0, 8};
    default: return {1, 16, 1, 0, 8}; // south-west
    }
}

uint32_t OppositeSectorDirection(uint32_t direction)
{
    switch (direction) {
    case StreamingManager::kEast: return StreamingManager::kWest;
    case StreamingManager::kWest: return StreamingManager::kEast;
    case StreamingManager::kNorthEast: return StreamingManager::kSouthWest;
    case StreamingManager::kNorthWest: return StreamingManager::kSouthEast;
    case StreamingManager::kSouthEast: return StreamingManager::kNorthWest;
    default: return StreamingManager::kNorthEast;
    }
}

// Levels above 4 count as the same, so 4 beside 6 makes no seam while 3 beside 4 does.
uint8_t ClampedLevel(uint8_t level) { return level > kMaxEdgeLevel ? kMaxEdgeLevel : level; }

constexpr uint32_t kSectorSides[6] = {StreamingManager::kEast, StreamingManager::kWest, StreamingManager::kNorthEast,
                                      StreamingManager::kNorthWest, StreamingManager::kSouthEast,
                                      StreamingManager::kSouthWest};

} // namespace

// The edge markers are a function of which sectors and areas are resident where, with which
// height maps, and of their levels tables. The update runs every frame; while none of that
// changed since the last one (the levels tables still equal the copies it kept), its markers
// stand and its copies are current, so it is skipped.
bool StreamingManager::EdgeInputsUnchanged()
{
    // Each input is compared with the copy kept of it as it is written over it: when none
    // differs the copy stays what it was, and when one does the copy becomes the new inputs.
    intptr_t* kept = parts->edgeInputs.data();
    // Collects every difference instead of stopping at the first, because each kept value must
    // still be overwritten; an early exit would leave old values behind and cause another full
    // update on the next frame.
    intptr_t differs = 0;
    size_t n = 0;
    const auto keep = [&](intptr_t value) {
        differs |= kept[n] ^ value;
        kept[n++] = value;
    };
    for (uint32_t s = 0; s < kSectorSlots; ++s) {
        const Sector& sector = sectors[s];
        keep(intptr_t(sector.state));
        keep(intptr_t(sector.content.terrain.heightMap));
        keep(intptr_t(sector.cell.areaX));
        keep(intptr_t(sector.cell.areaZ));
        keep(intptr_t(sector.cell.sectorX));
        keep(intptr_t(sector.cell.sectorZ));
    }
    for (const AreaBank& area : parts->areas) {
        keep(intptr_t(area.state));
        keep(intptr_t(area.terrain.heightMap));
        keep(intptr_t(area.cellX));
        keep(intptr_t(area.cellZ));
    }
    keep(intptr_t(centreArea));
    keep(intptr_t(areasValid));
    keep(intptr_t(drawSectors));
    keep(intptr_t(drawAreas));
    keep(intptr_t(parts->levelTerrain.heightMap));
    // The levels table against the copy the last update made of it, word by word (this runs
    // every frame, for every terrain).
    const auto levelsKept = [](const TerrainSet& terrain) {
        const uint8_t* levels = terrain.heightMapTables[kEdgeLevels];
        const uint8_t* previous = terrain.heightMapTables[kEdgePrevious];
        uint64_t difference = 0;
        size_t i = 0;
        for (; i + 8 <= TerrainSet::kTableBytes; i += 8) {
            uint64_t a, b;
            // Copied through `memcpy`, since the byte tables need not be aligned for 64-bit reads.
            std::memcpy(&a, levels + i, 8);
            std::memcpy(&b, previous + i, 8);
            difference |= a ^ b;
        }
        for (; i < TerrainSet::kTableBytes; ++i)
            difference |= uint64_t(levels[i] ^ previous[i]);
        return difference == 0;
    };
    bool unchanged = parts->edgesMade && differs == 0 && levelsKept(parts->levelTerrain);
    // Stopping at the first difference is fine here, because this check writes nothing;
    // `UpdateSectorEdges` takes the new copies of the levels tables.
    for (uint32_t s = 0; s < kSectorSlots && unchanged; ++s)
        unchanged = levelsKept(sectors[s].content.terrain);
    for (uint32_t a = 0; a < kAreaSlots && unchanged; ++a)
        unchanged = levelsKept(parts->areas[a].terrain);
    parts->edgesMade = true;
    return unchanged;
}

void StreamingManager::UpdateSectorEdges()
{
    if (EdgeInputsUnchanged())
        return;
    auto hasTerrain = [](const Sector& s) { return s.state == Sector::kResident && s.content.terrain.heightMap; };
    // Clears the markers and keeps a copy of the levels they are about to be made from. That copy
    // is what `EdgeInputsUnchanged` compares with on the next frame, so it must be taken in every
    // update that is not skipped.
    auto newFrame = [](TerrainSet& terrain) {
        std::memset(terrain.heightMapTables[kEdgeMarkers], 0, TerrainSet::kTableBytes);
        std::memcpy(terrain.heightMapTables[kEdgePrevious], terrain.heightMapTables[kEdgeLevels],
                    TerrainSet::kTableBytes);
    };
    for (uint32_t s = 0; s < kSectorSlots; ++s)
        newFrame(sectors[s].content.terrain);
    for (AreaBank& area : parts->areas)
        newFrame(area.terrain);
    newFrame(parts->levelTerrain);

    // Coarser tiles under finer pieces are hidden: the 2 x 2 area tiles of every resident
    // sector (an odd row one tile further east, past the area's edge into its eastern
    // neighbour), and in the level terrain every resident area and everything off the grid.
    auto residentArea = [this](int32_t x, int32_t z) -> AreaBank* {
        for (AreaBank& area : parts->areas)
            if (area.state == AreaBank::kResident && area.cellX == x && area.cellZ == z && area.terrain.heightMap)
                return &area;
        return nullptr;
    };
    // Sides of an area toward a missing area are sealed; the level terrain fills such a
    // neighbour when it lies strictly inside the grid.
    auto sealAreaSide = [this](AreaBank& area, uint32_t direction) {
        uint8_t* markers = area.terrain.heightMapTables[kEdgeMarkers];
        for (uint32_t k = 1; k <= 16; ++k)
            MarkEdge(markers, direction == kWest ? EdgeCell(1, k) : direction == kEast ? EdgeCell(16, k)
                              : direction == kNorth ? EdgeCell(k, 1) : EdgeCell(k, 16));
        int32_t x = -1, z = -1;
        AreaNeighbour(direction, area.cellX, area.cellZ, &x, &z);
        if (x >= 1 && x <= 10 && z >= 1 && z <= 8) {
            // In the level terrain one tile stands for one whole area, moved by one for the
            // border: area (3, 4) is column 4, row 5, cell 94.
            uint8_t& fill = parts->levelTerrain.heightMapTables[kEdgeMarkers][EdgeCell(uint32_t(x) + 1, uint32_t(z) + 1)];
            if (fill < 254)
                fill = 1;
        }
    };
    static constexpr uint32_t kAreaSides[4] = {kWest, kEast, kNorth, kSouth};
    if (centreArea)
        for (uint32_t direction : kAreaSides) {
            int32_t x = -1, z = -1;
            AreaNeighbour(direction, centreArea->cellX, centreArea->cellZ, &x, &z);
            if (x < 0 || !residentArea(x, z))
                sealAreaSide(*centreArea, direction);
        }
    // The resident areas around the centre seal their sides that point away from it: a side
    // neighbour its outer side, and a lateral side when the centre's diagonal neighbour there
    // is missing; a diagonal neighbour its two outer sides.
    if (centreArea && areasValid && parts->levelTerrain.heightMap) {
        // For a diagonal neighbour only the first two sides are used; the third repeats the second
        // and the diagonals are not read.
        struct Outer {
            uint32_t direction;
            uint32_t sides[3];
            uint32_t diagonals[2]; // for the lateral sides[1] and sides[2] of a side neighbour
            bool lateral;
        };
        static constexpr Outer kOuter[8] = {
            {kWest, {kWest, kNorth, kSouth}, {kNorthWest, kSouthWest}, true},
            {kNorth, {kNorth, kWest, kEast}, {kNorthWest, kNorthEast}, true},
            {kEast, {kEast, kNorth, kSouth}, {kNorthEast, kSouthEast}, true},
            {kSouth, {kSouth, kWest, kEast}, {kSouthWest, kSouthEast}, true},
            {kNorthWest, {kNorth, kWest, kWest}, {0, 0}, false},
            {kNorthEast, {kNorth, kEast, kEast}, {0, 0}, false},
            {kSouthEast, {kSouth, kEast, kEast}, {0, 0}, false},
            {kSouthWest, {kSouth, kWest, kWest}, {0, 0}, false},
        };
        auto residentAround = [&](uint32_t direction) -> AreaBank* {
            int32_t x = -1, z = -1;
            AreaNeighbour(direction, centreArea->cellX, centreArea->cellZ, &x, &z);
            return x < 0 ? nullptr : residentArea(x, z);
        };
        for (const Outer& outer : kOuter) {
            AreaBank* area = residentAround(outer.direction);
            if (!area)
                continue;
            if (outer.lateral) {
                sealAreaSide(*area, outer.sides[0]);
                for (uint32_t k = 0; k < 2; ++k)
                    if (!residentAround(outer.diagonals[k]))
                        sealAreaSide(*area, outer.sides[1 + k]);
            } else {
                sealAreaSide(*area, outer.sides[0]);
                sealAreaSide(*area, outer.sides[1]);
            }
        }
    }

    // Seams between adjacent resident areas: the coarser side's edge is raised to one above
    // the finer side's level (at most 5), in both orders of every pair.
    if (areasValid)
        for (AreaBank& first : parts->areas)
            for (AreaBank& second : parts->areas) {
                // The double loop meets each pair twice, once from either side. Areas that touch
                // only at a corner are skipped by the distance test below.
                if (&first == &second || first.state != AreaBank::kResident || second.state != AreaBank::kResident ||
                    first.cellX < 0 || second.cellX < 0)
                    continue;
                const int32_t dx = second.cellX - first.cellX, dz = second.cellZ - first.cellZ;
                if (!((dx == 1 || dx == -1) && dz == 0) && !((dz == 1 || dz == -1) && dx == 0))
                    continue;
                const uint8_t* p = first.terrain.heightMapTables[kEdgeLevels];
                const uint8_t* q = second.terrain.heightMapTables[kEdgeLevels];
                uint8_t* firstMarkers = first.terrain.heightMapTables[kEdgeMarkers];
                uint8_t* secondMarkers = second.terrain.heightMapTables[kEdgeMarkers];
                for (uint32_t k = 1; k <= 16; ++k) {
                    const uint32_t a = dx == 1 ? EdgeCell(16, k) : dx == -1 ? EdgeCell(1, k) : dz == 1 ? EdgeCell(k, 16)
                                                                                                        : EdgeCell(k, 1);
                    const uint32_t b = dx == 1 ? EdgeCell(1, k) : dx == -1 ? EdgeCell(16, k) : dz == 1 ? EdgeCell(k, 1)
                                                                                                        : EdgeCell(k, 16);
                    const uint8_t pa = p[a], qb = q[b];
                    uint8_t& target = qb < pa ? secondMarkers[b] : firstMarkers[a];
                    // With levels 1 and 3 the cell at level 1 gets 3 + 1 = 4. With 2 and 2 the
                    // first area's cell gets 3, and the reversed pair gives the other side the
                    // same. A level of 7 would give 8 and is held at 5.
                    const uint32_t raised = (qb < pa ? pa : qb) + 1u;
                    if (target < 254)
                        target = uint8_t(raised < kEdgeMark ? raised : kEdgeMark);
                }
            }

    // The 2 x 2 tiles of the resident area terrain under a sector (an odd row one tile further
    // east, past the area's edge into its eastern neighbour), given the value unless fixed.
    auto markAreaTilesUnder = [&residentArea](const GridCell& cell, uint8_t value) {
        // An area has 16 tiles for 8 sectors, two for each. Sector 7 of an odd row starts at tile
        // 15, so its second column is tile 16, which becomes tile 0 of the area to the east.
        const int32_t firstColumn = 2 * cell.sectorX + (cell.sectorZ & 1);
        for (int32_t dc = 0; dc < 2; ++dc)
            for (int32_t dr = 0; dr < 2; ++dr) {
                int32_t column = firstColumn + dc, areaX = cell.areaX;
                if (column > 15) {
                    column -= 16;
                    ++areaX;
                }
                if (AreaBank* area = residentArea(areaX, cell.areaZ)) {
                    uint8_t& tile = area->terrain.heightMapTables[kEdgeMarkers][EdgeCell(
                        uint32_t(column) + 1, uint32_t(2 * cell.sectorZ + dr) + 1)];
                    // The hiding value 255 always wins; any other value leaves a fixed tile alone.
                    // That is why the hiding passes run before the fill with 2 in the sector loop:
                    // a tile shared with a resident sector stays hidden.
                    if (value == 255 || tile < 254)
                        tile = value;
                }
            }
    };
    if (drawSectors && centreArea)
        for (uint32_t s = 0; s < kSectorSlots; ++s)
            if (hasTerrain(sectors[s]))
                markAreaTilesUnder(sectors[s].cell, 255);
    if (drawAreas)
        for (uint32_t row = 0; row < 16; ++row)
            for (uint32_t column = 0; column < 16; ++column)
                if (column >= uint32_t(kAreasX) || row >= uint32_t(kAreasZ) || residentArea(int32_t(column), int32_t(row)))
                    parts->levelTerrain.heightMapTables[kEdgeMarkers][EdgeCell(column + 1, row + 1)] = 255;

    for (uint32_t s = 0; s < kSectorSlots; ++s) {
        Sector& sector = sectors[s];
        if (!hasTerrain(sector))
            continue;
        for (uint32_t direction : kSectorSides) {
            GridCell cell;
            Sector* neighbour = nullptr;
            if (SectorNeighbour(direction, sector.cell, &cell))
                for (uint32_t n = 0; n < kSectorSlots && !neighbour; ++n)
                    if (n != s && sectors[n].cell == cell && sectors[n].state == Sector::kResident)
                        neighbour = &sectors[n];
            uint8_t* markers = sector.content.terrain.heightMapTables[kEdgeMarkers];
            const EdgeRun mine = SectorEdge(direction);
            if (!neighbour) {
                // A side toward a missing sector is sealed, and the area terrain under that
                // sector fills the gap.
                for (uint32_t k = 0; k < mine.count; ++k)
                    MarkEdge(markers, EdgeCell(mine.column + k * mine.dc, mine.row + k * mine.dr));
                // Off the grid the side is still sealed, but there is no cell under which the area
                // terrain could be shown.
                if (cell.IsValid())
                    markAreaTilesUnder(cell, 2);
                continue;
            }
            // A resident neighbour without a height map has no levels to compare, so this side
            // gets no marks at all, neither a seal nor a seam.
            if (!neighbour->content.terrain.heightMap)
                continue;
            // Each pair is seen from both sides; marking both cells each time is idempotent.
            const EdgeRun theirs = SectorEdge(OppositeSectorDirection(direction));
            const uint8_t* levels = sector.content.terrain.heightMapTables[kEdgeLevels];
            const uint8_t* otherLevels = neighbour->content.terrain.heightMapTables[kEdgeLevels];
            uint8_t* otherMarkers = neighbour->content.terrain.heightMapTables[kEdgeMarkers];
            for (uint32_t k = 0; k < mine.count; ++k) {
                const uint32_t a = EdgeCell(mine.column + k * mine.dc, mine.row + k * mine.dr);
                const uint32_t b = EdgeCell(theirs.column + k * theirs.dc, theirs.row + k * theirs.dr);
                // Both sides are marked when the levels differ, whichever is the higher: 2 beside
                // 3 gives each cell the edge mark 5, while equal levels leave both as they are.
                if (ClampedLevel(levels[a]) != ClampedLevel(otherLevels[b])) {
                    MarkEdge(markers, a);
                    MarkEdge(otherMarkers, b);
                }
            }
        }
    }
}
