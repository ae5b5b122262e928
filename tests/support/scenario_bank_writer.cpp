/*
 * Builds scenario bank images in memory and gives array objects hand-made elements.
 * WriteScenarioBank gathers entries of type 8, told apart by subtype, from the header, key table
 * and array writers and passes them to WriteBnk. The two array functions at the end work without a
 * bank and keep their key bytes in one shared static store.
 */
#include "support/scenario_bank_writer.h"

#include "filesystem/bank.h"
#include "support/binary_array_writer.h"
#include "support/byte_writer.h"

#include <cstring>
#include <deque>
#include <string>

namespace testsupport {

std::vector<uint8_t> WriteScenarioHeader(uint32_t version, uint32_t magic)
{
    ByteWriter w;
    w.U32LE(magic).U32LE(0).U32BE(version).U32LE(0);
    return w.bytes;
}

std::vector<uint8_t> WriteScenarioKeyTable(const std::vector<ScenarioKeyList>& lists, uint32_t magic,
                                           int32_t overrideList, uint32_t overrideCount)
{
    ByteWriter w;
    w.U32LE(magic).U32LE(0);
    for (size_t l = 0; l < lists.size(); ++l) {
        // The override changes only the count word, while the pairs below keep their real number;
        // -1 matches no list. Two pairs take 4 + 2*4 + 2*8 = 28 bytes, all indices before all
        // keys.
        w.U32LE(int32_t(l) == overrideList ? overrideCount : uint32_t(lists[l].size()));
        for (const auto& [index, key] : lists[l])
            w.U32LE(index);
        for (const auto& [index, key] : lists[l])
            w.U64LE(key);
    }
    return w.bytes;
}

std::vector<uint8_t> WriteClipEntry(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks,
                                    int64_t lastSizeOverride)
{
    ByteWriter w;
    for (size_t c = 0; c < chunks.size(); ++c) {
        const bool last = c + 1 == chunks.size();
        w.U32LE(chunks[c].first);
        // Zero is a valid override, so only a negative value selects the real size; the payload is
        // written in full either way.
        w.U32LE(last && lastSizeOverride >= 0 ? uint32_t(lastSizeOverride) : uint32_t(chunks[c].second.size()));
        w.Bytes(chunks[c].second);
    }
    return w.bytes;
}

std::vector<uint8_t> WriteSkeletonEntry(uint16_t bones)
{
    ByteWriter w;
    w.Zeros(32);
    w.U16LE(bones).Zeros(14);
    return w.bytes;
}

std::vector<uint8_t> WriteScenarioBank(const ScenarioBankSpec& spec)
{
    // Raw entries stay in front so that the indices in the key lists hold; after three of them the
    // header becomes entry 3, named part3.
    std::vector<BnkEntrySpec> entries = spec.raw;
    auto add = [&](int16_t subtype, std::vector<uint8_t> data) {
        BnkEntrySpec e;
        e.path = "scenario\\part" + std::to_string(entries.size()) + ".bin";
        e.type = 8;
        e.subtype = subtype;
        e.data = std::move(data);
        entries.push_back(std::move(e));
    };
    if (spec.header)
        add(1, WriteScenarioHeader(spec.version));
    add(2, WriteArrayObject(spec.entities, spec.entityKeys));
    std::vector<uint8_t> second = WriteArrayObject(spec.volumes, spec.volumeKeys);
    // The extras share the volumes' entry and start at a multiple of 8, so 20 bytes of volumes are
    // filled up to 24.
    while (second.size() % 8)
        second.push_back(0);
    const std::vector<uint8_t> extras = WriteArrayObject(spec.extras);
    second.insert(second.end(), extras.begin(), extras.end());
    add(5, second);
    if (!spec.scenery.empty())
        add(7, WriteArrayObject(spec.scenery));
    if (!spec.paths.empty())
        add(8, WriteArrayObject(spec.paths, spec.pathKeys));
    if (!spec.sounds.empty())
        add(9, WriteArrayObject(spec.sounds, spec.soundKeys));
    if (!spec.keyLists.empty())
        add(6, WriteScenarioKeyTable(spec.keyLists));
    return WriteBnk(entries);
}

void SetArrayElements(BinaryArray& array, const std::vector<std::pair<uint64_t, void*>>& elements)
{
    // Growing a deque at its end leaves earlier vectors in place, so the pointers held by arrays
    // set before stay valid.
    static std::deque<std::vector<uint8_t>> storage;
    std::vector<uint8_t>& bytes = storage.emplace_back(4 + 8 * elements.size());
    const uint32_t count = uint32_t(elements.size());
    std::memcpy(bytes.data(), &count, 4);
    array.elements.clear();
    for (size_t i = 0; i < elements.size(); ++i) {
        // Keys follow the 4-byte count without a gap, so the second one lies at byte 12.
        std::memcpy(bytes.data() + 4 + 8 * i, &elements[i].first, 8);
        array.elements.push_back(elements[i].second);
    }
    array.table = bytes.data();
    array.slots = bytes.data() + 4;
}

void AddArrayElement(BinaryArray& array, uint64_t key, void* element)
{
    // The old pairs are copied out first because SetArrayElements clears the list and replaces the
    // slots; without slots, old elements get key 0.
    std::vector<std::pair<uint64_t, void*>> all;
    for (size_t i = 0; i < array.elements.size(); ++i) {
        uint64_t k = 0;
        if (array.slots)
            std::memcpy(&k, array.slots + 8 * i, 8);
        all.emplace_back(k, array.elements[i]);
    }
    all.emplace_back(key, element);
    SetArrayElements(array, all);
}

} // namespace testsupport
