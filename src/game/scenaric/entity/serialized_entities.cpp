/*
 * Turns the big-endian attribute values and the binary tables of a scenario bank into objects.
 * Table readers put a bounded cursor over one element, read through it and check for failure
 * before they hand the object out. Strings, lists and reference slots are not copied: the objects
 * point into the record's bytes, which must therefore stay in memory and writable as long as the
 * objects are used. References are read first as 64-bit keys and later overwritten in place with
 * pointers by the resolvers, so reading has to come before resolving.
 */
#include "game/scenaric/entity/serialized_entities.h"

#include "core/logger.h"
#include "core/record_cursor.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"

#include <cstring>
#include <memory>

namespace {

// Reverses the byte order: 0x11223344 becomes 0x44332211.
uint32_t SerialSwap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Goes through memcpy because neither side has to be 4-byte aligned. Each word is loaded before it
// is stored, so both pointers may name the same storage.
void SerialSwapWords(const void* from, void* to, size_t words)
{
    for (size_t i = 0; i < words; ++i) {
        uint32_t v;
        std::memcpy(&v, static_cast<const uint8_t*>(from) + 4 * i, 4);
        v = SerialSwap32(v);
        std::memcpy(static_cast<uint8_t*>(to) + 4 * i, &v, 4);
    }
}

// The bytes of a record the cursor reads, writable (reference slots are resolved in place).
uint8_t* SerialCursorBytes(RecordCursor& cursor)
{
    return const_cast<uint8_t*>(cursor.Current());
}

template <typename Find>
void SerialResolveSlot(uint8_t* slot, Find find)
{
    if (!slot)
        return;
    // The slot holds a key before this call and a pointer after it, with nothing to tell them
    // apart, so a slot must be resolved only once. A failed search also leaves null, and the key
    // is lost.
    const uint64_t key = LoadReferenceSlot(slot);
    StoreReferenceSlot(slot, key ? find(key) : nullptr);
}

template <typename Find>
void SerialResolveList(uint8_t* list, Find find)
{
    // A null list counts as empty. The count is not checked against the record here;
    // ReadRecordReferenceList did that when it returned the list.
    const uint32_t count = ReferenceListCount(list);
    for (uint32_t i = 0; i < count; ++i)
        SerialResolveSlot(ReferenceListSlot(list, i), find);
}

// The element's bytes as a record cursor.
RecordCursor SerialElementCursor(const BinaryArrayReader& reader)
{
    return RecordCursor(reader.position, reader.ElementRemaining());
}

} // namespace

// ---- attributes

bool SerializedInt32::Get(void* out) const
{
    SerialSwapWords(value, out, 1);
    return true;
}

bool SerializedInt32::Set(const void* in)
{
    SerialSwapWords(in, value, 1);
    return true;
}

bool SerializedMatrix::Get(void* out) const
{
    SerialSwapWords(value, out, 16);
    return true;
}

bool SerializedMatrix::Set(const void* in)
{
    SerialSwapWords(in, value, 16);
    return true;
}

// For set and get, arg is the address of a pointer to the value's bytes, not the bytes themselves.
// The result depends on the op: 1 or 0 for success, but a byte size, the index or the interface
// number for the ops that ask for those. An unknown op answers 0.
int32_t SerializedAttributeOp(SerializedAttribute& attribute, int32_t index, int32_t op, void* arg)
{
    switch (op) {
    case kAttributeSet: return arg && attribute.Set(*static_cast<const void* const*>(arg)) ? 1 : 0;
    case kAttributeGet: return arg && attribute.Get(*static_cast<void* const*>(arg)) ? 1 : 0;
    case kAttributeSize: return attribute.Size();
    case 4:
    case 5:
    case 6:
        if (arg) {
            const uint32_t zero = 0;
            std::memcpy(arg, &zero, 4);
        }
        return 1;
    case kAttributeId: return index;
    case kAttributeObject:
        if (arg)
            *static_cast<SerializedAttribute**>(arg) = &attribute;
        return 1;
    case kAttributeInterface: return Entity::kAttributeInterfaceNumber;
    default: return 0;
    }
}

// ---- payload readers

uint32_t ReadRecordU32(RecordCursor& cursor)
{
    return cursor.ReadU32();
}

const char* ReadRecordString(RecordCursor& cursor)
{
    const uint8_t* text = cursor.Current();
    const size_t left = cursor.Fits(1) ? cursor.Remaining() : 0;
    // The search stops at the end of the record, so text without a terminator fails the cursor
    // instead of running into the bytes behind it.
    const void* nul = left ? std::memchr(text, 0, left) : nullptr;
    if (!nul) {
        cursor.Fail();
        return nullptr;
    }
    const size_t length = size_t(static_cast<const uint8_t*>(nul) - text) + 1;
    // Padding to the next 4-byte boundary of the record.
    const size_t end = (cursor.Position() + length + 3) & ~size_t(3);
    // The padding is counted from the start of the record, not of the text: "hello" at position 8
    // takes 6 bytes with its NUL, ends at 14 and moves the cursor to 16.
    if (!cursor.Skip(end - cursor.Position()))
        return nullptr;
    return reinterpret_cast<const char*>(text);
}

