#pragma once
// The streamed spot banks: the scenery of the three spots nearest the stream position. Each
// `Spot` reads its bank ("Level/<level>/Spots/<name>.bnk") synchronously into its own slice of
// the intro pool; the `SpotStreamer` chooses the three nearest spots of the resident sectors'
// spot tables, loads the new ones and empties the slots of the ones no longer wanted.

#include "core/vec4.h"
#include "filesystem/bank.h"
#include "streamed_resource.h"
#include "world/gs_world_streaming.h"

#include <cstdint>
#include <string>

class Bank;
class Sector;
struct Material;
struct ScenaricBank;

// The spot tables of the scenario service, as the streamer reads them: up to seven sector
// tables (records of `stride` bytes, the spot's 64-bit key first) and the level's main table
// of 64-byte records sorted by key (key, bank name of 8 characters and a zero, position x, y,
// z at 16, 20, 24, kind at 28).
struct SpotTables {
    static constexpr uint32_t kSectorTables = 7;
    static constexpr uint32_t kMainRecordSize = 64;
    static constexpr int32_t kNeverStreamed = 7;

    struct SectorTable {
        Sector* sector = nullptr;
        const uint8_t* records = nullptr;
        uint32_t count = 0;
        uint32_t stride = 32;
    };
    SectorTable sectors[kSectorTables];
    const uint8_t* main = nullptr;
    uint32_t mainCount = 0;

    // Sector placement tables: type-8/19 entries of ".SPT" version 1, layout 6 or 7, whose
    // "SPTA" chunk holds 240-byte records from byte 32, the entry name giving the sector.
    static constexpr uint32_t kSectorRecordSize = 240;
    // Keeps the bank's table of the sector's cell in a free slot; false when the sector
    // already has one, the bank has none or no slot is free.
    SectorTable* AttachSector(Sector* sector, Bank& levelBank);
    void DetachSector(SectorTable* table);
    void Clear();

    // Search by halves in the main table: the record's index, or -1.
    int32_t IndexOf(uint64_t key) const;
    const uint8_t* Find(uint64_t key) const;
};

// The four numbers of a sector table's entry name ("...\\Spt-7-8-7-4.spt"): after the last
// separator and the text up to the first '-', four fields split by '-' (the last ends at '.'
// or the end); a field of one character is that digit, any other length 10. False when a '-'
// is missing.
bool ParseSectorTableName(const char* name, int32_t out[4]);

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
    // Nothing while the spots are active (byte 2); else clears bytes 0 and 1 and the slots,
    // and marks the spots active.
    void Reset();
    void UnloadAll();
    void UnloadForSector(const Sector* sector);
    void MarkUpdated() { flags[3] = 1; }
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
