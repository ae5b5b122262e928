// The sector particle emitters: the placement list read only as far as the entry reaches, the
// 30-record cap, the start, fade and stop by distance, the stop on a culled terrain cell and
// on the sector's unload.
#include "world/details/particles_detail.h"

#include "core/name_hash.h"
#include "render/particles/gs_particles.h"
#include "render/texture_cache.h"
#include "support/camera_service_scope.h"
#include "support/fake_geometry_device.h"
#include "support/fake_texture_device.h"
#include "support/memory_bank_files.h"
#include "support/prt_writer.h"
#include "support/shader_table_fixture.h"
#include "support/world_bank_writer.h"
#include "world/gs_world.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kEmitterCornerX = 1536, kEmitterCornerZ = 768;
constexpr const char* kEmitterBank = "EURO/BNK/FX/particles.bnk";

// Builds one group whose records are identical, so tests vary just the count, the x position and
// the terrain cell. The key must hash the same name as the particle system in the fixture's bank,
// or no emitter could be found for it.
testsupport::PmiSpec EmitterList(uint32_t records, float x = 100.0f, uint16_t node = 400)
{
    testsupport::PmiSpec pmi;
    pmi.minHeight = 0.0f;
    pmi.maxHeight = 256.0f;
    testsupport::PmiGroupSpec group;
    group.key = ComputeNameKey("PRT_SMOKE");
    for (uint32_t i = 0; i < records; ++i) {
        testsupport::PmiRecordSpec r;
        r.x = x, r.height = 10.0f, r.z = 200.0f;
        r.scale[0] = 2.0f;
        r.node = node;
        group.records.push_back(r);
    }
    pmi.groups = {group};
    return pmi;
}

// Sector 3 of a local streaming manager receives the lists, and the detail starts its emitters in
// the particle service of the fixture. The detail is declared last, so it is destroyed before the
// service, the fake devices and the manager.
class SectorParticlesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The world pointer is global, so the previous one is kept and put back in TearDown.
        savedWorld = gpWorld;
        gpWorld = StaticWorld();
        gpStreamingManager = &manager;
        sector = &manager.GetSector(3);
        sector->cornerX = kEmitterCornerX;
        sector->cornerZ = kEmitterCornerZ;
        sector->state = Sector::kResident;
        testsupport::ParticleBankSpec spec;
        // The bank names the system by path and extension, while the placement list refers to it
        // by the hash of the bare name PRT_SMOKE.
        spec.systems = {{"FX\\PRT_SMOKE.prt", testsupport::WritePrt(testsupport::SimplePrtSpec(16, 10, 5, 0x42))}};
        files.files[kEmitterBank] = testsupport::WriteParticleBank(spec);
        particlesService.LoadBank(&files, nullptr, kEmitterBank, false);
        detail.Load();
    }
    void TearDown() override
    {
        // Unloading comes first, while the world and streaming pointers are still set. The texture
        // cache is emptied before the fake texture device goes away with the fixture.
        detail.Unload();
        sector->state = Sector::kEmpty;
        gpStreamingManager = nullptr;
        gpWorld = savedWorld;
        TextureCache::Clear();
    }
    // Only the position changes. Nothing reacts until the next detail.Update, which compares it
    // with the records.
    void PlaceCamera(float x, float y, float z) { camera->mainCamera.world.row[3] = {x, y, z, 1.0f}; }

    testsupport::FakeTextureDevice textures;
    testsupport::FakeGeometryDevice geometry;
    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles files;
    testsupport::CameraServiceScope camera;
    GSParticles particlesService;
    GSWorld* savedWorld = nullptr;
    StreamingManager manager;
    Sector* sector = nullptr;
    Particles detail;
};

} // namespace

TEST_F(SectorParticlesTest, RecordsAreReadOnlyInsideTheListAndCappedAtThirty)
{
    // Group and record counts claim more than the entry holds: what lies past its end is not read.
    std::vector<uint8_t> list = testsupport::WritePmi(EmitterList(3));
    const testsupport::PmiSpec spec = EmitterList(3);
    // What stays is the header, the group, the whole first record and 10 bytes of the second.
    list.resize(testsupport::PmiRecordOffset(spec, 0, 1) + 10); // the second record cut short
    list[32] = 9;                                              // nine groups claimed
    // A shrunk vector keeps its old capacity, so an overrun would land in memory it still owns.
    // The copy is allocated for the shortened size, which lets a memory checker see such a read.
    std::vector<uint8_t> exact(list.begin(), list.end());
    detail.OnSectorLoaded(sector, exact.data(), uint32_t(exact.size()));
    const Particles::Slot& slot = detail.GetSlot(3);
    EXPECT_EQ(slot.sector, sector);
    // A list that is cut short is not refused as a whole: the complete record is kept and the
    // partial one dropped.
    ASSERT_EQ(slot.count, 1u);
    const Particles::Record& r = slot.records[0];
    EXPECT_EQ(r.key, ComputeNameKey("PRT_SMOKE"));
    // Records are stored relative to the sector and moved by its corner on loading: x becomes 100
    // + 1536 = 1636 and z becomes 200 + 768 = 968.
    EXPECT_FLOAT_EQ(r.world.row[3].x, 100.0f + kEmitterCornerX);
    EXPECT_FLOAT_EQ(r.world.row[3].z, 200.0f + kEmitterCornerZ);
    EXPECT_NEAR(r.world.row[3].y, 10.0f, 0.01f);
    EXPECT_FLOAT_EQ(r.scale, 2.0f);
    EXPECT_EQ(r.terrainCell, 400);

    // Shorter than the header, a wrong header, or a sector in no slot: nothing is taken.
    Particles other;
    // A second detail with empty slots is used, because slot 3 of the first is already taken and
    // could not show a refusal.
    other.Load();
    std::vector<uint8_t> shortList(list.begin(), list.begin() + 463);
    other.OnSectorLoaded(sector, shortList.data(), uint32_t(shortList.size()));
    EXPECT_EQ(other.GetSlot(3).sector, nullptr);
    std::vector<uint8_t> wrong = testsupport::WritePmi(EmitterList(1));
    wrong[2] = 5;
    other.OnSectorLoaded(sector, wrong.data(), uint32_t(wrong.size()));
    EXPECT_EQ(other.GetSlot(3).sector, nullptr);
    // This sector does not belong to the streaming manager, so it has no slot index. The list
    // passed with it is valid, which leaves the sector as the only cause of refusal.
    Sector loose;
    std::vector<uint8_t> good = testsupport::WritePmi(EmitterList(1));
    other.OnSectorLoaded(&loose, good.data(), uint32_t(good.size()));
    for (uint32_t s = 0; s < Particles::kSlots; ++s)
        EXPECT_EQ(other.GetSlot(s).sector, nullptr);

    std::vector<uint8_t> many = testsupport::WritePmi(EmitterList(35));
    // Slot 3 still holds the record from the first load. The new list replaces it without an
    // unload in between, and 35 records are cut to 30.
    detail.OnSectorLoaded(sector, many.data(), uint32_t(many.size()));
    EXPECT_EQ(detail.GetSlot(3).count, Particles::kMaxRecords);
}

