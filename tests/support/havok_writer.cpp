/*
 * Builds physics test data in memory: a Havok scene file, the container that wraps such a scene,
 * mecha records and terrain height grids. The scene writer grows one data buffer and hands out
 * byte offsets into it, which stay good when the buffer reallocates, as raw pointers would not. A
 * parent takes its child's offset, so shapes are made before the bodies that use them, and bodies
 * before their constraints. Links between objects and class names are collected in side tables,
 * and Write lays out the sections and appends those tables behind the objects.
 */
#include "support/havok_writer.h"

#include "support/byte_writer.h"

#include <cstring>

namespace testsupport {

namespace {

// A section's number is its place in the order Write emits the section headers: class names first,
// then data.
constexpr int32_t kHavokNameSection = 0;
constexpr int32_t kHavokDataSection = 1;

// A write past the end grows the buffer and fills the gap with zeros, which also lets Write append
// by writing at the current size. `at` must not be negative, since it is cast to size_t.
void PutHavokBytes(std::vector<uint8_t>& data, int32_t at, const void* v, size_t n)
{
    if (data.size() < size_t(at) + n)
        data.resize(size_t(at) + n, 0);
    std::memcpy(data.data() + at, v, n);
}

} // namespace

// The first 32 bytes are the root, whose pointers and counts Write fills in. Objects therefore
// start at offset 32 or later, which leaves negative offsets free to mean "none" in Body.
HavokSceneWriter::HavokSceneWriter() { data_.resize(32, 0); }

// Returns where the zero-ended name starts in the names section. Names are not shared: two boxes
// store "hkBoxShape" twice, at 0 and 11 if they come first.
int32_t HavokSceneWriter::ClassName(const std::string& name)
{
    const int32_t at = int32_t(names_.size());
    names_.insert(names_.end(), name.begin(), name.end());
    names_.push_back(0);
    return at;
}

// Rounds the end up to 16 bytes before reserving zeroed space: with 50 bytes in use the block
// starts at 64. A size of 0 reserves nothing, so the next block gets the same offset.
int32_t HavokSceneWriter::Array(size_t size)
{
    data_.resize((data_.size() + 15) & ~size_t(15), 0);
    const int32_t at = int32_t(data_.size());
    data_.resize(data_.size() + size, 0);
    return at;
}

// The virtual entry ties the object's offset to its class name, the only place where the object's
// type is recorded.
int32_t HavokSceneWriter::Object(const std::string& className, size_t size)
{
    const int32_t at = Array(size);
    virtuals_.insert(virtuals_.end(), {at, kHavokNameSection, ClassName(className)});
    return at;
}

void HavokSceneWriter::U8(int32_t at, uint8_t v) { PutHavokBytes(data_, at, &v, 1); }
void HavokSceneWriter::U16(int32_t at, uint16_t v) { PutHavokBytes(data_, at, &v, 2); }
void HavokSceneWriter::U32(int32_t at, uint32_t v) { PutHavokBytes(data_, at, &v, 4); }
void HavokSceneWriter::F32(int32_t at, float v) { PutHavokBytes(data_, at, &v, 4); }
void HavokSceneWriter::Vec3(int32_t at, const Vec4& v)
{
    F32(at, v.x), F32(at + 4, v.y), F32(at + 8, v.z);
}

// The field itself stays zero in the data; only the pair (field offset, target offset) is kept for
// the local table. A second call for the same field adds another pair and does not replace the
// first.
void HavokSceneWriter::Pointer(int32_t at, int32_t target) { locals_.insert(locals_.end(), {at, target}); }
// Like Pointer, but the entry also names the section that the target offset counts from.
void HavokSceneWriter::GlobalPointer(int32_t at, int32_t section, int32_t target)
{
    globals_.insert(globals_.end(), {at, section, target});
}

int32_t HavokSceneWriter::Box(const Vec4& h, float radius, uint32_t userData)
{
    const int32_t o = Object("hkBoxShape", 32);
    U32(o + 8, userData), F32(o + 12, radius), Vec3(o + 16, h);
    return o;
}

int32_t HavokSceneWriter::Sphere(float radius, uint32_t userData)
{
    const int32_t o = Object("hkSphereShape", 16);
    U32(o + 8, userData), F32(o + 12, radius);
    return o;
}

int32_t HavokSceneWriter::Capsule(const Vec4& a, const Vec4& b, float radius, uint32_t userData)
{
    const int32_t o = Object("hkCapsuleShape", 48);
    U32(o + 8, userData), F32(o + 12, radius), Vec3(o + 16, a), Vec3(o + 32, b);
    return o;
}

int32_t HavokSceneWriter::Transform(int32_t child, const Vec4& x, const Vec4& y, const Vec4& z, const Vec4& t)
{
    const int32_t o = Object("hkTransformShape", 96);
    Pointer(o + 12, child);
    Vec3(o + 32, x), Vec3(o + 48, y), Vec3(o + 64, z), Vec3(o + 80, t);
    return o;
}

// Entries are 8 bytes apart and only the first 4 hold the child pointer; the rest stay zero.
int32_t HavokSceneWriter::List(const std::vector<int32_t>& children)
{
    const int32_t o = Object("hkListShape", 32);
    const int32_t entries = Array(8 * children.size());
    Pointer(o + 16, entries);
    U32(o + 20, uint32_t(children.size()));
    for (size_t i = 0; i < children.size(); ++i)
        Pointer(entries + int32_t(8 * i), children[i]);
    return o;
}

// The class name comes from the caller, so one layout serves several wrapper classes with the
// child pointer at +12.
int32_t HavokSceneWriter::Tree(int32_t child, const std::string& className)
{
    const int32_t o = Object(className, 32);
    Pointer(o + 12, child);
    return o;
}

// Each part has a 48-byte record in one table, and its vertices and indices follow in blocks of
// their own. The table is reserved whole before those blocks, so the records stay next to each
// other.
int32_t HavokSceneWriter::Mesh(const std::vector<MeshPart>& parts, const Vec4& scaling, const std::string& className)
{
    const int32_t o = Object(className, 48);
    Vec3(o + 16, scaling);
    const int32_t table = Array(48 * parts.size());
    Pointer(o + 36, table);
    U32(o + 40, uint32_t(parts.size()));
    for (size_t p = 0; p < parts.size(); ++p) {
        const MeshPart& part = parts[p];
        const int32_t r = table + int32_t(48 * p);
        // Vertices are spaced by the part's own stride, yet Vec3 writes 12 bytes: a smaller stride
        // would let each vertex overwrite the end of the one before.
        const int32_t vertices = Array(part.vertexStriding * part.vertices.size());
        for (size_t j = 0; j < part.vertices.size(); ++j)
            Vec3(vertices + int32_t(part.vertexStriding * j), part.vertices[j]);
        // Type 1 means 16-bit indices, cut to their low 16 bits; other types are written as
        // 32-bit.
        const size_t indexSize = part.indexType == 1 ? 2 : 4;
        // Sixteen zero bytes follow the last index, beyond what the indices fill.
        const int32_t indices = Array(indexSize * part.indices.size() + 16);
        for (size_t j = 0; j < part.indices.size(); ++j) {
            if (indexSize == 2)
                U16(indices + int32_t(2 * j), uint16_t(part.indices[j]));
            else
                U32(indices + int32_t(4 * j), part.indices[j]);
        }
        Pointer(r, vertices);
        U32(r + 4, part.vertexStriding), U32(r + 8, uint32_t(part.vertices.size()));
        Pointer(r + 12, indices);
        U8(r + 16, part.indexType);
        // Stride and triangle count are stored as the caller gave them, while the indices above
        // are packed back to back; a test that wants a consistent mesh must pass matching values.
        U32(r + 20, part.indexStriding), U32(r + 24, uint32_t(part.triangleCount));
    }
    return o;
}

// Vertices take 16 bytes with the fourth float left zero. The triangle count is the index count
// divided by 3, so 7 indices give 2 triangles.
int32_t HavokSceneWriter::SimpleMesh(const std::vector<Vec4>& vertices, const std::vector<int32_t>& triangleIndices)
{
    const int32_t o = Object("hkSimpleMeshShape", 48);
    const int32_t v = Array(16 * vertices.size());
    for (size_t j = 0; j < vertices.size(); ++j)
        Vec3(v + int32_t(16 * j), vertices[j]);
    const int32_t t = Array(4 * triangleIndices.size());
    for (size_t j = 0; j < triangleIndices.size(); ++j)
        U32(t + int32_t(4 * j), uint32_t(triangleIndices[j]));
    Pointer(o + 16, v), U32(o + 20, uint32_t(vertices.size()));
    Pointer(o + 28, t), U32(o + 32, uint32_t(triangleIndices.size() / 3));
    return o;
}

// The mesh points to a table of pointers, one for each 56-byte storage record, and the record
// points to its arrays.
int32_t HavokSceneWriter::StorageMesh(const std::vector<Storage>& storages, const Vec4& scaling)
{
    const int32_t o = Object("hkStorageMeshShape", 80);
    Vec3(o + 16, scaling);
    const int32_t table = Array(4 * storages.size());
    Pointer(o + 64, table);
    U32(o + 68, uint32_t(storages.size()));
    for (size_t s = 0; s < storages.size(); ++s) {
        const Storage& st = storages[s];
        const int32_t r = Array(56);
        Pointer(table + int32_t(4 * s), r);
        // Writes one array and sets its pointer at `field` and its count 4 bytes later. An empty
        // array gets no block and no table entry, so its pointer and count stay zero.
        auto array = [&](int32_t field, size_t count, size_t elementSize, auto write) {
            if (count == 0)
                return;
            const int32_t a = Array(count * elementSize);
            for (size_t j = 0; j < count; ++j)
                write(a + int32_t(elementSize * j), j);
            Pointer(r + field, a);
            U32(r + field + 4, uint32_t(count));
        };
        // Vertices are stored as loose floats, and the count is of floats: two vertices give 6,
        // and float 4 is the y of vertex 1.
        array(0, 3 * st.vertices.size(), 4, [&](int32_t at, size_t j) {
            const Vec4& v = st.vertices[j / 3];
            F32(at, j % 3 == 0 ? v.x : (j % 3 == 1 ? v.y : v.z));
        });
        array(12, st.indices16.size(), 2, [&](int32_t at, size_t j) { U16(at, st.indices16[j]); });
        array(24, st.indices32.size(), 4, [&](int32_t at, size_t j) { U32(at, st.indices32[j]); });
        array(36, st.triangleMaterials.size(), 1, [&](int32_t at, size_t j) { U8(at, st.triangleMaterials[j]); });
        array(48, st.materialIds.size(), 4, [&](int32_t at, size_t j) { U32(at, st.materialIds[j]); });
    }
    return o;
}

int32_t HavokSceneWriter::ConvexVertices(const std::vector<Vec4>& points, uint32_t userData)
{
    const int32_t o = Object("hkConvexVerticesShape", 64);
    U32(o + 8, userData);
    // Points are packed in fours: a 48-byte block holds four x, then four y, then four z. Point 5
    // goes to block 1, lane offset 4, so its x is at 52, y at 68 and z at 84. Unused lanes of the
    // last block stay zero, and the count at +60 tells how many points are real.
    const int32_t blocks = Array(48 * ((points.size() + 3) / 4));
    for (size_t i = 0; i < points.size(); ++i) {
        const int32_t b = blocks + int32_t(48 * (i / 4)), lane = int32_t(4 * (i % 4));
        F32(b + lane, points[i].x), F32(b + 16 + lane, points[i].y), F32(b + 32 + lane, points[i].z);
    }
    Pointer(o + 48, blocks);
    U32(o + 60, uint32_t(points.size()));
    return o;
}

// Shape, region and motion are optional: a negative offset or region, or an empty motion class,
// leaves that pointer field zero with no table entry. The body's offset is remembered for the
// root's array.
int32_t HavokSceneWriter::Body(const BodyDesc& d)
{
    const int32_t o = Object("hkRigidBody", 112);
    if (d.shape >= 0)
        Pointer(o + 20, d.shape);
    if (d.region >= 0) {
        const int32_t property = Array(16);
        U32(property, 0x0FFFFFFFu), U32(property + 8, uint32_t(d.region));
        Pointer(o + 68, property);
        U32(o + 72, 1);
    }
    if (!d.motionClass.empty()) {
        const int32_t m = Object(d.motionClass, 208);
        Vec3(m + 16, d.columns[0]), Vec3(m + 32, d.columns[1]), Vec3(m + 48, d.columns[2]);
        Vec3(m + 64, d.position);
        F32(m + 192, d.inverseMass);
        Pointer(o + 80, m);
    }
    F32(o + 92, d.friction), F32(o + 96, d.restitution);
    bodies_.push_back(o);
    return o;
}

// A threshold above zero picks the breakable data class, zero or less the fixed one; the value is
// written at +20 in both cases. Both bodies are linked unchecked, so they must be offsets that
// Body returned.
int32_t HavokSceneWriter::Constraint(int32_t bodyA, int32_t bodyB, float threshold)
{
    const int32_t o = Object("hkConstraintInstance", 32);
    const int32_t data = Object(threshold > 0.0f ? "hkBreakableConstraintData" : "hkFixedConstraintData", 32);
    F32(data + 20, threshold);
    Pointer(o + 12, data), Pointer(o + 16, bodyA), Pointer(o + 20, bodyB);
    constraints_.push_back(o);
    return o;
}

std::vector<uint8_t> HavokSceneWriter::Write() const
{
    // The root's arrays are added to a copy, so the scene is left unchanged: Write can be called
    // again, also after more objects were added.
    HavokSceneWriter w = *this;
    // The root's arrays.
    if (!w.bodies_.empty()) {
        const int32_t a = w.Array(4 * w.bodies_.size());
        for (size_t i = 0; i < w.bodies_.size(); ++i)
            w.Pointer(a + int32_t(4 * i), w.bodies_[i]);
        w.Pointer(8, a);
        w.U32(12, uint32_t(w.bodies_.size()));
    }
    if (!w.constraints_.empty()) {
        const int32_t a = w.Array(4 * w.constraints_.size());
        for (size_t i = 0; i < w.constraints_.size(); ++i)
            w.Pointer(a + int32_t(4 * i), w.constraints_[i]);
        w.Pointer(20, a);
        w.U32(24, uint32_t(w.constraints_.size()));
    }
    std::vector<uint8_t> data = w.data_;
    data.resize((data.size() + 15) & ~size_t(15), 0);
    auto append = [&](const std::vector<int32_t>& table) {
        for (int32_t v : table)
            PutHavokBytes(data, int32_t(data.size()), &v, 4);
    };
    // Table positions count from the start of the data section. A scene of one box has 64 data
    // bytes and no pointers, so the local, global and virtual tables all start at 64, and the
    // single 12-byte virtual entry ends at 76.
    const int32_t local = int32_t(data.size());
    append(w.locals_);
    const int32_t global = int32_t(data.size());
    append(w.globals_);
    const int32_t virt = int32_t(data.size());
    append(w.virtuals_);
    const int32_t end = int32_t(data.size());

    // The names follow a 64-byte file header and two 48-byte section headers, at 160. The data
    // starts at the next multiple of 16: 11 bytes of names put it at 176, after 5 bytes of
    // padding.
    const uint32_t namesStart = 64 + 2 * 48;
    const uint32_t dataStart = namesStart + uint32_t((w.names_.size() + 15) & ~size_t(15));
    ByteWriter out;
    out.U32LE(0x57E0E057u).U32LE(0x10C0C010u).Zeros(12).U32LE(2).Zeros(40);
    auto section = [&](const std::string& tag, uint32_t start, int32_t l, int32_t g, int32_t v, int32_t e) {
        std::string t = tag;
        // The tag field is 20 bytes, so a shorter tag is padded with zeros and a longer one is
        // cut. The 48-byte header size counted above depends on this.
        t.resize(20, '\0');
        out.Text(t).U32LE(start).U32LE(uint32_t(l)).U32LE(uint32_t(g)).U32LE(uint32_t(v)).U32LE(0xFFFFFFFFu)
            .U32LE(uint32_t(e)).U32LE(uint32_t(e));
    };
    const int32_t namesEnd = int32_t(w.names_.size());
    // The names section has no tables, so all its table positions equal its end.
    section("__classnames__", namesStart, namesEnd, namesEnd, namesEnd, namesEnd);
    section(w.dataTag, dataStart, local, global, virt, end);
    out.Bytes(w.names_);
    out.Zeros(dataStart - uint32_t(out.Size()));
    out.Bytes(data);
    return out.bytes;
}

// Layout: a 32-byte header, 32 bytes for each region, then the side, mecha and Havok blocks. The
// header gives the mecha size before the side size, although the side block comes first. The
// region count is stored in 16 bits.
std::vector<uint8_t> PhysicsContainerBytes(const std::vector<ContainerRegionDesc>& regions,
                                           const std::vector<uint8_t>& side, const std::vector<uint8_t>& mecha,
                                           const std::vector<uint8_t>& havok, uint8_t major, uint8_t minor)
{
    ByteWriter out;
    out.U8(major).U8(minor).U16LE(uint16_t(regions.size())).U32LE(uint32_t(mecha.size()))
        .U32LE(uint32_t(side.size())).Zeros(12).U32LE(uint32_t(havok.size())).Zeros(4);
    for (size_t i = 0; i < regions.size(); ++i)
        out.U64LE(regions[i].key).U32LE(uint32_t(i)).U32LE(regions[i].kind).Zeros(4).U32LE(0).U64LE(0);
    out.Bytes(side).Bytes(mecha).Bytes(havok);
    return out.bytes;
}

// A record is a 64-byte head, then 16 bytes for each part and each link: two parts and one link
// make 112. All pieces are multiples of 16, so the next record stays aligned.
std::vector<uint8_t> MechaBufferBytes(const std::vector<MechaRecordDesc>& records)
{
    ByteWriter out;
    for (const MechaRecordDesc& r : records) {
        out.U32LE(r.region).U32LE(r.extra ? 1u : 0u).Zeros(8).U32LE(r.marker).Zeros(28);
        out.U32LE(uint32_t(r.parts.size())).U32LE(uint32_t(r.links.size())).Zeros(8);
        for (uint64_t key : r.parts)
            out.U64LE(key).Zeros(8);
        for (const MechaRecordDesc::Link& link : r.links)
            out.U64LE(link.key).U32LE(link.part).Zeros(4);
        // The extra block is 16 bytes holding the two counts, then 16 zero bytes for each counted
        // item: counts of 1 and 2 add 64 bytes.
        if (r.extra) {
            out.U32LE(r.extraA).U32LE(r.extraB).Zeros(8);
            out.Zeros(16 * (size_t(r.extraA) + r.extraB));
        }
    }
    return out.bytes;
}

// Makes a square grid, stored row by row along z. `height` is given sample indices, not distances;
// `spacing` is only recorded.
TerrainHeightInput MakeTerrainHeights(int32_t tilesPerRow, int32_t samplesPerTile, float spacing,
                                      const std::function<float(int32_t, int32_t)>& height)
{
    TerrainHeightInput t;
    t.samplesPerTile = samplesPerTile;
    t.tilesPerRow = tilesPerRow;
    t.tileRows = tilesPerRow;
    // Neighbouring tiles share their edge samples, hence the single extra one: 2 tiles of 4
    // samples give 9 samples a side and 81 heights.
    t.stride = tilesPerRow * samplesPerTile + 1;
    t.spacing = spacing;
    t.heights.resize(size_t(t.stride) * size_t(t.stride));
    for (int32_t z = 0; z < t.stride; ++z)
        for (int32_t x = 0; x < t.stride; ++x)
            t.heights[size_t(z) * size_t(t.stride) + size_t(x)] = height(x, z);
    // Each tile has five floats, the first set to 0.5 and the others zero; 2 by 2 tiles give 20
    // floats.
    t.tiles.assign(5 * size_t(tilesPerRow) * size_t(tilesPerRow), 0.0f);
    for (size_t i = 0; i < t.tiles.size(); i += 5)
        t.tiles[i] = 0.5f;
    return t;
}

} // namespace testsupport
