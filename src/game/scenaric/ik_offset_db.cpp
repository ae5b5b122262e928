/*
 * Builds a table of IK offsets for the cars and another for the bikes of the database, fills them
 * with defaults and lays the values of a versioned binary file over them. Load drives this: it
 * collects the rows, InitRecords sizes and fills the tables, and Parse matches file records to
 * table records by key. The file version selects an IkLayout row, which tells the parser what a
 * record contains, while IkReader hides the byte order and the end of the data. A vehicle the file
 * does not mention keeps its defaults, and a file record without a vehicle is read and dropped.
 * The lookups scan the finished tables.
 */
#include "game/scenaric/ik_offset_db.h"

#include "core/logger.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "filesystem/bank.h"
#include "filesystem/file_settings.h"
#include "game/scenaric/gs_scenaric.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// These go to point slots 15 to 26 in this order, as x, y, z.
const float kIkDefaultPoints[12][3] = {
    {0.1f, 0.84f, -0.7f},  {0.1f, 0.84f, -0.8f},  {0.6f, 0.84f, -0.7f},   {0.6f, 0.84f, -0.8f},
    {0.1f, 0.2f, -0.4f},   {0.6f, 0.2f, -0.4f},   {-0.6f, 0.84f, -0.7f},  {-0.6f, 0.84f, -0.8f},
    {-0.1f, 0.84f, -0.7f}, {-0.1f, 0.84f, -0.8f}, {-0.6f, 0.2f, -0.4f},   {-0.1f, 0.2f, -0.4f},
};

// What one file version stores: the floats after the key, the points, whether points carry extra
// floats, whether vectors follow, and whether a bike section comes after the cars.
struct IkLayout {
    uint16_t major, minor;
    int32_t headerValues;
    int32_t points;
    bool pointExtra;
    bool vectors;
    // The point whose coordinates are copied into slot 14. Version 1.1 stores 14 points, slots 0
    // to 13, so slot 14 is taken from point 10.
    int32_t copyPoint; // -1: none
    bool defaultPoints;
    bool bikes;
    bool bikeVariant;
};

// The last row describes the newest files and serves every unknown version.
const IkLayout kIkLayouts[] = {
    {1, 0, 3, 8, false, false, -1, true, false, false},  {1, 1, 5, 14, false, false, 10, true, false, false},
    {1, 2, 5, 14, false, false, 10, true, false, false}, {1, 3, 5, 15, false, false, 10, true, false, false},
    {2, 0, 5, 16, false, false, 15, true, true, false},  {2, 1, 5, 16, false, true, 15, true, true, false},
    {2, 2, 5, 25, false, true, -1, true, true, false},   {0, 0, 5, 27, true, true, -1, false, true, true},
};

// The last row is left out of the search and returned when nothing matches, so its own 0, 0 is
// never compared. Version 2.3, for example, gets that row.
const IkLayout& IkLayoutFor(uint16_t major, uint16_t minor)
{
    const size_t last = std::size(kIkLayouts) - 1;
    for (size_t i = 0; i < last; ++i)
        if (kIkLayouts[i].major == major && kIkLayouts[i].minor == minor)
            return kIkLayouts[i];
    return kIkLayouts[last];
}

