// The pipeline-state collector: the road-sector cut, the crawl's states, the route choice
// towards unvisited sectors, the car and paint rotation and the progress file.
#include "game/pso_collector/mng_pso_collector.h"

#include "ai/ai_pool.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_pos.h"
#include "ai/ai_veh_controller.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "core/arg_parser.h"
#include "core/logger.h"
#include "database/gs_database.h"
#include "filesystem/gs_file.h"
#include "game/gm_world.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "krv_instance.h"
#include "physics/vehicle/physics_vehicle.h"
#include "platform/clock.h"
#include "render/camera/gs_camera.h"
#include "render/ka_render.h"
#include "render/vulkan/render_device.h"
#include "world/area_geometry.h"
#include "world/grid_cell.h"
#include "world/sector.h"
#include "world/streaming_manager.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <queue>

bool gPsoCollectorEnabled = false;

namespace {

// The static's constructor registers the option before main runs; the option's value is ignored,
// its presence alone switches the collector on.
const ArgRegistration kPsoCollectOption{"psocollect", [](const char*) { gPsoCollectorEnabled = true; }};

float PsoDistance(const Vec4& a, const Vec4& b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

uint64_t PsoPipelineCount()
{
    RenderDevice* device = gKaRender.GetDevice();
    return device ? uint64_t(device->GetPsoFactory().GetPipelineCount()) : 0;
}

// Looked up afresh at each use, because SpawnNextCar removes the player's car and a stored pointer
// could be left dangling.
CarState* PsoPlayerCar() { return gpScenaric ? gpScenaric->localPlayer.carState : nullptr; }

// Whether the road can be entered from the junction, and the junction it then leads to.
const AiJunction* PsoLeadsFrom(const AiRoad& road, const AiJunction* from)
{
    // Forward lanes run from start to end and backward lanes from end to start, so a one-way road
    // met at its far end gives null.
    if (road.start == from && road.forwardLanes != 0)
        return road.end;
    if (road.end == from && road.backwardLanes != 0)
        return road.start;
    return nullptr;
}

} // namespace

bool PsoRoadSectorKey(const Vec4& position, uint64_t& key)
{
    GridCell cell;
    if (!StreamingManager::WorldToCell(position, &cell))
        return false;
    // Four 16-bit fields, area x on top: area (1, 2) with sector (3, 4) gives 0x0001000200030004.
    // The casts to uint16_t keep a negative coordinate from spilling ones into the fields above
    // it; -1 becomes 0xFFFF. Progress files store these keys, so changing the layout makes saved
    // ones meaningless.
    key = uint64_t(uint16_t(cell.areaX)) << 48 | uint64_t(uint16_t(cell.areaZ)) << 32 |
          uint64_t(uint16_t(cell.sectorX)) << 16 | uint64_t(uint16_t(cell.sectorZ));
    return true;
}

// With a fixed seed, the same order of spawns draws the same rims, paints and colours in each run.
MngPSOCollector::MngPSOCollector() : random(24301u) {}

MngPSOCollector::~MngPSOCollector() = default;

// Both ends are included and lo must not exceed hi, so callers check that a count is above 0
// before they pass count - 1.
int32_t MngPSOCollector::RandomInt(int32_t lo, int32_t hi)
{
    return std::uniform_int_distribution<int32_t>(lo, hi)(random);
}

// Restarting stateTime here is what lets the time limits in Update and Drive count from the moment
// their state was entered.
void MngPSOCollector::SetState(int32_t next)
{
    state = next;
    stateTime = 0.0f;
    if (next == kPsoNextStop)
        settleTime = 0.0f;
}

void MngPSOCollector::Start()
{
    elapsed = 0.0f;
    nextProgressLog = 30.0f;
    nextCameraChange = 20.0f;
    nextSave = 120.0f;
    distance = distanceAtLastLog = 0.0f;
    autopilotOn = false;
    psoCountAtStart = psoCountAtLastLog = PsoPipelineCount();
    lastRoadId = 0;
    route.clear();
    state = kPsoWarmUp;
    distanceAtStopStart = 0.0f;
    stops = 0;
    // Must be emptied before Load, which only adds keys. The car cursor is not reset; Load
    // replaces it when a valid file exists.
    visited.clear();
    // Primed here so that the first Update does not measure a frame reaching back to clock zero.
    lastFrameNs = int64_t(platform::MonotonicNs());
    // A path that is already set is kept. If none can be found, it stays empty, and Load and Save
    // then do nothing.
    if (progressPath.empty() && gpFile) {
        const std::string saves = gpFile->SaveFolderPath(0);
        if (!saves.empty())
            progressPath = (std::filesystem::path(saves) / "cache" / kFileName).string();
    }
    Load();
    if (gpWeather)
        gpWeather->SetTimeScale(180.0f);
}

// Reads 8 bytes of magic, 8 bytes of car cursor and one 8-byte key for each visited sector, in the
// machine's byte order. A file that is missing, unreadable or starts with another magic changes
// nothing, so the sweep starts from the beginning.
void MngPSOCollector::Load()
{
    if (progressPath.empty())
        return;
    std::ifstream in(progressPath, std::ios::binary);
    if (!in)
        return;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return;
    // Cuts a partly written key off the end: 45 bytes become 40, which is the 16-byte header and
    // three keys. The size test must precede the compare, since fewer than 16 bytes hold no full
    // header.
    bytes.resize(bytes.size() / 8 * 8);
    if (bytes.size() < 16 || std::memcmp(bytes.data(), kMagic, 8) != 0)
        return;
    std::memcpy(&carCursor, bytes.data() + 8, 8);
    for (size_t at = 16; at < bytes.size(); at += 8) {
        uint64_t key;
        std::memcpy(&key, bytes.data() + at, 8);
        visited.insert(key);
    }
    LOG_INFO("Resuming (%zu sectors visited)\n", visited.size());
}

// Rewrites the whole file from the visited set, in the layout Load expects; three sectors make 16
// + 24 = 40 bytes. The fixed 8-byte copies require carCursor to stay a 64-bit type.
void MngPSOCollector::Save() const
{
    if (progressPath.empty())
        return;
    std::vector<uint8_t> bytes(16 + 8 * visited.size());
    std::memcpy(bytes.data(), kMagic, 8);
    std::memcpy(bytes.data() + 8, &carCursor, 8);
    size_t at = 16;
    for (uint64_t key : visited) {
        std::memcpy(bytes.data() + at, &key, 8);
        at += 8;
    }
    // Nothing is written while the cache folder does not exist yet: the render device's cache
    // save makes it.
    std::ofstream out(progressPath, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Progress and pipelines are stored in one call so that they stay about the same age. A progress
// file much newer than the cache would skip sectors whose pipelines were lost.
void MngPSOCollector::SaveAll() const
{
    Save();
    if (RenderDevice* device = gKaRender.GetDevice()) {
        device->SavePipelineCache();
        device->SavePsoLibrary();
    }
}

// Samples points along each road to fill two tables: roads holds a road's length and the sectors
// it touches, and roadSectors holds one place to jump to for each sector. FindRoute and
// ChooseNextRoad work from the first, JumpToNearestSector from the second.
void MngPSOCollector::BuildRoadSectors(const AiRoadMap& map)
{
    float total = 0.0f;
    for (int32_t id = 1; id <= map.RoadCount(); ++id) {
        const AiRoad* road = map.GetRoad(uint64_t(id));
        // Ids count from 1. An entry that reports another id than the one asked for, or has no
        // detail, is left out of both tables.
        if (!road || int32_t(road->id) != id || !road->detail)
            continue;
        PsoRoadInfo& info = roads[id];
        const bool drivable = road->forwardLanes != 0 || road->backwardLanes != 0;
        std::set<uint64_t> keys;
        auto reach = [&](const Vec4& point, int32_t segment, int32_t piece) {
            uint64_t key;
            if (!PsoRoadSectorKey(point, key))
                return;
            keys.insert(key);
            // The first drivable road to reach a sector supplies its jump target, and later ones
            // do not replace it. A road without lanes still records its sectors but is never a
            // target.
            if (drivable && !roadSectors.count(key))
                roadSectors[key] = PsoRoadSector{id, segment, piece, Vec4{point.x, point.y, point.z, 1.0f}};
        };
        for (int32_t s = 0; s < road->SegmentCount(); ++s) {
            const AiRoadSegment* segment = road->Segment(s);
            if (!segment)
                continue;
            Vec4 anchor = segment->Knot(0);
            reach(anchor, s, 0);
            // Control points come as one plus three for each piece, so 7 points give (7 - 1) / 3 =
            // 2 pieces; the minimum of 1 covers short segments.
            const int32_t pieces = std::max(1, (int32_t(segment->controlPointCount) - 1) / 3);
            for (int32_t k = 0; k < pieces; ++k) {
                const Vec4 end = segment->Knot(k + 1);
                const float length = PsoDistance(end, anchor);
                // A 250 m piece gives n = 2 with samples at 125 m and 250 m, and below 200 m only
                // the end knot is sampled. Samples lie on the straight line between knots, not on
                // the curve. The start is left out because it was sampled as the previous end.
                const int32_t n = std::max(1, int32_t(std::floor(length / 100.0f)));
                for (int32_t l = 1; l <= n; ++l) {
                    const float f = float(l) / float(n);
                    reach(Vec4{anchor.x + f * (end.x - anchor.x), anchor.y + f * (end.y - anchor.y),
                               anchor.z + f * (end.z - anchor.z), 1.0f},
                          s, k);
                }
                // Adds straight knot-to-knot distances; FindRoute uses the sum as the cost of the
                // road.
                info.length += length;
                anchor = end;
            }
        }
        info.sectorKeys.assign(keys.begin(), keys.end());
        total += info.length;
    }
    LOG_INFO("%zu roads, %.0f km, %zu road sectors\n", roads.size(), double(total / 1000.0f), roadSectors.size());
}

// A road missing from the table counts as 0, the same as one fully seen, so it is never picked as
// a goal.
int32_t MngPSOCollector::UnvisitedCount(int32_t roadId) const
{
    const auto it = roads.find(roadId);
    if (it == roads.end())
        return 0;
    int32_t count = 0;
    for (uint64_t key : it->second.sectorKeys)
        count += visited.count(key) ? 0 : 1;
    return count;
}

// Dijkstra's search over the junctions with road length as the cost. It ends at the cheapest
// junction whose incoming road still has unvisited sectors. On success route holds the road ids in
// driving order and has at least one entry, because start itself has no incoming road; on failure
// route is left as it was.
bool MngPSOCollector::FindRoute(const AiJunction* start)
{
    struct Reached {
        float cost;
        const AiJunction* from;
        const AiRoad* road;
    };
    std::map<const AiJunction*, Reached> best;
    using Entry = std::pair<float, const AiJunction*>;
    // std::greater puts the cheapest entry on top. Queued entries are not updated when a cheaper
    // way turns up, so the cost comparison after the pop throws the outdated ones away.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    best[start] = Reached{0.0f, nullptr, nullptr};
    queue.push({0.0f, start});
    while (!queue.empty()) {
        const auto [cost, junction] = queue.top();
        queue.pop();
        const Reached& here = best[junction];
        if (cost > here.cost)
            continue;
        if (here.road && UnvisitedCount(int32_t(here.road->id)) > 0) {
            route.clear();
            // Walks back from the goal and inserts at the front: if road 5 and then road 9 lead
            // there, route is first 9, then 5, 9.
            for (const AiJunction* j = junction; j != start && best[j].road; j = best[j].from)
                route.insert(route.begin(), int32_t(best[j].road->id));
            return true;
        }
        for (int32_t i = 0; i < junction->slotCount; ++i) {
            const AiRoad* road = junction->Roads()[i];
            const AiJunction* other = road ? PsoLeadsFrom(*road, junction) : nullptr;
            if (!other)
                continue;
            const auto info = roads.find(int32_t(road->id));
            // A road without an entry costs nothing, so the search can pass over it, though it
            // cannot be a goal.
            const float offer = cost + (info == roads.end() ? 0.0f : info->second.length);
            const auto known = best.find(other);
            if (known == best.end() || offer < known->second.cost) {
                best[other] = Reached{offer, junction, road};
                queue.push({offer, other});
            }
        }
    }
    LOG_INFO("No reachable unvisited road left\n");
    return false;
}

// ToggleAutopilot flips the state, so the current one is compared first and asking twice for the
// same state is harmless. The outcome is read back from aiVehicle instead of being assumed. The
// last road and the route belong to the drive that just ended and are dropped.
void MngPSOCollector::SwitchAutopilot(bool on)
{
    CarState* car = PsoPlayerCar();
    if (!car || (car->aiVehicle != nullptr) == on)
        return;
    if (gpAI)
        gpAI->pool.ToggleAutopilot(car, true);
    lastRoadId = 0;
    autopilotOn = car->aiVehicle != nullptr;
    route.clear();
    if (autopilotOn != on)
        LOG_WARN("Failed to %s the autopilot\n", on ? "enable" : "disable");
}

// Chooses the unvisited road sector nearest in a straight line, works out a lane position there
// and moves or replaces the car. False means that no unvisited entry is left in roadSectors, which
// Update takes as the end of the sweep.
bool MngPSOCollector::JumpToNearestSector(const Vec4& position)
{
    const std::pair<const uint64_t, PsoRoadSector>* nearest = nullptr;
    float best = 0.0f;
    for (const auto& entry : roadSectors) {
        if (visited.count(entry.first))
            continue;
        const Vec4& p = entry.second.position;
        const float dx = p.x - position.x, dy = p.y - position.y, dz = p.z - position.z;
        const float d = dx * dx + dy * dy + dz * dz;
        if (!nearest || d < best) {
            nearest = &entry;
            best = d;
        }
    }
    if (!nearest)
        return false;
    // Marked before the jump is attempted, so a sector where the car cannot be placed is not
    // chosen again at the next stop.
    visited.insert(nearest->first);
    const PsoRoadSector& sector = nearest->second;
    AiRoad* road = gpAI && gpAI->roadMapLoaded ? gpAI->roadMap.GetRoad(uint64_t(sector.roadId)) : nullptr;
    const AiRoadSegment* segment = road ? road->Segment(sector.segment) : nullptr;
    if (segment) {
        AiRoadPos at;
        at.road = road;
        at.segment = sector.segment;
        at.piece = sector.piece;
        // Backward is used only when there are no forward lanes; roadSectors holds only roads with
        // lanes in at least one direction, so the chosen direction has one.
        at.forward = road->forwardLanes != 0 ? 1 : 0;
        at.t = 0.0f;
        const int32_t lane = segment->laneProfile ? segment->laneProfile->GetLaneAt(at.forward != 0, 0.5f) : 0;
        AiFrame frame;
        if (at.GetFrame(&frame, lane)) {
            for (int r = 0; r < 4; ++r)
                jumpTransform.row[r] = frame.row[r];
            // Lifts the car a little so that it comes down onto the road instead of starting
            // inside the surface.
            jumpTransform.row[3].y += 0.5f;
        }
    }
    // Stops 3, 6, 9 and so on change the car. The test for more than 0 is needed because 0 % 3 is
    // 0 too, and the first jump keeps the present car.
    if (stops > 0 && stops % 3 == 0)
        SpawnNextCar(jumpTransform);
    else if (gpGameModeWorld)
        gpGameModeWorld->PlacePlayerCar(jumpTransform);
    return true;
}

// Removes the present car and tries the database's cars in turn from carCursor until one spawns.
// If all fail or there are no ids, the current player car is put back, as the player would
// otherwise be left without one.
void MngPSOCollector::SpawnNextCar(const Matrix44& transform)
{
    if (carIds.empty() && gpDatabase)
        for (const auto& vehicle : gpDatabase->Vehicles())
            if (vehicle)
                carIds.push_back(int32_t(vehicle->carId));
    if (!gpGameModeWorld)
        return;
    gpGameModeWorld->RemovePlayerCar();
    const size_t count = carIds.size();
    for (size_t attempt = 0; attempt < count; ++attempt) {
        // The modulo also brings a cursor loaded from a file into range when the list is shorter
        // now. With 50 cars, cursor 49 takes the last one and wraps to 0. An empty list never
        // enters the loop, so there is no division by zero.
        const int32_t car = carIds[size_t(carCursor % count)];
        // Moved on before the spawn is tried, so a car that fails does not hold up the rotation.
        carCursor = (carCursor + 1) % count;
        const int32_t rims = gpDatabase ? gpDatabase->CountCarRims(uint32_t(car)) : 0;
        // -1 is a possible draw as well as the value for a car without rims: three rims give -1 to
        // 2.
        const int32_t rim = rims > 0 ? RandomInt(-1, rims - 1) : -1;
        if (!gpGameModeWorld->SpawnPlayerCar(transform, car, rim)) {
            LOG_WARN("Failed to spawn car %d\n", car);
            continue;
        }
        if (CarState* spawned = PsoPlayerCar())
            ChooseAppearance(*spawned, car, rim);
        const VehicleEntry* entry = gpDatabase ? gpDatabase->FindVehicle(uint32_t(car)) : nullptr;
        LOG_INFO("Car %zu/%zu: %d (%s), rim %d/%d, %s\n", size_t(carCursor), count, car,
                 entry ? entry->carName.c_str() : "?", rim, rims, appearanceText.c_str());
        return;
    }
    gpGameModeWorld->SpawnCurrentPlayerCar(transform);
}

// The paint has to be drawn first, since the number of interior slots comes from that paint's row.
// Without database rows the paint and interior fall back to 0.
void MngPSOCollector::ChooseAppearance(CarState& car, int32_t carId, int32_t rim)
{
    const int32_t colours = gpDatabase ? gpDatabase->CountCarColors(uint32_t(carId)) : 0;
    const int32_t paint = colours > 0 ? RandomInt(0, colours - 1) : 0;
    const uint8_t* row = gpDatabase && colours > 0 ? gpDatabase->GetCarColor(uint32_t(carId), paint) : nullptr;
    const int32_t slots = row ? gpDatabase->CountColorSlots(row) : 0;
    const int32_t interior = slots > 0 ? RandomInt(0, slots - 1) : 0;
    int32_t paintType = 0;
    // Type 0 comes up half the time, and types 1 to 4 share the other half at one in eight each.
    if (RandomInt(0, 1) == 1)
        paintType = RandomInt(1, 4);
    uint32_t custom[4];
    for (uint32_t& colour : custom) {
        // The last byte stays 255 and the others are drawn from index 2 down to 0; another order
        // would give other colours for the same seed.
        uint8_t bytes[4] = {0, 0, 0, 255};
        for (int b : {2, 1, 0})
            bytes[b] = uint8_t(RandomInt(0, 255));
        std::memcpy(&colour, bytes, 4);
    }
    if (car.display)
        car.display->SetAppearance(carId, paintType, paint, rim, interior, &custom[0], &custom[1], &custom[2], &custom[3]);
    char text[96];
    std::snprintf(text, sizeof text, "paint %d/%d type %d, interior %d/%d", paint, colours, paintType, interior, slots);
    appearanceText = text;
}

// Picks the turn at the end of the road ahead. A road leaving that junction with unvisited sectors
// comes first, the one with the most of them winning; otherwise the stored route is followed or a
// new one searched.
void MngPSOCollector::ChooseNextRoad()
{
    CarState* car = PsoPlayerCar();
    AiVehController* controller = car && car->aiVehicle ? car->aiVehicle->controller : nullptr;
    if (!controller)
        return;
    AiRoadPos from, to;
    // Called each driving frame, but it decides once for each road. The reset value 0 never
    // matches, because road ids start at 1.
    if (!controller->GetNextSpan(from, to) || !to.road || int32_t(to.road->id) == lastRoadId)
        return;
    const AiRoad* arriving = to.road;
    lastRoadId = int32_t(arriving->id);
    const AiJunction* junction = to.forward ? arriving->end : arriving->start;
    if (!junction)
        return;
    const AiRoad* chosen = nullptr;
    // Starting from 0 with a strict comparison rules out roads with nothing new, and a tie keeps
    // the earlier slot.
    int32_t most = 0;
    for (int32_t i = 0; i < junction->slotCount; ++i) {
        const AiRoad* road = junction->Roads()[i];
        if (!road || road == arriving || !PsoLeadsFrom(*road, junction))
            continue;
        const int32_t unvisited = UnvisitedCount(int32_t(road->id));
        if (unvisited > most) {
            most = unvisited;
            chosen = road;
        }
    }
    int32_t turn = 0;
    if (chosen) {
        // A detour into fresh sectors leaves the planned path, so the rest of the route no longer
        // applies.
        route.clear();
        turn = int32_t(chosen->id);
    } else {
        // The stored route is usable only if its next road touches this junction; otherwise the
        // car has strayed and a new search starts here. A successful FindRoute leaves at least one
        // id, which makes the front() below valid.
        bool onJunction = false;
        if (!route.empty())
            for (int32_t i = 0; i < junction->slotCount; ++i)
                onJunction = onJunction || (junction->Roads()[i] && int32_t(junction->Roads()[i]->id) == route.front());
        if (!onJunction && !FindRoute(junction))
            return;
        turn = route.front();
        route.erase(route.begin());
        if (turn == 0)
            return;
    }
    controller->TakeRoadAtJunction(turn);
}

// Times count from the jump, so the total includes settling as well as the drive or look-around
// that followed.
void MngPSOCollector::LogStopTiming(int64_t now) const
{
    LOG_INFO("Stop %u took %.1f s (settle %.1f s, longest frame %.0f ms)\n", stops, double(now - stopStartNs) / 1e9,
             double(settleSeconds), double(longestFrame * 1000.0f));
}

void MngPSOCollector::Drive(const Vec4& position, int64_t now)
{
    ChooseNextRoad();
    CarState* car = PsoPlayerCar();
    if (elapsed >= nextCameraChange) {
        nextCameraChange = elapsed + 20.0f;
        if (car && car->physicsVehicle)
            car->physicsVehicle->changeViewButton = 1;
    }
    const float driven = distance - distanceAtStopStart;
    const float displacement = PsoDistance(position, stopStartPosition);
    // Uses straight-line displacement, so a car that circles or rocks on the spot is caught after
    // 15 s even though its driven distance keeps growing.
    const bool stuck = stateTime >= 15.0f && displacement < 30.0f;
    // Stays true when the autopilot reports no next span, so that a lost car can still finish its
    // stop.
    bool routeEnds = true;
    AiVehController* controller = car && car->aiVehicle ? car->aiVehicle->controller : nullptr;
    AiRoadPos from, to;
    if (controller && controller->GetNextSpan(from, to))
        routeEnds = !to.road || (UnvisitedCount(int32_t(to.road->id)) == 0 && route.empty());
    // From 400 m on, the stop ends only when the next road has nothing new and no route is left. A
    // drive through fresh sectors may go on, but no further than 3000 m or 90 s.
    if (!((driven >= 400.0f && routeEnds) || driven >= 3000.0f || stateTime >= 90.0f || stuck))
        return;
    ++stops;
    LOG_INFO("Stop %u driven (%.0f m driven, %.0f m displacement, autopilot %d%s)\n", stops, double(driven),
             double(displacement), car && car->aiVehicle ? 1 : 0, stuck ? ", STUCK" : "");
    LogStopTiming(now);
    SetState(kPsoNextStop);
}

void MngPSOCollector::LogProgress()
{
    size_t sectorsSeen = 0;
    // visited can hold sectors outside roadSectors, from driving or from an older file. Counting
    // only the known ones keeps the figure from exceeding the total printed beside it.
    for (uint64_t key : visited)
        sectorsSeen += roadSectors.count(key);
    const uint64_t pipelines = PsoPipelineCount();
    const TimeOfDay time = gpWeather ? gpWeather->GetTimeOfDay() : TimeOfDay{};
    LOG_INFO("%.0f s, %u stops, %.1f km (+%.1f), road sectors %u/%zu, %zu PSOs (+%zu since last log, +%zu total), "
             "camera type %d, time %02d:%02d\n",
             double(elapsed), stops, double(distance / 1000.0f), double((distance - distanceAtLastLog) / 1000.0f),
             uint32_t(sectorsSeen), roadSectors.size(), size_t(pipelines), size_t(pipelines - psoCountAtLastLog),
             size_t(pipelines - psoCountAtStart), gpCamera ? gpCamera->activeCameraId : -1, int32_t(time.hours),
             int32_t(time.minutes));
    // The baselines move only after the line is written, so the next one shows the gain since this
    // one.
    distanceAtLastLog = distance;
    psoCountAtLastLog = pipelines;
}

// One frame of the sweep: clocks first, then distance and visited sectors, then the state machine,
// then the periodic log and save. The states go from warm-up to next stop, settle, and drive or
// look around, then back to next stop until the sectors run out. Without a player car only the
// clocks advance.
void MngPSOCollector::Update(float delta, float)
{
    elapsed += delta;
    stateTime += delta;
    const int64_t now = int64_t(platform::MonotonicNs());
    // Measured with the monotonic clock rather than delta, so the figure is real time however
    // delta was derived.
    longestFrame = std::max(longestFrame, float(double(now - lastFrameNs) / 1e9));
    lastFrameNs = now;
    CarState* car = PsoPlayerCar();
    if (!car)
        return;
    // The road map may not be loaded when Start runs, so this is tried each frame until it has
    // roads; a filled table then prevents a second build.
    if (roads.empty() && gpAI && gpAI->roadMapLoaded && gpAI->roadMap.RoadCount() > 0)
        BuildRoadSectors(gpAI->roadMap);

    const Vec4 position = car->physicsVehicle ? car->physicsVehicle->GetWorldMatrix().row[3] : car->GetPosition();
    if (state == kPsoDrive) {
        const float moved = PsoDistance(position, lastPosition);
        // More than 20 m in one frame is taken as a teleport and kept out of the distance; at 60
        // frames a second it would mean 1200 m/s.
        if (moved <= 20.0f)
            distance += moved;
        else
            LOG_INFO("Car jumped %.0f m (%.0f %.0f %.0f -> %.0f %.0f %.0f)\n", double(moved), double(lastPosition.x),
                     double(lastPosition.y), double(lastPosition.z), double(position.x), double(position.y),
                     double(position.z));
        uint64_t key;
        if (PsoRoadSectorKey(position, key))
            visited.insert(key);
    }
    // Updated in all states, so the first driving frame is compared with the frame before it and
    // not with the end of the last drive.
    lastPosition = position;

    switch (state) {
    case kPsoWarmUp:
        if (stateTime >= 5.0f)
            SetState(kPsoNextStop);
        break;
    case kPsoNextStop:
        // The autopilot must let go before the jump, which may remove the car it is steering.
        SwitchAutopilot(false);
        if (JumpToNearestSector(position)) {
            stopStartNs = now;
            longestFrame = 0.0f;
            SetState(kPsoSettle);
            settleTime = 0.0f;
        } else {
            LOG_INFO("Sweep complete (%u stops)\n", stops);
            SaveAll();
            SetState(kPsoComplete);
        }
        break;
    case kPsoSettle: {
        // Pending file access, queued resources, a working engine thread, or a loading sector or
        // area each count as busy.
        bool busy = (gpFile && gpFile->IsBusy()) ||
                    (gpEngineInstance && (gpEngineInstance->GetQueuedResourceCount() != 0 || !gpEngineInstance->IsWorkerIdle()));
        if (StreamingManager* streaming = gpStreamingManager) {
            for (uint32_t i = 0; i < StreamingManager::kSectorSlots; ++i)
                busy = busy || streaming->GetSector(i).state == Sector::kLoading;
            for (uint32_t i = 0; i < StreamingManager::kAreaSlots; ++i)
                busy = busy || streaming->Area(i).state == AreaBank::kLoading;
        }
        // Any busy frame sets the time back to 0, so a full second without a break is needed. The
        // 20 s limit below ends the wait if loading never pauses.
        settleTime = busy ? 0.0f : settleTime + delta;
        if ((stateTime >= 1.0f && settleTime >= 1.0f) || stateTime >= 20.0f) {
            settleSeconds = float(double(now - stopStartNs) / 1e9);
            // Placed a second time, because the car may have moved while the ground around it was
            // still streaming in.
            if (gpGameModeWorld)
                gpGameModeWorld->PlacePlayerCar(jumpTransform);
            // Stops 0, 4 and 8 drive, those between them look around. As both kinds raise the
            // count when they end, one drive is followed by three look-arounds.
            if (stops % 4 != 0) {
                lookCount = 4;
                SetState(kPsoLookAround);
            } else {
                SwitchAutopilot(true);
                distanceAtStopStart = distance;
                stopStartPosition = position;
                SetState(kPsoDrive);
            }
            settleTime = 0.0f;
        }
        break;
    }
    case kPsoDrive:
        Drive(position, now);
        break;
    case kPsoLookAround:
        if (stateTime >= 1.0f) {
            // Reset by hand because the state does not change: the view switches once a second,
            // four times in all, before the stop ends.
            stateTime = 0.0f;
            if (car->physicsVehicle)
                car->physicsVehicle->changeViewButton = 1;
            if (--lookCount == 0) {
                ++stops;
                LogStopTiming(now);
                SetState(kPsoNextStop);
            }
        }
        break;
    // A completed sweep lands here and idles, while the log and the saves below carry on.
    default:
        break;
    }

    if (elapsed >= nextProgressLog) {
        // Stepping from the old due time keeps the rhythm even; after a very long frame the missed
        // lines follow one per frame.
        nextProgressLog += 30.0f;
        LogProgress();
    }
    if (elapsed >= nextSave) {
        nextSave += 120.0f;
        SaveAll();
    }
}
