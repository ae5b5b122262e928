// Seeds of the collision blob fuzz targets: packfiles of every shape the converter knows,
// containers around them with mecha sections, and mecha sections alone.
#include "fuzz_seeds.h"

#include "support/havok_writer.h"
#include "support/road_strip_writer.h"

namespace {

using testsupport::HavokSceneWriter;

// Builds collision data in memory with a scene writer and frames it for four targets: bare
// packfiles, containers with mecha sections, mecha sections alone, and road strips.
// PhysicsSeedScene makes the shapes first, then one body per shape, then constraints between
// bodies, because each step needs the handles the previous one returned. Its scene and the bytes
// of PhysicsSeedMecha are used both alone and inside the container, so a change to either reaches
// two targets.
std::vector<uint8_t> PhysicsSeedScene()
{
    HavokSceneWriter w;
    HavokSceneWriter::MeshPart part;
    part.vertices = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}};
    part.indices = {0, 1, 2, 3};
    part.indexStriding = 2;
    part.triangleCount = 2;
    HavokSceneWriter::Storage storage;
    storage.vertices = part.vertices;
    storage.indices16 = {0, 1, 2, 1, 3, 2};
    storage.materialIds = {5, 200};
    storage.triangleMaterials = {1, 0};
    const Vec4 X{1, 0, 0, 0}, Y{0, 1, 0, 0}, Z{0, 0, 1, 0};
    const int32_t shapes[] = {
        w.Box({1, 0.5f, 1, 0}, 0.05f, 3),
        w.Sphere(0.5f),
        w.Capsule({0, 1, 0, 0}, {0, -1, 0, 0}, 0.25f),
        w.Transform(w.List({w.Box({1, 1, 1, 0}, 0.05f), w.Sphere(1)}), X, Y, Z, {0, 2, 0, 0}),
        w.Tree(w.Mesh({part})),
        w.StorageMesh({storage, storage}),
        w.SimpleMesh({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}, {0, 1, 2}),
        w.ConvexVertices({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 1, 1, 0}}),
    };
    // Has to match the number of shapes, eight, since the loop stores one body for each of them
    // without a bounds check.
    int32_t bodies[8];
    int i = 0;
    for (int32_t shape : shapes) {
        HavokSceneWriter::BodyDesc d;
        d.shape = shape;
        // Regions run 1, 2, 3 and start over, so the eight bodies get 1, 2, 3, 1, 2, 3, 1, 2.
        d.region = i % 3 + 1;
        d.inverseMass = 0.5f;
        if (i == 2)
            d.motionClass = "hkFixedRigidMotion";
        bodies[i++] = w.Body(d);
    }
    w.Constraint(bodies[0], bodies[1], 100.0f);
    w.Constraint(bodies[1], bodies[2]);
    return w.Write();
}

// Returns two records with equal parts and links; the second is a copy that also has the extra
// fields, so both record forms stand side by side in one buffer.
std::vector<uint8_t> PhysicsSeedMecha()
{
    testsupport::MechaRecordDesc a;
    a.parts = {1, 2};
    a.links = {{7, 1}, {8, 0}};
    testsupport::MechaRecordDesc b = a;
    b.extra = true, b.extraA = 1, b.extraB = 1;
    return testsupport::MechaBufferBytes({a, b});
}

} // namespace

RUVANE_FUZZ_SEEDS(havok_packfile_fuzz)
{
    emit(PhysicsSeedScene());
    HavokSceneWriter empty;
    emit(empty.Write());
}

RUVANE_FUZZ_SEEDS(physics_container_fuzz)
{
    emit(testsupport::PhysicsContainerBytes({{0x10, 1}, {1, 3}, {2, 3}, {3, 3}}, {1, 2, 3}, PhysicsSeedMecha(),
                                            PhysicsSeedScene()));
    // The container with all four of its sections empty.
    emit(testsupport::PhysicsContainerBytes({}, {}, {}, {}));
}

RUVANE_FUZZ_SEEDS(mecha_buffer_fuzz)
{
    // The first byte marks regions 1 and 2 (bits 0 and 1) as mechas.
    std::vector<uint8_t> input{0x03};
    // The marker byte is already in place, so the records begin at offset 1.
    const std::vector<uint8_t> mecha = PhysicsSeedMecha();
    input.insert(input.end(), mecha.begin(), mecha.end());
    emit(input);
}

RUVANE_FUZZ_SEEDS(road_strip_fuzz)
{
    testsupport::RoadStripDesc curved;
    curved.p[1] = Vec4{3, 0, 3, 0};
    curved.p[2] = Vec4{6, 1, -3, 0};
    curved.heights = {0.0f, 0.2f, 0.0f};
    curved.laterals = {-3.0f, 0.0f, 3.0f};
    // Joins a strip of default values to a curved one that has its own heights and laterals, and
    // passes 600 as the second argument; the next seed leaves that argument at its default.
    emit(testsupport::RoadStripBytes({testsupport::RoadStripDesc{}, curved}, 600));
    emit(testsupport::RoadStripBytes({testsupport::RoadStripDesc{}}));
}