// A bounded reader of either byte order.
class IkReader {
public:
    IkReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool bigEndian = false;
    size_t Left() const { return size_ - at_; }
    bool Fits(size_t n) const { return n <= Left(); }
    // Clamped to the size, which keeps at_ <= size_; otherwise the subtraction in Left would wrap
    // to a huge number.
    void Seek(size_t at) { at_ = at < size_ ? at : size_; }
    size_t At() const { return at_; }
    uint32_t U32()
    {
        // A read past the end gives 0 and does not move, so callers check Fits for a whole record
        // beforehand. The memcpy allows any alignment.
        uint32_t v = 0;
        if (Fits(4)) {
            std::memcpy(&v, data_ + at_, 4);
            at_ += 4;
        }
        return bigEndian ? __builtin_bswap32(v) : v;
    }
    uint16_t U16()
    {
        uint16_t v = 0;
        if (Fits(2)) {
            std::memcpy(&v, data_ + at_, 2);
            at_ += 2;
        }
        return bigEndian ? __builtin_bswap16(v) : v;
    }
    float F32()
    {
        // Read as an integer first, so that the bytes are swapped before they are taken as a
        // float.
        const uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void IkSetPoint(IKPointSlot& slot, float x, float y, float z)
{
    slot.point[0] = x;
    slot.point[1] = y;
    slot.point[2] = z;
    slot.point[3] = 0.0f;
}

void IkResetDefaultPoints(IKCarRecord& record)
{
    for (int32_t i = 0; i < 12; ++i)
        IkSetPoint(record.points[15 + i], kIkDefaultPoints[i][0], kIkDefaultPoints[i][1], kIkDefaultPoints[i][2]);
}

void IkReadPoint(IkReader& in, IKPointSlot& slot, bool extra)
{
    // Declarators are evaluated from left to right, so the three reads keep the file's order; as
    // arguments of one call their order would not be fixed.
    const float x = in.F32(), y = in.F32(), z = in.F32();
    IkSetPoint(slot, x, y, z);
    // In the file the extra floats follow the point, although the slot keeps them in front of it.
    if (extra)
        for (float& e : slot.extra)
            e = in.F32();
}

void IkReadVectors(IkReader& in, IKVectorSlot (&vectors)[11])
{
    for (IKVectorSlot& slot : vectors) {
        slot.v[0] = in.F32();
        slot.v[1] = in.F32();
        slot.v[2] = in.F32();
        slot.v[3] = 0.0f;
    }
}

// Must equal what Parse reads for one car, since Parse checks the space once per record. Version
// 2.1 gives 4 + 5 * 4 + 16 * 12 + 132 = 348 bytes; the last layout gives 4 + 20 + 27 * 24 + 132 =
// 804. The 132 is 11 vectors of three floats.
size_t IkCarRecordSize(const IkLayout& layout)
{
    return 4 + size_t(layout.headerValues) * 4 + size_t(layout.points) * (layout.pointExtra ? 24 : 12) +
           (layout.vectors ? 132 : 0);
}

} // namespace

bool IKOffsetDB::InitRecords(const std::vector<IKVehicleRow>& rows)
{
    // Also sets both counts to 0, which the filling loop below uses as its write positions.
    Release();
    int32_t carRows = 0, bikeRows = 0;
    for (const IKVehicleRow& row : rows)
        ++(row.bike ? bikeRows : carRows);
    // The nothrow form gives null on failure, while an array of zero records is still non-null, so
    // a database without bikes does not count as a failure.
    cars.reset(new (std::nothrow) IKCarRecord[size_t(carRows)]);
    bikes.reset(new (std::nothrow) IKBikeRecord[size_t(bikeRows)]);
    if (!cars || !bikes) {
        LOG_ERROR("Failed to allocate the IK offset records\n");
        Release();
        return false;
    }
    for (const IKVehicleRow& row : rows) {
        if (row.bike) {
            IKBikeRecord& record = bikes[size_t(bikeCount++)];
            std::memset(&record, 0, sizeof(record));
            record.vehicleKey = row.ikId;
            record.bikeValues[0] = 0.5f;
            record.bikeValues[2] = 1.0f;
        } else {
            IKCarRecord& record = cars[size_t(carCount++)];
            std::memset(&record, 0, sizeof(record));
            record.vehicleKey = row.ikId;
            record.points[3].point[2] = 0.06f;
            IkResetDefaultPoints(record);
        }
    }
    return true;
}

// The header holds the version at byte 0, the magic at 12, the car tag at 16 and the record count
// at 32, so records start at 36, the smallest size accepted.
bool IKOffsetDB::Parse(const uint8_t* data, size_t size)
{
    if (!data || size < 36)
        return false;
    IkReader in(data, size);
    in.Seek(12);
    // Read before the version, because the magic reveals the byte order: a swapped match turns
    // swapping on for all later reads.
    const uint32_t magic = in.U32();
    if (magic == __builtin_bswap32(kMagic))
        in.bigEndian = true;
    else if (magic != kMagic)
        return false;
    in.Seek(0);
    const uint16_t major = in.U16();
    const uint16_t minor = in.U16();
    const IkLayout& layout = IkLayoutFor(major, minor);
    in.Seek(16);
    if (in.U32() != kCarTag)
        return false;
    in.Seek(32);
    const uint32_t count = in.U32();
    const size_t recordSize = IkCarRecordSize(layout);
    // The count comes from the file and is not trusted alone: each round checks that a whole
    // record is left, so a count that is too large ends in false.
    for (uint32_t n = 0; n < count; ++n) {
        if (!in.Fits(recordSize))
            return false;
        const int32_t key = int32_t(in.U32());
        // Receives a record whose key is not in the table; it still has to be read so that the
        // reader reaches the next one.
        IKCarRecord scratch;
        IKCarRecord* record = &scratch;
        // The first record with the key is filled, the same one FindVehicle returns when several
        // rows share a key.
        for (int32_t i = 0; i < carCount; ++i)
            if (cars[size_t(i)].vehicleKey == key) {
                record = &cars[size_t(i)];
                break;
            }
        const float a = in.F32(), b = in.F32(), c = in.F32();
        // The second and third values change places: a file order of 1, 2, 3 is stored as 1, 3, 2.
        // The two extra values below are swapped as well.
        record->seatValues[0] = a;
        record->seatValues[1] = c;
        record->seatValues[2] = b;
        if (layout.headerValues == 5) {
            const float d = in.F32(), e = in.F32();
            record->extraValues[0] = e;
            record->extraValues[1] = d;
        }
        for (int32_t p = 0; p < layout.points; ++p)
            IkReadPoint(in, record->points[p], layout.pointExtra);
        if (layout.vectors)
            IkReadVectors(in, record->vectors);
        // Must come before the defaults are restored: versions 2.0 and 2.1 copy from point 15,
        // which the reset overwrites.
        if (layout.copyPoint >= 0)
            std::memcpy(record->points[14].point, record->points[layout.copyPoint].point, sizeof(float) * 4);
        if (layout.defaultPoints)
            IkResetDefaultPoints(*record);
    }
    if (!layout.bikes)
        return true;
    // The 20 bytes are the tag, two version halves, 8 skipped bytes and the record count.
    if (!in.Fits(20) || in.U32() != kBikeTag)
        return false;
    const uint16_t bikeMajor = in.U16();
    const uint16_t bikeMinor = in.U16();
    in.Seek(in.At() + 8);
    const uint32_t bikeRecords = in.U32();
    int32_t mode = 1;
    bool extra = false, vectors = layout.vectors;
    // Only the last layout looks at the bike section's own version: 1.0 stores one bike value per
    // record, any other version four.
    if (layout.bikeVariant) {
        extra = true;
        vectors = true;
        mode = bikeMajor == 1 && bikeMinor == 0 ? 1 : 4;
    }
    // The 8 is the key and the first bike value. With four values, extras and vectors it is 8 + 12
    // + 5 * 24 + 132 = 272 bytes; version 2.0 needs 8 + 5 * 12 = 68.
    const size_t bikeSize = 8 + (mode == 4 ? 12 : 0) + 5 * (extra ? 24 : 12) + (vectors ? 132 : 0);
    for (uint32_t n = 0; n < bikeRecords; ++n) {
        if (!in.Fits(bikeSize))
            return false;
        const int32_t key = int32_t(in.U32());
        IKBikeRecord scratch;
        IKBikeRecord* record = &scratch;
        for (int32_t i = 0; i < bikeCount; ++i)
            if (bikes[size_t(i)].vehicleKey == key) {
                record = &bikes[size_t(i)];
                break;
            }
        // With a single value in the file, values 1 to 3 keep what InitRecords gave them: 0, 1 and
        // 0.
        record->bikeValues[0] = in.F32();
        if (mode == 4)
            for (int32_t v = 1; v < 4; ++v)
                record->bikeValues[v] = in.F32();
        for (IKPointSlot& point : record->points)
            IkReadPoint(in, point, extra);
        if (vectors)
            IkReadVectors(in, record->vectors);
    }
    return true;
}

void IKOffsetDB::Load()
{
    Release();
    const GSDatabase* database = gpDatabase;
    if (!database || !database->RowsUsable(kDbCarPhysicsData))
        return;
    std::vector<IKVehicleRow> rows;
    rows.reserve(database->rowCount[kDbCarPhysicsData]);
    for (uint32_t i = 0; i < database->rowCount[kDbCarPhysicsData]; ++i) {
        const uint8_t* car = database->Row(kDbCarPhysicsData, i);
        const CarPhysicsRow physics = ReadCarPhysicsRow(car);
        IKVehicleRow row;
        // The record key is the IK id at byte 484 of the row, not the car id; the alias lookups
        // read the same place.
        std::memcpy(&row.ikId, car + 484, 4);
        row.bike = database->IsBike(&physics);
        rows.push_back(row);
    }
    if (!InitRecords(rows))
        return;
    // Built whole: a long data root must still find the file.
    const std::string path = GetFileServiceSettings().ResourceRoot() + "DataBase/IKOffsetDB.bin";
    BankFileSource* files = ScenaricBankFileSource();
    void* image = nullptr;
    uint32_t size = 0;
    if (!files || !files->LoadFile(path.c_str(), &image, &size) || !image) {
        std::free(image);
        LOG_WARN("'%s' not found; every vehicle keeps its default IK offsets\n", path.c_str());
        return;
    }
    if (Parse(static_cast<const uint8_t*>(image), size))
        LOG_INFO("Loaded IK offsets for %d cars and %d bikes\n", carCount, bikeCount);
    else
        LOG_WARN("'%s' could not be parsed; every vehicle keeps its default IK offsets\n", path.c_str());
    // Parse copies the values into the records, so the image is no longer needed on either
    // outcome.
    std::free(image);
}

void IKOffsetDB::Release()
{
    cars.reset();
    bikes.reset();
    carCount = 0;
    bikeCount = 0;
}

const IKCarRecord* IKOffsetDB::FindVehicle(int32_t id, bool useAlias) const
{
    // An id that is not a car of the database stays unchanged and is then tried as an IK id
    // itself.
    if (useAlias && gpDatabase)
        if (const uint8_t* car = gpDatabase->FindCar(uint32_t(id)))
            std::memcpy(&id, car + 484, 4);
    for (int32_t i = 0; i < carCount; ++i)
        if (cars[size_t(i)].vehicleKey == id)
            return &cars[size_t(i)];
    return nullptr;
}

const IKBikeRecord* IKOffsetDB::FindBike(int32_t id, bool useAlias) const
{
    if (useAlias && gpDatabase)
        if (const uint8_t* car = gpDatabase->FindCar(uint32_t(id)))
            std::memcpy(&id, car + 484, 4);
    for (int32_t i = 0; i < bikeCount; ++i)
        if (bikes[size_t(i)].vehicleKey == id)
            return &bikes[size_t(i)];
    return nullptr;
}