uint8_t* ReadRecordReference(RecordCursor& cursor)
{
    uint8_t* slot = SerialCursorBytes(cursor);
    return cursor.Skip(8) ? slot : nullptr;
}

uint8_t* ReadRecordReferenceList(RecordCursor& cursor)
{
    uint8_t* list = SerialCursorBytes(cursor);
    const uint32_t count = cursor.ReadU32();
    // The size is computed in 64 bits because a count of 0x20000000 times 8 would wrap to 0 in 32
    // bits and pass the check.
    if (cursor.Failed() || !cursor.Skip(uint64_t(count) * 8))
        return nullptr;
    return list;
}

uint64_t LoadReferenceSlot(const uint8_t* slot)
{
    uint64_t v = 0;
    if (slot)
        std::memcpy(&v, slot, 8);
    return v;
}

// Fills all 8 bytes whatever the pointer size, so ResolvedReference can read the slot back. Unlike
// loading, storing needs a slot that is not null.
void StoreReferenceSlot(uint8_t* slot, const void* object)
{
    const uint64_t v = uint64_t(uintptr_t(object));
    std::memcpy(slot, &v, 8);
}

uint32_t ReferenceListCount(const uint8_t* list)
{
    uint32_t count = 0;
    if (list)
        std::memcpy(&count, list, 4);
    return count;
}

// The slots start right behind the 4-byte count, so slot 2 lies at offset 20. The index is not
// checked.
uint8_t* ReferenceListSlot(uint8_t* list, uint32_t i)
{
    return list + 4 + 8 * size_t(i);
}

// ---- resolvers

void ResolveEntityReference(uint8_t* slot)
{
    SerialResolveSlot(slot, [](uint64_t key) -> void* { return gpScenaric ? gpScenaric->ResolveEntity(key) : nullptr; });
}

// The given bank is searched first, so its own entity wins over one with the same key elsewhere in
// the scenario. Without a bank only the running scenario is asked.
void ResolveEntityReferenceIn(uint8_t* slot, const ScenaricBank* bank)
{
    SerialResolveSlot(slot, [bank](uint64_t key) -> void* {
        if (Entity* own = bank ? bank->FindEntityByKey(key) : nullptr)
            return own;
        return gpScenaric ? gpScenaric->ResolveEntity(key) : nullptr;
    });
}

void ResolveEntityReferenceList(uint8_t* list)
{
    SerialResolveList(list, [](uint64_t key) -> void* { return gpScenaric ? gpScenaric->ResolveEntity(key) : nullptr; });
}

void ResolvePathReference(uint8_t* slot)
{
    SerialResolveSlot(slot, [](uint64_t key) -> void* { return gpScenaric ? gpScenaric->ResolvePath(key) : nullptr; });
}

void ResolvePathReferenceIn(uint8_t* slot, const ScenaricBank* bank)
{
    SerialResolveSlot(slot, [bank](uint64_t key) -> void* {
        if (void* own = bank ? bank->FindPathByKey(key) : nullptr)
            return own;
        return gpScenaric ? gpScenaric->ResolvePath(key) : nullptr;
    });
}

void ResolvePathReferenceList(uint8_t* list)
{
    SerialResolveList(list, [](uint64_t key) -> void* { return gpScenaric ? gpScenaric->ResolvePath(key) : nullptr; });
}

// The same order of search as for entities, but among the volumes, which have their own lookup.
void ResolveSecondaryEntityReferenceIn(uint8_t* slot, const ScenaricBank* bank)
{
    SerialResolveSlot(slot, [bank](uint64_t key) -> void* {
        if (void* own = bank ? bank->FindVolumeByKey(key) : nullptr)
            return own;
        return gpScenaric ? gpScenaric->ResolveVolume(key) : nullptr;
    });
}

// ---- entity records

