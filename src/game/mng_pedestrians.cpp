/*
 * Puts pedestrians on the streamed sectors and animates the characters that show them. Init
 * enables the models, spawns the display entities and looks up the clips. Update first keeps a nav
 * mesh registered for the live streaming slots, then steps the AI, has it select the agents to
 * display, and gives their characters a walking or standing clip at a matching speed. Mesh files
 * are checked before use, and an empty mesh stands in for an absent or damaged one.
 */
#include "game/mng_pedestrians.h"

#include "ai/ai_config.h"
#include "ai/ai_pedestrians.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "game/gm_scene.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_pedestrian.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "world/gs_pedestrians.h"
#include "world/gs_world.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPedestrianFolder = "Ruvane/Pedestrians/";

// memcpy allows offsets that are not aligned. Nothing is checked here: callers must first have
// compared the offset with the image size.
uint32_t PedNavU32(const uint8_t* image, size_t offset)
{
    uint32_t v = 0;
    std::memcpy(&v, image + offset, 4);
    return v;
}

int32_t PedNavI32(const uint8_t* image, size_t offset)
{
    int32_t v = 0;
    std::memcpy(&v, image + offset, 4);
    return v;
}

AiPedestrians* PedAiSystem()
{
    return gpAI ? &gpAI->pedestrians : nullptr;
}

Vec4 PedUnit(const Vec4& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length <= 0.0f)
        return v;
    return Vec4{v.x / length, v.y / length, v.z / length, v.w};
}

} // namespace

bool PedestrianDataPresent()
{
    if (!gpFile)
        return false;
    FileMapRecord record{};
    int32_t map = -1;
    return gpFile->FindInMaps((std::string(kPedestrianFolder) + "Pedestrians.ini").c_str(), &record, &map);
}

Entity* SpawnLifeSetPedestrian(MngActor& actors, const Matrix44& marker)
{
    if (!gpScenaric || !PedestrianDataPresent())
        return nullptr;
    ScenaricBank* lifeSets = gpScenaric->worldLifeSetBank;
    if (!lifeSets || !lifeSets->IsReady())
        return nullptr;
    const Entity* hostess = lifeSets->FindEntity(EntityCodeOf("LSET"), "HoteE");
    if (!hostess)
        return nullptr;
    Matrix44 offset;
    offset.row[3] = Vec4{-10.5f, 0.0f, -20.6f, 1.0f};
    Matrix44 turn; // a quarter turn about the vertical axis: x' = z, z' = -x
    turn.row[0] = Vec4{0.0f, 0.0f, -1.0f, 0.0f};
    turn.row[2] = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
    // Unit axes remove the marker's scale, which would otherwise stretch the offset and the
    // character; the position row is kept.
    Matrix44 placement = marker;
    for (int32_t r = 0; r < 3; ++r)
        placement.row[r] = PedUnit(marker.row[r]);
    // Applied left to right: the offset (-10.5, 0, -20.6) is turned to (-20.6, 0, 10.5), then
    // placed in the marker's axes.
    const Matrix44 spawn = MatrixMultiply(MatrixMultiply(offset, turn), placement);
    Entity* entity = actors.SpawnEntity(hostess);
    if (entity)
        entity->SetTransform(spawn, true);
    return entity;
}

// The smallest image that PedestrianNavIsSound accepts: a 48-byte header with 0 quads, a 16-byte
// block with 0 records, a grid header at 64 with side 1 and cell size 768, and one empty cell at
// 80, 96 bytes in all.
std::vector<uint8_t> PedestrianEmptyNav()
{
    std::vector<uint8_t> image(96, 0);
    const int32_t side = 1, cell = 768;
    std::memcpy(image.data() + 64, &side, 4);
    std::memcpy(image.data() + 68, &cell, 4);
    return image;
}

// Checks each part against the size before reading it: 64-byte quads from 48, a count block and
// its 32-byte records, the grid header, then 16-byte cells. With 2 quads, 1 record and side 1, the
// record count is at 176, the grid at 224 and the cell at 240, so at least 256 bytes are needed.
// The sums are 64-bit, so large 32-bit counts cannot wrap them.
bool PedestrianNavIsSound(const uint8_t* image, size_t size)
{
    if (!image || size < 48)
        return false;
    const uint64_t quads = PedNavU32(image, 32);
    const uint64_t second = 48 + 64 * quads;
    if (second + 16 > size)
        return false;
    const uint64_t records = PedNavU32(image, size_t(second));
    const uint64_t grid = second + 16 + 32 * records;
    if (grid + 16 > size)
        return false;
    const int32_t side = PedNavI32(image, size_t(grid));
    const int32_t cellSize = PedNavI32(image, size_t(grid + 4));
    if (side < 1 || cellSize <= 0)
        return false;
    const uint64_t cells = uint64_t(side) * uint64_t(side);
    const uint64_t first = grid + 16;
    // cells is compared on its own first, because for a huge side 16 * cells would overflow 64
    // bits and could seem to fit.
    if (cells > size || first + 16 * cells > size)
        return false;
    for (uint64_t c = 0; c < cells; ++c) {
        const size_t at = size_t(first + 16 * c);
        const uint64_t count = PedNavU32(image, at);
        const uint64_t list = PedNavU32(image, at + 8);
        if (list > size || count > (size - list) / 4)
            return false;
        for (uint64_t i = 0; i < count; ++i)
            if (PedNavU32(image, size_t(list + 4 * i)) >= quads)
                return false;
    }
    return true;
}

