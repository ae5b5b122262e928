#pragma once
// The driver IK offsets: for every car and bike of the game database, the seat values and
// target points (hands, feet and the like) that place the avatars' bodies in the vehicle.
// Records start with built-in defaults and are then overwritten from
// "DataBase/IKOffsetDB.bin", which exists in several versions and in both byte orders.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct IKVectorSlot {
    float unused[4];
    float v[4]; // x, y, z, 0
};

// Three extra floats (and 4 bytes), then the point.
struct IKPointSlot {
    float extra[3];
    float pad;
    float point[4]; // x, y, z, 0
};

struct alignas(16) IKCarRecord {
    static constexpr int32_t kPoints = 27;
    IKVectorSlot vectors[11];
    int32_t vehicleKey;
    float seatValues[3];
    float extraValues[2];
    uint8_t pad[8];
    IKPointSlot points[kPoints];
};
static_assert(sizeof(IKCarRecord) == 1248);

struct alignas(16) IKBikeRecord {
    static constexpr int32_t kPoints = 5;
    IKVectorSlot vectors[11];
    int32_t vehicleKey;
    uint8_t pad[12];
    IKPointSlot points[kPoints];
    float bikeValues[4];
};
static_assert(sizeof(IKBikeRecord) == 544);

// One database vehicle as the records are built from it.
struct IKVehicleRow {
    int32_t ikId = 0;
    bool bike = false;
};

class IKOffsetDB {
public:
    static constexpr uint32_t kMagic = 0x42444B49u;   // "IKDB" in a little-endian file
    static constexpr uint32_t kCarTag = 0x4B494143u;  // "CAIK"
    static constexpr uint32_t kBikeTag = 0x4B494942u; // "BIIK"

    // Records for every vehicle of the game database, then the file's values.
    void Load();
    // Frees both tables; both counts become 0.
    void Release();
    // With useAlias, an id that is a car id of the database becomes that car's IK id. The
    // first record with that key, else null.
    const IKCarRecord* FindVehicle(int32_t id, bool useAlias) const;
    const IKBikeRecord* FindBike(int32_t id, bool useAlias) const;

    // The default records of the rows, in their order (false, both tables empty, when the
    // tables cannot be allocated).
    bool InitRecords(const std::vector<IKVehicleRow>& rows);
    // Reads the file image over the records. A record that does not fit the bytes left fails
    // the parse; the records filled before keep what was read.
    bool Parse(const uint8_t* data, size_t size);

    const IKCarRecord* Cars() const { return cars.get(); }
    const IKBikeRecord* Bikes() const { return bikes.get(); }
    int32_t carCount = 0;
    int32_t bikeCount = 0;

private:
    std::unique_ptr<IKCarRecord[]> cars;
    std::unique_ptr<IKBikeRecord[]> bikes;
};