TEST_F(SectorParticlesTest, EmittersRunWithinThreeHundredUnitsFadingFromTheLastFifthAndStopBeyond)
{
    std::vector<uint8_t> list = testsupport::WritePmi(EmitterList(1));
    detail.OnSectorLoaded(sector, list.data(), uint32_t(list.size()));
    // The records hold world positions, so the camera can be placed at an exact distance by adding
    // to z alone.
    const Vec4 p = detail.GetSlot(3).records[0].world.row[3];

    PlaceCamera(p.x, p.y, p.z + 100.0f);
    detail.Update(0.016f);
    // The record keeps the emitter that Update started. The local pointer is kept as well, so its
    // state can still be read after the record has let go of it.
    ParticleEmitter* emitter = detail.GetSlot(3).records[0].emitter;
    ASSERT_NE(emitter, nullptr);
    EXPECT_EQ(emitter->state, ParticleEmitter::kStateRunning);
    // At 100 units the emitter is well inside the first four fifths of the radius, up to 240
    // units, so it is not faded.
    EXPECT_FLOAT_EQ(emitter->alpha, 1.0f);
    EXPECT_FLOAT_EQ(emitter->scale, 2.0f);
    EXPECT_FLOAT_EQ(emitter->world.row[3].x, p.x);

    PlaceCamera(p.x, p.y, p.z + 300.0f); // exactly at the radius: still running, faded out
    detail.Update(0.016f);
    // The same emitter goes on at the radius itself. Reaching alpha 0 does not stop it; only a
    // distance above 300 does.
    ASSERT_EQ(detail.GetSlot(3).records[0].emitter, emitter);
    EXPECT_NEAR(emitter->alpha, 0.0f, 1e-4f);

    PlaceCamera(p.x, p.y, p.z + 300.5f);
    detail.Update(0.016f);
    EXPECT_EQ(detail.GetSlot(3).records[0].emitter, nullptr);
    // The emitter is free at once instead of passing through the stopping state, in which its
    // particles would die out.
    EXPECT_EQ(emitter->state, ParticleEmitter::kStateFree);
}

TEST_F(SectorParticlesTest, ACulledTerrainCellOrTheSectorsUnloadStopsItsEmittersAtOnce)
{
    // Both records name terrain cell 7, so one table entry controls them together.
    std::vector<uint8_t> list = testsupport::WritePmi(EmitterList(2, 100.0f, 7));
    detail.OnSectorLoaded(sector, list.data(), uint32_t(list.size()));
    const Vec4 p = detail.GetSlot(3).records[0].world.row[3];
    // Ten units is far inside the radius, so distance cannot be what stops the emitters below.
    PlaceCamera(p.x, p.y, p.z + 10.0f);
    detail.Update(0.016f);
    ParticleEmitter* first = detail.GetSlot(3).records[0].emitter;
    ASSERT_NE(first, nullptr);

    // The value 255 marks the cell as culled. The detail reads the table again on each Update, so
    // the change needs no reload.
    sector->content.terrain.heightMapTables[0][7] = 255;
    detail.Update(0.016f);
    EXPECT_EQ(detail.GetSlot(3).records[0].emitter, nullptr);
    EXPECT_EQ(first->state, ParticleEmitter::kStateFree);

    // Culling is not final: once the entry is no longer 255, the next Update starts new emitters
    // from the same records.
    sector->content.terrain.heightMapTables[0][7] = 0;
    detail.Update(0.016f);
    ParticleEmitter* again = detail.GetSlot(3).records[1].emitter;
    ASSERT_NE(again, nullptr);
    // The unload stops the emitters itself, with no Update after it, and empties the slot.
    detail.OnSectorUnloaded(sector);
    EXPECT_EQ(detail.GetSlot(3).sector, nullptr);
    EXPECT_EQ(detail.GetSlot(3).count, 0u);
    EXPECT_EQ(again->state, ParticleEmitter::kStateFree);
}