// Holds back a change between walking and standing until it has lasted kSwitchDelay, so a speed
// hovering around the threshold does not flip the clip. A call that agrees with the current state
// restarts the wait. Before a first clip is set, the new state is taken at once.
bool PedestrianAnimState::Step(bool nowWalking, float delta)
{
    if (!clip) {
        walking = nowWalking;
        switchTimer = 0.0f;
        return walking;
    }
    if (nowWalking == walking) {
        switchTimer = 0.0f;
        return walking;
    }
    switchTimer += delta;
    if (switchTimer >= kSwitchDelay)
        walking = nowWalking;
    return walking;
}

// The order must match the clip constants: ClipFor's result indexes clips, which Init fills from
// this table.
const char* const MngPedestrians::kClipNames[kClipCount] = {
    "customers\\male\\walk_loop01.anm",    "customers\\male\\walk_loop02.anm",
    "customers\\female\\walk_loop01.anm",  "customers\\female\\walk_loop02.anm",
    "customers\\male\\stand_loop01.anm",   "customers\\male\\stand_loop02.anm",
    "customers\\female\\stand_loop01.anm", "customers\\female\\stand_loop02.anm",
};

const float MngPedestrians::kReferenceSpeeds[4] = {0.66f, 1.05f, 0.98f, 1.02f};

MngPedestrians::MngPedestrians() = default;
MngPedestrians::~MngPedestrians() = default;

// Bit 0 of the index picks the sex and bit 1 the variant: 0 is the first female clip, 1 the first
// male, 2 the second female, 3 the second male, and 4 starts again.
int32_t MngPedestrians::ClipFor(int32_t index, bool walking)
{
    const bool male = (index & 1) != 0;
    const int32_t variant = (index & 2) ? 1 : 0;
    const int32_t base = walking ? (male ? kMaleWalk1 : kFemaleWalk1) : (male ? kMaleStand1 : kFemaleStand1);
    return base + variant;
}

float MngPedestrians::PlaybackSpeed(int32_t clip, float speed)
{
    if (clip < 0 || clip > kFemaleWalk2)
        return 1.0f;
    return speed / kReferenceSpeeds[clip];
}

// Tries the path under the resource root, then the relative one. A file that is absent, unreadable
// or damaged gives the empty mesh, so the caller always gets an image to register.
std::vector<uint8_t> MngPedestrians::LoadNav(int32_t x, int32_t z)
{
    char name[64];
    std::snprintf(name, sizeof(name), "pednav_%d_%d.pnav", x, z);
    // The data pack maps its files under the data root or, as its marker, relative to it.
    std::string path = GetFileServiceSettings().ResourceRoot() + kPedestrianFolder + name;
    FileMapRecord record{};
    int32_t map = -1;
    void* content = nullptr;
    uint32_t size = 0;
    if (!gpFile)
        return PedestrianEmptyNav();
    if (!gpFile->FindInMaps(path.c_str(), &record, &map))
        path = std::string(kPedestrianFolder) + name;
    if (!gpFile->FindInMaps(path.c_str(), &record, &map) || !gpFile->LoadFile(path.c_str(), &content, &size))
        return PedestrianEmptyNav();
    const auto* bytes = static_cast<const uint8_t*>(content);
    // The counts, offsets and indices come from the file: a mesh that does not fit its bytes
    // would walk outside them.
    if (!PedestrianNavIsSound(bytes, size)) {
        LOG_WARN("Pedestrian nav '%s' is damaged, its sector gets no pedestrians\n", path.c_str());
        std::free(content);
        return PedestrianEmptyNav();
    }
    std::vector<uint8_t> image(bytes, bytes + size);
    std::free(content);
    LOG_INFO("Pedestrian nav '%s' registered (%u quads)\n", path.c_str(), PedNavU32(image.data(), 32));
    return image;
}

