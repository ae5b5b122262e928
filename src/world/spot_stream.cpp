#include "world/spot_stream.h"

#include "filesystem/bank.h"
#include "gs_intro_pool.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "world/sector.h"
#include "world/spot_stream_hooks.h"
#include "world/world_scenario_hooks.h"

#include <atomic>
#include <cstring>

SpotStreamHooks gSpotStreamHooks;

namespace {

// Every Spot takes the lowest slice of the intro pool that no live Spot holds: the n-th Spot
// built takes slice n, and a manager built again (tests, a second installation) finds the
// slices of the one before free again instead of running past the pool.
std::atomic<uint64_t> gSpotSlicesInUse{0};

uint64_t SpotKey(const uint8_t* record)
{
    uint64_t key;
    std::memcpy(&key, record, 8);
    return key;
}

float SpotFloat(const uint8_t* record, uint32_t at)
{
    float v;
    std::memcpy(&v, record + at, 4);
    return v;
}

// A bank name is one plain file name: a zero within its 9 bytes, no separator, no "..", and
// no dot at its end (which would make one with ".bnk").
bool IsPlainSpotName(const char* name)
{
    const void* end = std::memchr(name, 0, 9);
    if (!end || end == name)
        return false;
    const size_t length = size_t(static_cast<const char*>(end) - name);
    for (size_t i = 0; i < length; ++i)
        if (name[i] == '/' || name[i] == '\\' || name[i] == ':')
            return false;
    return std::strstr(name, "..") == nullptr && name[length - 1] != '.';
}

struct SpotCandidate {
    const uint8_t* record = nullptr; // the sector record
    Sector* sector = nullptr;
    float distance = 0.0f;
};

// Keeps the three smallest in order; a new value goes after equal ones.
void InsertCandidate(SpotCandidate* list, uint32_t& count, const SpotCandidate& c)
{
    uint32_t at = count;
    while (at > 0 && c.distance < list[at - 1].distance)
        --at;
    if (at >= SpotStreamer::kSlots)
        return;
    const uint32_t last = count < SpotStreamer::kSlots ? count : SpotStreamer::kSlots - 1;
    for (uint32_t i = last; i > at; --i)
        list[i] = list[i - 1];
    list[at] = c;
    if (count < SpotStreamer::kSlots)
        ++count;
}

float SpotDistance(const Vec4& p, const uint8_t* main)
{
    const float dx = p.x - SpotFloat(main, 16), dy = p.y - SpotFloat(main, 20), dz = p.z - SpotFloat(main, 24);
    return dx * dx + dy * dy + dz * dz + p.w * p.w;
}

// The tables a streamer or a spot holds, read through the scenario; false without them.
bool ReadSpotTables(const SpotTables* tables, SpotStreamView* view)
{
    return tables && gWorldScenarioHooks.spotStreamView && gWorldScenarioHooks.spotStreamView(tables, view);
}

float* SpotShadowParameter(Material* material)
{
    MaterialLayer* layer = material && material->layerCount ? material->GetLayer(0) : nullptr;
    return layer ? reinterpret_cast<float*>(layer->GetParameterData(0)) : nullptr;
}

} // namespace

std::string SpotBankName(const uint8_t* mainRecord)
{
    if (!mainRecord)
        return {};
    char name[9] = {};
    std::memcpy(name, mainRecord + 8, 8);
    return IsPlainSpotName(name) ? std::string(name) : std::string();
}

Spot::Spot()
{
    uint64_t used = gSpotSlicesInUse.load();
    uint32_t index = 0;
    while (index < 64 && (used >> index & 1u))
        ++index;
    if (index < 64) {
        gSpotSlicesInUse.fetch_or(uint64_t(1) << index);
        sliceIndex = int32_t(index);
        slice = gpIntroPool ? gpIntroPool->GetSpotBlock(index) : nullptr;
    }
}

Spot::~Spot()
{
    Bank::Unload();
    if (sliceIndex >= 0)
        gSpotSlicesInUse.fetch_and(~(uint64_t(1) << sliceIndex));
}

