// The lobby reads an editor challenge: the file named by the description (or the editor's data
// in memory) fills the lobby's actors with check points bound to the challenge bank's templates;
// they give the route, the distance and the camera, and a loop's last point becomes a plain one.
#include "../../flash/entities/screen_fixture.h"
#include "ai/road_network_fixture.h"
#include "game/mng_trac_road.h"
#include "game/lobby/gm_lobby.h"
#include "game/scenaric/editor_files.h"
#include "game/scenaric/entity/entity_car_player.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/spots.h"
#include "game_mode_table.h"
#include "support/scenario_bank_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

bool gLobbyImperial = false;

class LobbyFileStorage : public EditorFileStorage {
public:
    bool ReadFile(const std::string& path, std::vector<uint8_t>& out) override
    {
        reads.push_back(path);
        for (const auto& [name, bytes] : files)
            if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0) {
                out = bytes;
                return true;
            }
        return false;
    }
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> reads;
};

class LobbyChallengeTest : public RoadNetworkTest {
protected:
    LobbyChallengeTest()
    {
        // The template bank numbers its check point templates by kind: start, finish, check
        // point, radar.
        for (int32_t kind = 1; kind <= 4; ++kind) {
            EntityCheckPoint& t = templates_[kind - 1];
            std::memcpy(blocks_[kind - 1] + 12, &kind, 4);
            t.block = blocks_[kind - 1];
            t.kind = kind;
            headers_[kind - 1].typeCode = EntityCodeOf("CHPT");
            headers_[kind - 1].rotation[3] = 1.0f;
            t.record = reinterpret_cast<const uint8_t*>(&headers_[kind - 1]);
            testsupport::AddArrayElement(templateBank_.entities, 0xC900 + uint64_t(kind), &t);
        }
        GetLobbyTestSeam().loadChallengePack = [this](ScenaricBank& bank) {
            for (EntityCheckPoint& t : templates_)
                testsupport::AddArrayElement(bank.entities, 0xC900 + uint64_t(t.kind), &t);
        };
        GetLobbyTestSeam().requestMode = [](int32_t) {};
        LobbyCameraHooks& camera = GetLobbyCameraHooks();
        camera.placeCamera = [](const Vec4&, const Vec4&) {};
        camera.fade = [](uint32_t, uint32_t, float, std::function<void()>) {};
        camera.areaLoaded = [](const Vec4&) { return false; };
        camera.positionStreamed = [](const Vec4&) { return false; };
        camera.streamPosition = [](const Vec4&) {};
        camera.nowMs = [] { return 0u; };
        SetEditorFileStorage(&storage_);
        // The island's roads: one row of three junctions along x at z = 100, the lobby map shown.
        Bind(testsupport::GridNetwork(3, 1));
        TracRoadTestSeam& trac = GetTracRoadTestSeam();
        trac.modeId = [] { return int32_t(MngTracRoadMap::kLobbyMode); };
        trac.unitSetting = [] { return gLobbyImperial ? 1 : 0; };
        trac.databaseText = [](uint64_t id) { return id == MngTracRoad::kKilometreText ? "km" : "mi"; };
        // The challenge's spot, whose view the preview takes.
        spotRecord_[28] = SpotData::kChallenge;
        SpotTable& table = scenaric_.GetSpotTables().world;
        table.records = spotRecord_;
        table.count = 1;
        scenaric_.currentSpotIndex = 0;
    }
    ~LobbyChallengeTest() override
    {
        mode_.reset();
        scenaric_.keptChallengeBank.reset();
        source_.Release();
        templateBank_.entities.elements.clear();
        SetEditorFileStorage(nullptr);
        GetLobbyTestSeam() = LobbyTestSeam{};
        GetLobbyCameraHooks() = LobbyCameraHooks{};
        GetTracRoadTestSeam() = TracRoadTestSeam{};
        gLobbyImperial = false;
        scenaric_.GetSpotTables().world.Clear();
    }
    void ShowLobbyMap() { mode_->tracRoad.source.lobbyMapPlain = [] { return true; }; }