void MngPedestrians::EnableModels(bool on)
{
    if (!gpPedestrians)
        return;
    AvatarCommonBnk& bank = gpPedestrians->GetBank();
    for (uint32_t g = 0; g < AvatarCommonBnk::kGroups; ++g)
        for (uint32_t i = 0; i < std::min(bank.GetSceneCount(g), AvatarCommonBnk::kModels); ++i)
            bank.SetModelUsable(g, i, on);
}

bool MngPedestrians::Init(EngineInstance*)
{
    EnableModels(true);
    if (AiPedestrians* ai = PedAiSystem()) {
        if (!ai->PoolAllocated())
            ai->AllocatePool();
        ai->SpawnDisplayEntities(gpGameModeScene ? &gpGameModeScene->GetActors() : nullptr);
    }
    ScenaricBank* lifeSets = gpScenaric ? gpScenaric->worldLifeSetBank : nullptr;
    for (int32_t c = 0; c < kClipCount; ++c) {
        // A clip's record is the clip the animation player reads.
        clips[c] = lifeSets ? reinterpret_cast<const AnimClip*>(lifeSets->FindClipByName(kClipNames[c])) : nullptr;
        // A missing clip stays null, and Update then leaves the character on the clip it has.
        if (!clips[c])
            LOG_WARN("Pedestrian clip '%s' not found\n", kClipNames[c]);
    }
    for (PedestrianAnimState& state : states)
        state = PedestrianAnimState{};
    return true;
}

void MngPedestrians::UnregisterSlot(SectorSlot& slot)
{
    if (AiPedestrians* ai = PedAiSystem()) {
        ai->RemovePedestrians(slot.sector);
        ai->ClearNavSlot(ai->SlotOf(slot.sector));
    }
    slot.registered = false;
}

void MngPedestrians::Update(float delta, float)
{
    AiPedestrians* ai = PedAiSystem();
    StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    if (streaming) {
        for (int32_t i = 0; i < kSlots; ++i) {
            SectorSlot& slot = slots[i];
            const Sector& sector = streaming->GetSector(uint32_t(i));
            const bool live = sector.cell.areaX >= 0 && sector.cell.areaZ >= 0;
            const int32_t x = sector.cell.sectorX, z = sector.cell.sectorZ;
            // The address alone is not enough, as the same slot can come to hold another sector:
            // on a move from (3, 4) to (3, 5) the old mesh is unregistered and pednav_3_5.pnav
            // loaded.
            if (slot.registered && live && slot.sector == &sector && slot.x == x && slot.z == z)
                continue;
            if (slot.registered)
                UnregisterSlot(slot);
            if (!live)
                continue;
            slot.sector = &sector;
            slot.x = x;
            slot.z = z;
            slot.image = LoadNav(x, z);
            if (ai && ai->RegisterNav(slot.image.data(), slot.image.size(), &sector))
                slot.registered = true;
        }
    }
    if (!ai || !ai->actorManager)
        return;
    ai->Update(delta);
    ai->SelectDisplayed();
    // Keeps the configured count within the kPedestrians display places; a negative value displays
    // none.
    const int32_t count = std::clamp(gAiConfig.Max2Display, 0, int32_t(kPedestrians));
    for (int32_t i = 0; i < count; ++i) {
        auto* character = dynamic_cast<EntityPedestrian*>(ai->displayEntities[i]);
        const AiPedestrian* agent = ai->displayed[i];
        // Only a character that took an animator from the pool is animated.
        if (!character || !agent || !character->GetAnimPlayer())
            continue;
        // The state belongs to display place i, not to the agent, so clip and timer carry over
        // when another agent takes the place.
        PedestrianAnimState& state = states[i];
        const bool walking = state.Step(agent->speed >= gAiConfig.MinSpeed, delta);
        const int32_t clip = ClipFor(i, walking);
        if (clips[clip] && clips[clip] != state.clip) {
            state.clip = clips[clip];
            // Step leaves the timer at its full value after a switch; without this reset a change
            // straight back would skip the delay.
            state.switchTimer = 0.0f;
            character->PlayAnimation(&clips[clip]);
        }
        // While a stop waits out the delay, the walk clip slows with its agent, down to 0 at speed
        // 0. Standing passes -1 to get the normal rate.
        character->GetAnimationObject()->speedFactor = PlaybackSpeed(walking ? clip : -1, agent->speed);
    }
}

void MngPedestrians::Release()
{
    if (AiPedestrians* ai = PedAiSystem())
        ai->DestroyDisplayEntities();
    for (SectorSlot& slot : slots)
        if (slot.registered)
            UnregisterSlot(slot);
    EnableModels(false);
}