bool Spot::Load(const char* bankName, BankFileSource* files, const std::string& levelFolder)
{
    if (IsLoaded()) {
        state = kLoaded;
        return true;
    }
    state = kEmpty;
    // Without its slice of the pool, or with a name that would leave "Spots/", nothing loads.
    if (!slice || !bankName || !IsPlainSpotName(bankName))
        return false;
    const std::string path = levelFolder + "Spots/" + bankName + ".bnk";
    if (!Bank::Load(files, path.c_str(), slice, kImageSize))
        return false;
    state = kLoaded;
    return true;
}

void Spot::instanciate()
{
    // Without the scenario service, a free spot scenario bank or a resident sector the spot
    // is instantiated but shows nothing; the scenario places and fills the bank it shows.
    SpotStreamView view;
    const uint8_t* main = record && ReadSpotTables(tables, &view) ? view.world.Find(SpotKey(record)) : nullptr;
    scenaricBank = gWorldScenarioHooks.showSpot ? gWorldScenarioHooks.showSpot(*this, main) : nullptr;
    if (scenaricBank && record)
        BindShadowMaterials();
    ClearPending();
    state = kInstantiated;
}

void Spot::BindShadowMaterials()
{
    shadowCount = 0;
    if (!scenaricBank || !sector)
        return;
    RenderSection* shadow = sector->state == Sector::kResident ? sector->bank.desc.slot1Bitmap : nullptr;
    const Vec4 origin = WorldOrigin();
    Render2DM* file = nullptr;
    for (uint32_t f = 0; gWorldScenarioHooks.spotBankMaterialFile &&
                         gWorldScenarioHooks.spotBankMaterialFile(scenaricBank, f, &file);
         ++f) {
        for (uint32_t m = 0; file && m < file->GetMaterialCount() && shadowCount < kMaxShadowMaterials; ++m) {
            Material* material = file->GetMaterial(m);
            MaterialLayer* layer = material && material->layerCount ? material->GetLayer(0) : nullptr;
            if (!layer || layer->parameterHashcode != kShadowLayer)
                continue;
            TextureSlotSet* set = layer->GetTextureSlot(0);
            if (set && set->GetSlotCount() > 2) {
                set->slots[2].bitmap = shadow;
                set->slots[2].settings[4] = 3; // the sampler word 0x0303: clamped borders
                set->slots[2].settings[5] = 3;
            }
            if (float* p = SpotShadowParameter(material)) {
                p[0] = float(sector->cornerX) - origin.x;
                p[1] = -origin.y;
                p[2] = float(sector->cornerZ) - origin.z;
                p[3] = 1.0f - origin.w;
            }
            shadowMaterials[shadowCount++] = material;
        }
    }
}

void Spot::OnOriginShift(const Vec4* delta, const Vec4*, const Vec4* newOrigin)
{
    // The scenery hangs from the bank's root at its placement less the origin: left as it was,
    // a spot streamed in before a shift would be drawn the whole shift away from its place.
    if (scenaricBank && gWorldScenarioHooks.shiftSpotBank)
        gWorldScenarioHooks.shiftSpotBank(scenaricBank, *newOrigin);
    for (uint32_t n = 0; n < shadowCount; ++n)
        if (float* p = SpotShadowParameter(shadowMaterials[n])) {
            p[0] -= delta->x;
            p[1] -= delta->y;
            p[2] -= delta->z;
            p[3] -= delta->w;
        }
}

void Spot::Clear()
{
    if (state == kInstantiated && scenaricBank && gWorldScenarioHooks.unloadSpotBank)
        gWorldScenarioHooks.unloadSpotBank(scenaricBank);
    scenaricBank = nullptr;
    record = nullptr;
    sector = nullptr;
    shadowCount = 0;
    if (IsLoaded() || Bank::Image())
        Bank::Unload();
    state = kEmpty;
}

void SpotStreamer::EmptySlot(Slot& slot)
{
    slot.spot.Clear();
    BanksChanged();
    slot.sector = nullptr;
    slot.record = nullptr;
    slot.kind = 0;
}