    // A challenge of three points along x (start, check point, finish) written as the editor
    // writes it, from copies of the templates.
    std::vector<uint8_t> WriteChallenge(bool loop)
    {
        GameModeDescription d;
        d.SetName("CHA_LOOP");
        d.gmth.SetValue(0, false);
        d.gmpm.SetValue(GameModeDescription::kRunModeSolo, false);
        d.loop35.SetValue(loop ? 1 : 0, false);
        const int32_t kinds[] = {EntityCheckPoint::kKindStart, EntityCheckPoint::kKindCheckpoint,
                                 EntityCheckPoint::kKindFinish};
        for (int32_t n = 1; n <= 3; ++n) {
            auto* point = static_cast<EntityCheckPoint*>(source_.SpawnEntity(&templates_[kinds[n - 1] - 1]));
            EXPECT_NE(point, nullptr);
            if (!point)
                continue;
            point->kind = kinds[n - 1];
            point->placementFlags |= Entity::kPlacementEditor;
            point->index = n;
            Matrix44 m;
            m.row[3] = {100.0f * float(n), 0.0f, 50.0f, 1.0f};
            point->SetTransformAndNode(m, true);
        }
        GameDataWriter writer;
        WriteGameModeEditorData(&source_, writer, nullptr, &d);
        source_.Release();
        return writer.bytes;
    }

    GSScenaric scenaric_;
    FlashServicePlayer movie_{screenfixture::ScreenMovie()};
    LobbyFileStorage storage_;
    ScenaricBank templateBank_;
    EntityCheckPoint templates_[4];
    uint8_t blocks_[4][EntityCheckPoint::kBlockSize] = {};
    EntityRecordHeader headers_[4] = {};
    MngActor source_;
    uint8_t spotRecord_[SpotData::kSize] = {};
    std::unique_ptr<GMLobby> mode_ = std::make_unique<GMLobby>();
};

// A challenge file named by the description (source 3) or held by the editor (source 2) gives
// the lobby its points and parameters; with the loop flag the preview turns the finish into a
// plain check point in the same place; without it the finish stays.
TEST_F(LobbyChallengeTest, TheEditorChallengeGivesTheLobbyItsCheckpoints)
{
    struct Case {
        const char* what;
        uint32_t source;
        bool loop;
        int32_t lastKind;
    } cases[] = {
        {"a file, no loop", 3, false, EntityCheckPoint::kKindFinish},
        {"a file, a loop", 3, true, EntityCheckPoint::kKindCheckpoint},
        {"the editor's data in memory, a loop", 2, true, EntityCheckPoint::kKindCheckpoint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mode_ = std::make_unique<GMLobby>();
        ShowLobbyMap();
        const std::vector<uint8_t> bytes = WriteChallenge(c.loop);
        storage_.files.clear();
        scenaric_.ReleaseTestImage();
        if (c.source == 3)
            storage_.files["IGE/CHA_LOOP.IGE"] = bytes;
        else
            scenaric_.testImage = bytes;
        GameModeDescription& d = scenaric_.currentDescription;
        d.SetDefaults();
        d.SetName("CHA_LOOP");
        d.kind = c.source;
        // What the spot's description said before the file is read gives way to the file's.
        d.gmth.SetValue(1, false);

        mode_->LoadChallenge();
        EXPECT_EQ(scenaric_.checkpointPack, mode_->GetChallengeBank());
        EXPECT_EQ(mode_->gameType, 0) << "the file's game type";
        EXPECT_EQ(mode_->spotType, GMLobby::kSolo);
        EXPECT_EQ(mode_->lastCheckpoint, 3);
        EXPECT_EQ(mode_->GetActors().GetEntityCount(), 3u);
        for (int32_t n = 1; n <= 3; ++n) {
            const EntityCheckPoint* p = mode_->FindCheckpoint(n);
            ASSERT_NE(p, nullptr) << n;
            EXPECT_NEAR(p->world.row[3].x, 100.0f * float(n), 0.01f) << n;
        }
        EXPECT_EQ(mode_->IsLoopChallenge(), c.loop);

        const EntityCheckPoint* finish = mode_->FindCheckpoint(3);
        mode_->StartWith(movie_.player);
        EXPECT_EQ(mode_->GetCurrentCamera(), &mode_->routePreview);
        // Three points beside the road, projected onto it: two legs of 100 over the road
        // network, and a loop's closing leg back to the start.
        const int32_t laps = d.nblp.value != 0 ? d.nblp.value : d.NbIA.value;
        char expected[32];
        std::snprintf(expected, sizeof expected, "%.1f km", c.loop ? 0.4 * laps : 0.2);
        EXPECT_EQ(movie_.Text("/:Distance"), expected);
        const EntityCheckPoint* last = mode_->FindCheckpoint(3);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->kind, c.lastKind);
        EXPECT_EQ(last != finish, c.loop) << "a new entity from the check point template";
        EXPECT_TRUE(mode_->GetActors().Contains(last));
        EXPECT_EQ(mode_->GetActors().GetEntityCount(), 3u) << "the old finish is gone";
        EXPECT_NEAR(last->world.row[3].x, 300.0f, 0.01f);
        EXPECT_TRUE(last->IsVisible());
        if (!c.loop && c.source == 3) {
            // Under the imperial setting the same route reads in miles.
            gLobbyImperial = true;
            mode_->DescribeChallenge();
            EXPECT_EQ(movie_.Text("/:Distance"), "0.1 mi");
            gLobbyImperial = false;
        }
    }
}

