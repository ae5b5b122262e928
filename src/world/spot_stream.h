#pragma once
// The streamed spot banks: the scenery of the three spots nearest the stream position. Each
// `Spot` reads its bank ("Level/<level>/Spots/<name>.bnk") synchronously into its own slice of
// the intro pool; the `SpotStreamer` chooses the three nearest spots of the resident sectors'
// spot tables, loads the new ones and empties the slots of the ones no longer wanted.

#include "core/vec4.h"
#include "filesystem/bank.h"
#include "streamed_resource.h"
#include "world/gs_world_streaming.h"
#include "world/world_spot_records.h"

#include <cstdint>
#include <functional>
#include <string>

class Bank;
class Sector;
struct Material;
struct ScenaricBank;
struct SpotTables;

// The scenario's spot tables as the streamer reads them: the world table (sorted by key) and
// the placement slots of the resident sectors, whose 240-byte records begin with the key of
// their world record.
struct SpotStreamView {
    static constexpr uint32_t kSectorSlots = 7;
    static constexpr uint32_t kRecordSize = 240;
    struct SectorSlot {
        const uint8_t* records = nullptr;
        uint32_t count = 0;
        Sector* sector = nullptr;
    };
    WorldSpotRecords world;
    SectorSlot sectors[kSectorSlots];
};

// The bank name of a main spot-table record (its 8 bytes from byte 8, closed), or "" when
// they are not one plain file name.
std::string SpotBankName(const uint8_t* mainRecord);

class Spot : public Bank, public StreamedResource, public StreamingCallback {
public:
    static constexpr uint32_t kImageSize = 0x380000;
    // States.
    static constexpr uint8_t kEmpty = 0;
    static constexpr uint8_t kInstantiated = 1;
    static constexpr uint8_t kLoaded = 2;

    // Takes the lowest slice of the intro pool no other Spot holds (null without a pool).
    Spot();
    ~Spot() override;

    void loadContent() override {}
    // Reads "Spots/<name>.bnk" of the level into the slice unless a bank is loaded; false for
    // a name that is not one plain file name of at most 8 characters.
    bool Load(const char* bankName, BankFileSource* files, const std::string& levelFolder);
    void instanciate() override;
    void OnOriginShift(const Vec4* delta, const Vec4* oldOrigin, const Vec4* newOrigin) override;
    // Empties the spot: its bank image and its records.
    void Clear();

    uint8_t* Slice() const { return slice; }
    // Gives the scenario bank's receiving materials the sector's shadow bitmap and its
    // corner relative to the origin (at most 12).
    void BindShadowMaterials();
    uint8_t state = kEmpty;
    const uint8_t* record = nullptr;
    Sector* sector = nullptr;
    // The tables the record came from; the scenario bank that shows the spot.
    const SpotTables* tables = nullptr;
    ScenaricBank* scenaricBank = nullptr;
    static constexpr uint32_t kMaxShadowMaterials = 12;
    static constexpr uint64_t kShadowLayer = 0xB0F1234B0F123473ull;
    uint32_t shadowCount = 0;
    Material* shadowMaterials[kMaxShadowMaterials] = {};

private:
    uint8_t* slice = nullptr;
    int32_t sliceIndex = -1;
};

class SpotStreamer {
public:
    static constexpr uint32_t kSlots = 3;

    SpotStreamer() { BanksChanged(); }
    ~SpotStreamer() { BanksChanged(); }

    // Keeps the three nearest spots (by their main position) streamed.
    void Update(const Vec4& position, BankFileSource* files, const std::string& levelFolder);
    // The same with the level folder asked for only when a spot's bank is read: the update
    // runs every frame and seldom reads.
    void Update(const Vec4& position, BankFileSource* files, const std::function<std::string()>& levelFolder);
    // Nothing while the spots are active (byte 2); else clears bytes 0 and 1 and the slots,
    // and marks the spots active.
    void Reset();
    void UnloadAll();
    void UnloadForSector(const Sector* sector);
    void MarkUpdated() { flags[3] = 1; }
    // The two switches of the modes that want spots streamed (bytes 0 and 1), together.
    void SetStreamingWanted(bool on) { flags[0] = flags[1] = on ? 1 : 0; }
    bool IsStreamingWanted() const { return flags[1] != 0; }
    void ClearFirstFlag()
    {
        if (flags[3])
            flags[0] = 0;
    }
    bool ContainsAddress(const void* address) const;
    // One count for all streamers, never 0, changed at every load and unload of a spot bank
    // (the only changes of what `ContainsAddress` answers) and when a streamer is made or goes:
    // an answer kept with it holds while it stays and the world keeps its streaming manager.
    // The window hook reads it on every draw, without reaching the streamer.
    static uint32_t BankGeneration() { return bankGeneration; }
    bool IsLoading() const;

    uint8_t flags[4] = {};
    struct Slot {
        int32_t kind = 0;
        Spot spot;
        Sector* sector = nullptr;
        const uint8_t* record = nullptr;
    } slots[kSlots];
    // The scenario service's tables; none: no spot is streamed.
    const SpotTables* tables = nullptr;

private:
    void EmptySlot(Slot& slot);
    static void BanksChanged() { bankGeneration = bankGeneration == UINT32_MAX ? 1 : bankGeneration + 1; }
    // Spot banks load and unload on the main thread only.
    static inline uint32_t bankGeneration = 1;
};