bool SpotStreamer::IsLoading() const
{
    for (const Slot& slot : slots)
        if (slot.spot.state == Spot::kLoaded)
            return true;
    return false;
}

void SpotStreamer::Update(const Vec4& position, BankFileSource* files, const std::string& levelFolder)
{
    Update(position, files, [&levelFolder] { return levelFolder; });
}

void SpotStreamer::Update(const Vec4& position, BankFileSource* files,
                          const std::function<std::string()>& levelFolder)
{
    if (!flags[1] || IsLoading())
        return;
    SpotCandidate candidates[kSlots];
    uint32_t candidateCount = 0;
    SpotStreamView view;
    if (ReadSpotTables(tables, &view))
        for (const SpotStreamView::SectorSlot& table : view.sectors)
            for (uint32_t r = 0; table.records && r < table.count; ++r) {
                const uint8_t* record = table.records + size_t(r) * SpotStreamView::kRecordSize;
                const uint8_t* main = view.world.Find(SpotKey(record));
                // Challenges have no scenery to stream, whatever their sub-kind.
                if (main && WorldSpotRecords::Kind(main) != WorldSpotRecords::kChallenge)
                    InsertCandidate(candidates, candidateCount, {record, table.sector, SpotDistance(position, main)});
            }
    uint32_t currentCount = 0;
    for (const Slot& slot : slots)
        if (slot.record)
            ++currentCount;
    auto isCurrent = [this](const uint8_t* record) {
        for (const Slot& slot : slots)
            if (slot.record == record)
                return true;
        return false;
    };
    auto isCandidate = [&](const uint8_t* record) {
        for (uint32_t c = 0; c < candidateCount; ++c)
            if (candidates[c].record == record)
                return true;
        return false;
    };
    bool same = candidateCount == currentCount;
    for (uint32_t c = 0; c < candidateCount && same; ++c)
        same = isCurrent(candidates[c].record);
    if (same)
        return;
    for (Slot& slot : slots)
        if (slot.record && !isCandidate(slot.record))
            EmptySlot(slot);
    std::string folder;
    bool folderKnown = false;
    for (uint32_t c = 0; c < candidateCount; ++c) {
        if (isCurrent(candidates[c].record))
            continue;
        for (Slot& slot : slots) {
            if (slot.record)
                continue;
            const uint8_t* main = view.world.Find(SpotKey(candidates[c].record));
            // The bank name's 8 bytes, closed here: an 8-character name is followed by the
            // spot's x, not by a zero.
            char name[9] = {};
            std::memcpy(name, main + 8, 8);
            if (!folderKnown) {
                folder = levelFolder();
                folderKnown = true;
            }
            slot.spot.Load(name, files, folder);
            BanksChanged();
            if (slot.spot.state != Spot::kEmpty) {
                slot.sector = candidates[c].sector;
                slot.record = candidates[c].record;
                slot.spot.sector = slot.sector;
                slot.spot.record = slot.record;
                slot.spot.tables = tables;
                slot.spot.instanciate();
            }
            break;
        }
    }
}

void SpotStreamer::Reset()
{
    if (flags[2])
        return;
    flags[0] = flags[1] = 0;
    for (Slot& slot : slots) {
        slot.kind = 0;
        slot.sector = nullptr;
        slot.record = nullptr;
    }
    flags[2] = 1;
}

void SpotStreamer::UnloadAll()
{
    if (!flags[2])
        return;
    for (Slot& slot : slots)
        EmptySlot(slot);
    flags[2] = 0;
}

void SpotStreamer::UnloadForSector(const Sector* sector)
{
    for (Slot& slot : slots)
        if (slot.sector == sector && slot.record)
            EmptySlot(slot);
}

bool SpotStreamer::ContainsAddress(const void* address) const
{
    const auto* p = static_cast<const uint8_t*>(address);
    for (const Slot& slot : slots) {
        const uint8_t* image = slot.spot.Slice();
        if (image && slot.spot.IsLoaded() && p >= image && p < image + slot.spot.ImageSize())
            return true;
    }
    return false;
}
