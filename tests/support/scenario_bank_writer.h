#pragma once
// Writers of scenario banks for tests: the header, the resource key tables (any number of
// lists, any counts), clip and skeleton entries, and a whole bank of header, entity, volume
// and extra, scenery, path and sound arrays and a key table over raw entries that come
// first. Also a way to give a bank array hand-made elements under keys.

#include "support/bnk_writer.h"

#include <cstdint>
#include <utility>
#include <vector>

class BinaryArray;

namespace testsupport {

constexpr uint32_t kScenarioHeaderMagic = 0xB16B00B5u;
constexpr uint32_t kScenarioKeyTableMagic = 0x8A58C0DEu;

// magic, a word, the version big-endian.
std::vector<uint8_t> WriteScenarioHeader(uint32_t version, uint32_t magic = kScenarioHeaderMagic);

// (entry index, key) pairs of one list.
using ScenarioKeyList = std::vector<std::pair<uint32_t, uint64_t>>;
// The lists back to back after the magic and a word; a count override (>= 0) replaces the
// count word of the list at that position.
std::vector<uint8_t> WriteScenarioKeyTable(const std::vector<ScenarioKeyList>& lists,
                                           uint32_t magic = kScenarioKeyTableMagic, int32_t overrideList = -1,
                                           uint32_t overrideCount = 0);

// A clip entry of {tag, size, payload} chunks; a size override (>= 0) replaces the size word of
// the last chunk.
std::vector<uint8_t> WriteClipEntry(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks,
                                    int64_t lastSizeOverride = -1);
constexpr uint32_t kClipChunkAnim = 0x214D4E41; // "ANM!"
constexpr uint32_t kClipChunkData = 0x41544144; // "DATA"
// 32 bytes, then the u16 bone count and a little payload.
std::vector<uint8_t> WriteSkeletonEntry(uint16_t bones);

struct ScenarioBankSpec {
    uint32_t version = 5;
    bool header = true;
    // Entity records (entity_record_writer) and their keys.
    std::vector<std::vector<uint8_t>> entities;
    std::vector<uint64_t> entityKeys;
    std::vector<std::vector<uint8_t>> volumes;
    std::vector<uint64_t> volumeKeys;
    std::vector<std::vector<uint8_t>> extras;
    std::vector<std::vector<uint8_t>> scenery;
    std::vector<std::vector<uint8_t>> paths;
    std::vector<uint64_t> pathKeys;
    std::vector<std::vector<uint8_t>> sounds;
    std::vector<uint64_t> soundKeys;
    // Entries placed first (indices 0..), as the key lists name them.
    std::vector<BnkEntrySpec> raw;
    // Written as a key table when not empty (as many lists as given).
    std::vector<ScenarioKeyList> keyLists;
};
std::vector<uint8_t> WriteScenarioBank(const ScenarioBankSpec& spec);

// The array holds the elements under the keys (kept in storage that lives as long as the test
// program); it does not own them.
void SetArrayElements(BinaryArray& array, const std::vector<std::pair<uint64_t, void*>>& elements);
void AddArrayElement(BinaryArray& array, uint64_t key, void* element);

} // namespace testsupport