// Without a file to read the lobby keeps the description's own parameters and no points.
TEST_F(LobbyChallengeTest, AMissingFileLeavesTheLobbyWithoutCheckpoints)
{
    GameModeDescription& d = scenaric_.currentDescription;
    d.SetName("NOFILE");
    d.kind = 3;
    d.gmth.SetValue(1, false);
    mode_->LoadChallenge();
    EXPECT_EQ(storage_.reads.size(), 1u);
    EXPECT_EQ(mode_->gameType, 1);
    EXPECT_EQ(mode_->lastCheckpoint, 0);
    EXPECT_EQ(mode_->GetActors().GetEntityCount(), 0u);
}

// Released with the mission next the challenge bank stays the current one for it; with any
// other mode next it goes with the lobby's points.
TEST_F(LobbyChallengeTest, TheChallengeBankStaysForTheMissionOnly)
{
    for (const int32_t next : {5, 1}) {
        SCOPED_TRACE(next);
        mode_ = std::make_unique<GMLobby>();
        storage_.files["IGE/CHA_LOOP.IGE"] = WriteChallenge(false);
        GameModeDescription& d = scenaric_.currentDescription;
        d.SetName("CHA_LOOP");
        d.kind = 3;
        mode_->LoadChallenge();
        ScenaricBank* bank = mode_->GetChallengeBank();
        ASSERT_NE(bank, nullptr);
        mode_->requestedMode = next;
        mode_->Release();
        if (next == 5) {
            EXPECT_EQ(scenaric_.keptChallengeBank.get(), bank);
            EXPECT_EQ(scenaric_.checkpointPack, bank);
        } else {
            EXPECT_EQ(mode_->GetActors().GetEntityCount(), 0u) << "the points went before their bank";
            EXPECT_EQ(mode_->GetChallengeBank(), nullptr);
            EXPECT_EQ(scenaric_.checkpointPack, nullptr);
        }
        mode_.reset();
        scenaric_.keptChallengeBank.reset();
        scenaric_.checkpointPack = nullptr;
    }
}

// Without a spawn of its own the car lands by the challenge's car marker of kind 1 (one unit
// above it), 6.75 to the left and 3.5 ahead.
TEST_F(LobbyChallengeTest, TheCarLandsByTheChallengesCarMarker)
{
    EntityCarPlayer marker;
    EntityRecordHeader header{};
    header.typeCode = EntityCodeOf("CARP");
    header.rotation[3] = 1.0f;
    header.position[0] = 100.0f;
    header.position[1] = 2.0f;
    header.position[2] = 200.0f;
    marker.record = reinterpret_cast<const uint8_t*>(&header);
    uint8_t bytes[8] = {};
    bytes[4] = 1;
    marker.data = bytes;
    marker.world.row[3] = {100.0f, 2.0f, 200.0f, 1.0f};
    ASSERT_TRUE(mode_->GetActors().AddEntity(&marker));
    Matrix44 placed;
    bool leave = true;
    GetLobbyTestSeam().teleportCar = [&](const Matrix44& m, bool leaveWorld) {
        placed = m;
        leave = leaveWorld;
    };
    mode_->PlaceLocalCar();
    EXPECT_NEAR(placed.row[3].x, 93.25f, 1e-4f);
    EXPECT_NEAR(placed.row[3].y, 3.0f, 1e-4f);
    EXPECT_NEAR(placed.row[3].z, 203.5f, 1e-4f);
    EXPECT_FALSE(leave);
    mode_->GetActors().RemoveEntity(&marker);
}

} // namespace
