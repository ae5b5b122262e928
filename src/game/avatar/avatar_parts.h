#pragma once
// What an avatar can wear or be made of: one record per clothe, default clothe, body,
// low-detail body, style, skin, seat belt and eye colour, each in a fixed-capacity pool. The
// records say which slot a clothe fills, for which gender and vehicle, where its resources
// lie and what it costs; clothes read the rest from their clothes-table row.

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

struct ClotheRow;

class AvatarDBEntry {
public:
    static constexpr int32_t kGenderMan = 0;
    static constexpr int32_t kGenderWoman = 1;
    static constexpr int32_t kGenderBoth = 2;

    virtual ~AvatarDBEntry() = default;
    virtual const char* GetMeshName() const { return nullptr; }
    virtual const char* GetBankName() const { return nullptr; }
    virtual const char* GetFolder() const { return nullptr; }
    virtual const char* GetSubFolder() const { return nullptr; }
    virtual bool IsInCommonBank() const { return false; }
    // The name key of the mesh name; 0 without one.
    virtual uint64_t GetNameKey() const;

    uint16_t id = 0;
    uint16_t spare = 0;
    int32_t gender = kGenderBoth;
};

class AvatarClothePart : public AvatarDBEntry {
public:
    static constexpr int32_t kSlotNone = 9;
    static constexpr int32_t kLengthNone = 3;
    static constexpr int32_t kSizeNone = 2;
    static constexpr int32_t kVehicleCar = 0;
    static constexpr int32_t kVehicleBike = 1;
    static constexpr int32_t kVehicleBoth = 2;
    static constexpr int32_t kVehicleNone = 3;
    // The slots whose clothes lie in the common clothes bank: hair, facial hair, eyebrows,
    // hands, glasses and helmet.
    static constexpr uint32_t kCommonBankSlots = 0x1A7;

    // Fills a record from a clothes-table row; false for a row not in use.
    static bool FromDatabaseRow(int32_t rowIndex, const ClotheRow& row, AvatarClothePart& out);

    const char* GetMeshName() const override;
    const char* GetBankName() const override;
    const char* GetFolder() const override { return "CLOTHES"; }
    const char* GetSubFolder() const override;
    bool IsInCommonBank() const override { return inCommonBank; }

    // From the clothes-table row (null or 0 without one); the brand of hair, facial hair and
    // eyebrows is "COMMON".
    const char* GetDisplayName() const;
    const char* GetBrandName() const;
    int32_t GetColourCount() const;

    // The owned colours of this clothe in the career's wardrobe; without a career (or for an
    // id past the wardrobe) nothing is owned and nothing changes.
    bool IsColourOwned(int32_t colour) const;
    bool IsAnyColourOwned() const;
    void SetColourOwned(int32_t colour);

    int32_t slot = kSlotNone;
    int32_t length = kLengthNone;
    int32_t size = kSizeNone;
    int32_t vehicle = kVehicleNone;
    int32_t price = 0;
    bool inCommonBank = false;
    bool dress = false; // covers top and bottom
    int32_t row = -1;

protected:
    const ClotheRow* Row() const;
};

// A built-in clothe, worn where no clothes-table row is.
class AvatarDefaultPart : public AvatarClothePart {
public:
    const char* GetMeshName() const override { return meshName; }
    const char* GetBankName() const override { return meshName; }
    const char* GetSubFolder() const override { return brandFolder; }

    const char* meshName = nullptr;
    const char* displayName = nullptr;
    const char* brandFolder = nullptr;
    int32_t number = 0; // carried along, not read here
};

class AvatarBeltPart : public AvatarClothePart {
public:
    const char* GetMeshName() const override { return meshName; }
    const char* GetBankName() const override { return "DEFAULT_BELTS"; }
    const char* GetSubFolder() const override { return "BELTS"; }
    bool IsInCommonBank() const override { return true; }
    uint64_t GetNameKey() const override { return nameKey; }

    const char* meshName = nullptr;
    uint64_t nameKey = 0;
    int32_t side = 0; // 0 driver, 1 passenger
    int32_t kind = 0; // 0 two-point, 1 three-point, 2 four-point
};

class AvatarStylePart : public AvatarDBEntry {
public:
    uint32_t nameId = 0;
};

class AvatarSkinPart : public AvatarDBEntry {
public:
    float tone[4] = {};
};

class AvatarEyePart : public AvatarDBEntry {
public:
    uint32_t nameId = 0; // in string table 11 of the database
    float atlas[4] = {}; // u, v offsets, 0, 0
};

// A body or a low-detail body.
class AvatarNamedPartPart : public AvatarDBEntry {
public:
    const char* GetMeshName() const override { return name; }

    const char* name = nullptr;
};

// A fixed-capacity store of records that never move.
class PartPool {
public:
    using Constructor = AvatarDBEntry* (*)(void* memory);

    PartPool() = default;
    ~PartPool();
    PartPool(const PartPool&) = delete;
    PartPool& operator=(const PartPool&) = delete;

    // Frees what it held and makes room for capacity elements (none when either is not
    // positive), count 0.
    void Init(int32_t capacity, int32_t elementSize, Constructor constructor);
    template <typename T>
    void Init(int32_t capacity)
    {
        Init(capacity, int32_t(sizeof(T)), [](void* memory) -> AvatarDBEntry* { return new (memory) T(); });
    }
    // The next element, constructed; null when full.
    AvatarDBEntry* Allocate();
    template <typename T>
    T* AllocateAs()
    {
        return static_cast<T*>(Allocate());
    }
    void Reset();

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    // The element at i; null outside 0..count-1.
    AvatarDBEntry* At(int32_t i) const;

private:
    void Destroy();

    unsigned char* elements_ = nullptr;
    AvatarDBEntry** constructed_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    int32_t elementSize_ = 0;
    Constructor constructor_ = nullptr;
};

// The eight part lists the avatar service reads.
struct AvatarPartLists {
    static constexpr int32_t kDefaultClothes = 26;
    static constexpr int32_t kStyles = 12;
    static constexpr int32_t kSkins = 40;
    static constexpr int32_t kBelts = 24;
    static constexpr int32_t kBeltCapacity = 40;
    static constexpr int32_t kEyes = 16;

    // Clothes from the database's typed clothes rows (none without a database), then every
    // built-in list.
    void Build();

    PartPool clothes, defaults, bodies, lodBodies, styles, skins, belts, eyes;
};

// Whether a mesh name is one of the empty clothes (loaded at once, nothing drawn).
bool IsEmptyClotheMesh(const char* meshName);

// "Avatar/" + folder + "/" + subfolder + "/" + bank name + ".bnk" of a clothe with its own
// bank; false, with no path, for a record without those names or one whose subfolder or bank
// name would step out of its folder ("/", "\" or "..").
bool BuildClotheBankPath(const AvatarDBEntry& entry, std::string& path);

// The owned-colour word of a clothe id in the career's wardrobe; false (0, nothing written)
// without a career or for an id past the wardrobe.
bool ReadOwnedColourWord(uint32_t clotheId, uint16_t& word);
bool WriteOwnedColourWord(uint32_t clotheId, uint16_t word);
