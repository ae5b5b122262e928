#pragma once
// The tables a scenario bank keeps its entities and plain records in, the small readers of
// entity payloads, the in-place reference resolvers, and the attribute adapters through which
// entity values are read and written in big-endian form (the game-mode editor files).
//
// Every table is a BinaryArray block; one element is one record, and no reader leaves its
// element: a record that does not fit what is left of it is refused with a warning naming
// it, and its element is null as for an unknown type code.

#include "filesystem/bank.h"

#include <cstdint>

class Entity;
class RecordCursor;
struct ScenaricBank;

// ---- attributes

// A value adapter bound to storage inside an object: big-endian bytes out and in.
class SerializedAttribute {
public:
    explicit SerializedAttribute(void* storage) : value(storage), storage2(storage) {}
    virtual ~SerializedAttribute() = default;
    virtual bool Get(void* out) const = 0;
    virtual bool Set(const void* in) = 0;
    virtual int32_t Size() const = 0;

    void* value;
    void* storage2;
};

class SerializedInt32 : public SerializedAttribute {
public:
    explicit SerializedInt32(int32_t* storage) : SerializedAttribute(storage) {}
    bool Get(void* out) const override;
    bool Set(const void* in) override;
    int32_t Size() const override { return 4; }
};

// 16 floats, a row-major 4x4 transform.
class SerializedMatrix : public SerializedAttribute {
public:
    explicit SerializedMatrix(float* storage) : SerializedAttribute(storage) {}
    bool Get(void* out) const override;
    bool Set(const void* in) override;
    int32_t Size() const override { return 64; }
};

// The per-attribute form of `Entity::AttributeOp` for classes with more than one attribute
// (op 12 answers the index itself).
int32_t SerializedAttributeOp(SerializedAttribute& attribute, int32_t index, int32_t op, void* arg);

// ---- payload readers (each advances the cursor; a read that does not fit fails it)

uint32_t ReadRecordU32(RecordCursor& cursor);
// The NUL-terminated text at the cursor, padded to the next 4-byte boundary of the record;
// null, and the cursor failed, when the NUL or its padding is not inside the record.
const char* ReadRecordString(RecordCursor& cursor);
// The address of the 8-byte reference slot at the cursor (null when it does not fit).
uint8_t* ReadRecordReference(RecordCursor& cursor);
// A u32 count and that many 8-byte slots: the address of the count (null when the count or
// the slots do not fit).
uint8_t* ReadRecordReferenceList(RecordCursor& cursor);

// The 64-bit value in a slot (slots are only 4-byte aligned) and the pointer a resolved one
// holds.
uint64_t LoadReferenceSlot(const uint8_t* slot);
void StoreReferenceSlot(uint8_t* slot, const void* object);
template <typename T>
T* ResolvedReference(const uint8_t* slot)
{
    return slot ? reinterpret_cast<T*>(uintptr_t(LoadReferenceSlot(slot))) : nullptr;
}
// The count of a reference list and its slot i.
uint32_t ReferenceListCount(const uint8_t* list);
uint8_t* ReferenceListSlot(uint8_t* list, uint32_t i);

// ---- resolvers (in place; a zero key becomes null without a search)

void ResolveEntityReference(uint8_t* slot);
void ResolveEntityReferenceIn(uint8_t* slot, const ScenaricBank* bank);
void ResolveEntityReferenceList(uint8_t* list);
void ResolvePathReference(uint8_t* slot);
void ResolvePathReferenceIn(uint8_t* slot, const ScenaricBank* bank);
void ResolvePathReferenceList(uint8_t* list);
void ResolveSecondaryEntityReferenceIn(uint8_t* slot, const ScenaricBank* bank);

// ---- tables

// The entity table of a bank: one entity per record, null for unknown codes and refused
// records. The entities belong to the bank that owns the table.
class SerializedEntity : public BinaryArray {
public:
    void* ReadElement(BinaryArrayReader& reader, void* bank) override;
    Entity* GetEntity(uint32_t i) const
    {
        return i < elements.size() && i < GetCount() ? static_cast<Entity*>(elements[i]) : nullptr;
    }
};

// Reads one entity record of `size` bytes: name, header, payload. Null for an unknown code or
// a record that does not fit (then refused with a warning naming it).
Entity* ReadEntityRecord(uint8_t* data, size_t size);

struct ScenaricPath {
    uint32_t words[3] = {};
    // The u32 count of each list, followed by its 32-byte entries, in the record.
    const uint8_t* listA = nullptr;
    const uint8_t* listB = nullptr;
};

struct ScenaricScenery {
    const char* name = nullptr;
    float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    uint32_t pair[2] = {};
};

struct ScenaricSound {
    static constexpr uint32_t kTag = 0x54445344; // "DSDT" as stored
    // The 8 bytes of the sound key in the record; null without a key.
    const uint8_t* key = nullptr;
    uint32_t params[8] = {};
    bool flag = false; // p7 non-zero
};

// The plain tables own the records they make.
class PathBinArray : public BinaryArray {
public:
    ~PathBinArray() override;
    void* ReadElement(BinaryArrayReader& reader, void* bank) override;
};

class SceneryBinArray : public BinaryArray {
public:
    ~SceneryBinArray() override;
    void* ReadElement(BinaryArrayReader& reader, void* bank) override;
};

class SoundBinArray : public BinaryArray {
public:
    ~SoundBinArray() override;
    void* ReadElement(BinaryArrayReader& reader, void* bank) override;
};