Entity* ReadEntityRecord(uint8_t* data, size_t size)
{
    RecordCursor cursor(data, size);
    const char* name = ReadRecordString(cursor);
    if (!name) {
        LOG_WARN("Entity record refused: its name does not end inside its %zu bytes\n", size);
        return nullptr;
    }
    // The header stays in the record, and the entity keeps this address as its record pointer.
    const uint8_t* header = cursor.Current();
    // The header's size depends on the scenario format version, so that version must be set before
    // entities are read.
    const uint32_t headerSize = EntityRecordHeader::SizeForVersion(ScenaricFormatVersion());
    if (!cursor.Fits(headerSize)) {
        LOG_WARN("Entity record '%s' refused: its header does not fit\n", name);
        return nullptr;
    }
    uint32_t code;
    std::memcpy(&code, header, 4);
    cursor.Skip(headerSize);
    Entity* entity = EntityFactory::Dispatch(nullptr, code, nullptr, EntityFactory::kCreate);
    if (!entity)
        return nullptr;
    LOG_DEBUG("Deserializing entity '%s' type %p\n", name, reinterpret_cast<void*>(uintptr_t(code)));
    // The name and the record are set before the payload is read, so they are already there for
    // the class's ReadSerialized.
    entity->name = name;
    entity->record = header;
    entity->ReadSerialized(cursor);
    if (cursor.Failed()) {
        LOG_WARN("Entity record '%s' refused: its payload does not fit its %zu bytes\n", name, size);
        // The entity goes back through the factory with the code that created it, so a half-read
        // one is never handed out.
        EntityFactory::Dispatch(entity, code, nullptr, EntityFactory::kDestroy);
        return nullptr;
    }
    return entity;
}

void* SerializedEntity::ReadElement(BinaryArrayReader& reader, void*)
{
    return ReadEntityRecord(const_cast<uint8_t*>(reader.position), reader.ElementRemaining());
}

// ---- plain tables

PathBinArray::~PathBinArray()
{
    // The elements are stored as void pointers, so the cast is needed for the right delete; null
    // elements of refused records do no harm.
    for (void* element : elements)
        delete static_cast<ScenaricPath*>(element);
}

void* PathBinArray::ReadElement(BinaryArrayReader& reader, void*)
{
    RecordCursor cursor = SerialElementCursor(reader);
    auto path = std::make_unique<ScenaricPath>();
    for (uint32_t& word : path->words)
        word = cursor.ReadU32();
    // The list address is taken before its count is read, so it points at the count with the
    // 32-byte entries behind it.
    path->listA = cursor.Current();
    cursor.Skip(uint64_t(cursor.ReadU32()) * 32);
    path->listB = cursor.Current();
    cursor.Skip(uint64_t(cursor.ReadU32()) * 32);
    if (cursor.Failed()) {
        LOG_WARN("Path record refused: its lists do not fit its %zu bytes\n", reader.ElementRemaining());
        return nullptr;
    }
    return path.release();
}

SceneryBinArray::~SceneryBinArray()
{
    for (void* element : elements)
        delete static_cast<ScenaricScenery*>(element);
}

void* SceneryBinArray::ReadElement(BinaryArrayReader& reader, void*)
{
    RecordCursor cursor = SerialElementCursor(reader);
    auto scenery = std::make_unique<ScenaricScenery>();
    scenery->name = ReadRecordString(cursor);
    // A null name means the cursor has already failed, so the pairs are skipped and the check
    // below refuses the record.
    if (ScenaricFormatVersion() > 16 && scenery->name) {
        const uint32_t pairs = cursor.ReadU32();
        const uint8_t* at = cursor.Current();
        // Only the second pair is kept, 8 bytes into the list; with fewer than two pairs the
        // scenery keeps its zeros.
        if (cursor.Skip(uint64_t(pairs) * 8) && pairs > 1)
            std::memcpy(scenery->pair, at + 8, 8);
    }
    if (cursor.Failed()) {
        LOG_WARN("Scenery record '%s' refused: it does not fit its %zu bytes\n",
                 scenery->name ? scenery->name : "", reader.ElementRemaining());
        return nullptr;
    }
    return scenery.release();
}

SoundBinArray::~SoundBinArray()
{
    for (void* element : elements)
        delete static_cast<ScenaricSound*>(element);
}

void* SoundBinArray::ReadElement(BinaryArrayReader& reader, void*)
{
    RecordCursor cursor = SerialElementCursor(reader);
    if (cursor.ReadU32() != ScenaricSound::kTag) {
        // An element without the tag is no sound: it becomes null without a warning, and the
        // reader moves on by just the bytes read here.
        reader.position += cursor.Position();
        return nullptr;
    }
    auto sound = std::make_unique<ScenaricSound>();
    // A non-zero word says that an 8-byte key follows; otherwise the parameters come next and the
    // key stays null.
    if (cursor.ReadU32() != 0) {
        sound->key = cursor.Current();
        cursor.Skip(8);
    }
    for (uint32_t& p : sound->params)
        p = cursor.ReadU32();
    sound->flag = sound->params[7] != 0;
    if (cursor.Failed()) {
        LOG_WARN("Sound record refused: it does not fit its %zu bytes\n", reader.ElementRemaining());
        return nullptr;
    }
    // The reader moves on only after the whole record has fitted; a refused one leaves its
    // position alone.
    reader.position += cursor.Position();
    return sound.release();
}
