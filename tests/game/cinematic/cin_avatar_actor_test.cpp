// The people a cinematic moves: avatars from the scenario's avatar bank (the player's, the
// non-player characters, sellers and challenge passengers) within their limits, the scenario's
// pedestrian template shown as a gender, the player's avatar seated in a car nobody drives,
// speaking its lines and taking its postures, and every avatar given back at the reset.
#include "database/database_fixture.h"
#include "filesystem/bank.h"
#include "game/avatar/gs_avatar.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/gm_scene.h"
#include "game/gm_world.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/entity/entity_pedestrian.h"
#include "game/scenaric/entity/entity_data.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "krv_instance.h"
#include "player_data/gs_player_data.h"
#include "filesystem/file_settings.h"
#include "support/avatar_writer.h"
#include "support/scenario_bank_writer.h"
#include "support/bnk_writer.h"
#include "support/memory_avatar_bank_files.h"
#include "support/cin_bound_block.h"
#include "support/cinematic_writer.h"
#include "support/memory_bank_files.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"
#include "world/gs_pedestrians.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;
using namespace cinformat;

namespace {

constexpr uint32_t kCastCamera = 3;
constexpr uint64_t kPassengerKey = 0xBAC4191EDD9581DAull;

// An entity whose record holds its type code.
template <typename E>
struct TypedEntity {
    uint8_t recordBytes[52] = {}; // a record header
    E entity;
    explicit TypedEntity(uint32_t type, const char* name = "")
    {
        std::memcpy(recordBytes, &type, 4);
        entity.record = recordBytes;
        entity.name = name;
    }
};

uint32_t CastCode(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// The scenario service with its avatar bank of driver and passenger templates, and the avatar
// service whose default man wears style 99 and the player style 7.
struct AvatarWorld {
    TypedEntity<EntityDriver> driverTemplate{CastCode("AVPL")};
    TypedEntity<EntityAvatar> shopGirlTemplate{CastCode("AVSG")};
    TypedEntity<EntityAvatar> hikerTemplate{CastCode("AVHI")};
    ScenaricAvatarBank avatars;
    GSScenaric scenaric;
    GSAvatar service;
    GSPlayerData player;
    AvatarWorld()
    {
        testsupport::SetArrayElements(avatars.entities, {{1, &driverTemplate.entity}, {2, &shopGirlTemplate.entity}, {3, &hikerTemplate.entity}});
        scenaric.avatarBank = &avatars;
        gpScenaric = &scenaric;
        service.defaultConfiguration.style = 99;
        player.GetAvatarConfiguration().style = 7;
    }
    ~AvatarWorld() { gpScenaric = nullptr; }
    // Slots the bank still has free.
    int32_t FreeSlots()
    {
        std::vector<EntityAvatar*> taken;
        while (EntityAvatar* a = avatars.AcquireAvatar(ScenaricAvatarBank::kAnyKey, EntityAvatar::kKindAny))
            taken.push_back(a);
        for (EntityAvatar* a : taken)
            avatars.ReleaseAvatar(a);
        return int32_t(taken.size());
    }
};

// A world mode whose player's car the test hands over.
struct CastWorldMode : GameModeWorld {
    using GameModeWorld::playerCar;
};

// The mini database's characters ("Hostess_Ann", "Seller_Bob", "Seller_Eve"), of which the
// avatar service has loaded Seller_Bob's configuration (style 5).
struct CastCharacters {
    testsupport::MemoryAvatarBankFiles files;
    FakeDatabaseHost host;
    GSDatabase db;
    bool loaded = false;
    explicit CastCharacters(GSAvatar& service)
    {
        setenv("RUVANE_DATA_BANK_KEY", kTestDataBankKeyHex, 1);
        const MiniDatabase mini = BuildMiniDatabase(kTestDataBankKey, true);
        host.PutMini(mini);
        db.SetHost(&host);
        loaded = db.LoadDatabases("us", false);
        files.memory.files[GetFileServiceSettings().ResourceRoot() + "Avatar/CONFIG/PNJ.bnk"] =
            testsupport::WriteAvatarBank(
                {{"seller_bob.avt", 0, testsupport::WriteAvt({testsupport::AvtU16("_StyleID", 5)})}});
        gpAvatarBankFiles = &files;
        // Loading the banks fills the defaults again: the world's marked default man stays.
        const AvatarConfiguration marked = service.defaultConfiguration;
        service.LoadConfigurationBanks();
        service.defaultConfiguration = marked;
        gpAvatarBankFiles = nullptr;
    }
    ~CastCharacters() { unsetenv("RUVANE_DATA_BANK_KEY"); }
};

struct CastActor {
    std::string name;
    uint64_t key = 0;
    int32_t eventRef = -1; // a scene REFS entry the actor's event track fires
};

struct CastTimeline {
    CinSceneSpec scene;
    CinBlockSpec block;
};

// One ten-second shot over one scene of the actors; the block's event keys fire the given
// texts for the whole shot, and the scene's REFS hold the actors' event texts.
CastTimeline MakeCastTimeline(const std::vector<CastActor>& actors, const std::vector<std::string>& sceneEvents = {},
                              const std::vector<std::string>& blockEvents = {})
{
    CastTimeline t;
    for (const CastActor& a : actors) {
        CinMediaSpec media;
        media.name = a.name;
        media.key = a.key;
        media.tracks.push_back(CinTrack(kTrackPosition, 1, {0.0f}, {CinVec3Key(1, 0, 2)}));
        if (a.eventRef >= 0)
            media.tracks.push_back(CinTrack(kTrackEvent, 0, {0.0f}, {CinEventKey(a.eventRef, 10.0f)}));
        t.scene.media.push_back(media);
    }
    for (const std::string& text : sceneEvents)
        t.scene.refs.push_back({kRefEvent, false, 0, true, text});
    t.block.duration = 10.0f;
    t.block.scenes = {{1, 0}};
    CinShotSpec shot;
    shot.length = 10.0f;
    shot.camera = kCastCamera;
    shot.end = 10.0f;
    t.block.shotTracks.push_back(CinTrack(0, 1, {0.0f}, {CinShotKey(shot)}));
    t.block.refs = {{0, false, 0, true, "scene01"}};
    for (const std::string& text : blockEvents) {
        t.block.eventTracks.push_back(
            CinTrack(kTrackEvent, 0, {0.0f}, {CinEventKey(int32_t(t.block.refs.size()), 10.0f)}));
        t.block.refs.push_back({kRefEvent, false, 0, true, text});
    }
    t.block.sceneSpecs = {&t.scene};
    return t;
}

struct CastBound : testsupport::CinBoundBlock {
    EntityCinematic owner;
    std::unique_ptr<CinResCollection> collection = std::make_unique<CinResCollection>();

    bool Bind(const CastTimeline& t, bool placed = false)
    {
        if (!Prepare(WriteCinematic(t.block), WriteCinScene(t.scene)))
            return false;
        collection->SetOwner(&owner);
        if (placed) {
            const float root[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            collection->SetRootTransform(root);
        }
        return BindTo(*collection);
    }
    // The avatar bound to an actor of that name, null when none is.
    EntityAvatar* Avatar(const char* name) const
    {
        for (int32_t i = 0; i < collection->GetActorCount(); ++i)
            if (std::strcmp(collection->GetActor(i).name, name) == 0)
                return dynamic_cast<EntityAvatar*>(collection->GetActor(i).entity);
        return nullptr;
    }
};

std::vector<CastActor> NumberedCast(const char* stem, int32_t count, uint64_t firstKey = 0)
{
    std::vector<CastActor> cast;
    for (int32_t i = 1; i <= count; ++i)
        cast.push_back({stem + std::to_string(i), firstKey ? firstKey + uint64_t(i) : 0});
    return cast;
}

} // namespace

TEST(CinAvatarActors, NonPlayerCharactersAreNewAvatarsUpToEight)
{
    AvatarWorld world;
    MngLifeSet lifeSets;
    // Nine character templates in the cinematic's bank, each its own key.
    CastCharacters characters(world.service);
    ASSERT_TRUE(characters.loaded);
    // The record's configuration name dresses the avatar, not the entity's own name.
    std::vector<std::unique_ptr<TypedEntity<EntityPnj>>> templates;
    ScenaricBank own;
    for (int32_t i = 1; i <= 9; ++i) {
        templates.push_back(std::make_unique<TypedEntity<EntityPnj>>(Entity::kTypeNpcTemplate,
                                                                     i == 3 ? "Seller_Bob" : "Character"));
        templates.back()->entity.configurationName = i == 2 ? "Seller_Bob" : "Nobody";
        testsupport::AddArrayElement(own.entities, 100 + uint64_t(i), &templates.back()->entity);
    }
    CastBound bound;
    bound.owner.scenarioBank = &own;
    ASSERT_TRUE(bound.Bind(MakeCastTimeline(NumberedCast("Npc", 9, 100)), true));
    EXPECT_EQ(bound.collection->GetActorCount(), 8);
    EXPECT_EQ(bound.collection->GetAvatarCount(), 8);
    EXPECT_EQ(bound.Avatar("Npc9"), nullptr);
    // The ninth took no slot of the bank; the others are dressed (an unknown name: the default
    // man) and remembered by the placed cinematic under their keys.
    EXPECT_EQ(world.FreeSlots(), 1);
    EntityAvatar* first = bound.Avatar("Npc1");
    ASSERT_NE(first, nullptr);
    EXPECT_NE(static_cast<Entity*>(first), &templates[0]->entity);
    EXPECT_EQ(first->configuration.style, 99);
    ASSERT_NE(bound.Avatar("Npc2"), nullptr);
    EXPECT_EQ(bound.Avatar("Npc2")->configuration.style, 5); // the character's own
    ASSERT_NE(bound.Avatar("Npc3"), nullptr);
    EXPECT_EQ(bound.Avatar("Npc3")->configuration.style, 99);
    EXPECT_EQ(bound.collection->GetActor(0).avatarRefCount, 1);
    EXPECT_EQ(lifeSets.FindCinematicByKey(101), &bound.owner);

    // The reset gives every avatar back.
    bound.collection->Reset();
    EXPECT_EQ(world.FreeSlots(), ScenaricAvatarBank::kSlots);
}

TEST(CinAvatarActors, SellersAndPassengersStopAtTheirLimits)
{
    struct Case {
        const char* what;
        std::vector<CastActor> cast;
        bool placed;
        int32_t bound;
    };
    std::vector<CastActor> crowd = NumberedCast("AvatarM_Guest", 7);
    crowd.push_back({"ShopGirl"});
    const Case cases[] = {
        {"seven sellers outside placed mode", NumberedCast("Seller", 8), false, 7},
        {"no seller limit in placed mode", NumberedCast("Seller", 8), true, 8},
        {"a name with characters before Seller", {{"TheSeller"}}, false, 1},
        {"only the prefix in placed mode", {{"TheSeller"}}, true, 0},
        {"no passenger after seven avatars", crowd, false, 7},
    };
    for (const Case& c : cases) {
        AvatarWorld world;
        CastBound bound;
        ASSERT_TRUE(bound.Bind(MakeCastTimeline(c.cast), c.placed)) << c.what;
        EXPECT_EQ(bound.collection->GetActorCount(), c.bound) << c.what;
        EXPECT_EQ(world.FreeSlots(), ScenaricAvatarBank::kSlots - c.bound) << c.what;
        bound.collection->Reset();
        EXPECT_EQ(world.FreeSlots(), ScenaricAvatarBank::kSlots) << c.what;
    }
    // A placed cinematic's sellers come undressed; the others wear the first seller's of the
    // database, else the default man. Keyless sellers enter no key in the scene's registry.
    MngLifeSet lifeSets;
    for (bool placed : {false, true})
        for (bool withDatabase : {false, true}) {
            AvatarWorld world;
            std::unique_ptr<CastCharacters> characters;
            if (withDatabase)
                characters = std::make_unique<CastCharacters>(world.service);
            CastBound bound;
            ASSERT_TRUE(bound.Bind(MakeCastTimeline({{"Seller"}}), placed));
            EntityAvatar* seller = bound.Avatar("Seller");
            ASSERT_NE(seller, nullptr);
            EXPECT_EQ(seller->clotheSet, placed ? EntityAvatar::kNoClotheSet : 0);
            EXPECT_EQ(seller->configuration.style, placed ? 0 : withDatabase ? 5 : 99);
            EXPECT_EQ(bound.collection->GetSellerCount(), 1);
            EXPECT_EQ(lifeSets.GetKeyCount(), 0u);
        }
}

TEST(CinAvatarActors, ChallengePassengersWearTheChallengesConfigurations)
{
    AvatarWorld world;
    AvatarConfiguration girl, second;
    girl.style = 42;
    second.style = 43;
    gCinematicVoiceChallenge = {true, true, CastCode("CVOY"), 0, &girl, &second};
    CastBound bound;
    ASSERT_TRUE(bound.Bind(MakeCastTimeline({{"ShopGirl"}, {"hitchhiker"}, {"Convoy02"}})));
    gCinematicVoiceChallenge = {};
    EntityAvatar* shopGirl = bound.Avatar("ShopGirl");
    EntityAvatar* hiker = bound.Avatar("hitchhiker");
    ASSERT_NE(shopGirl, nullptr);
    ASSERT_NE(hiker, nullptr);
    EXPECT_EQ(shopGirl->kind, EntityAvatar::kKindShopGirl);
    EXPECT_EQ(hiker->kind, EntityAvatar::kKindHitchHiker);
    EXPECT_EQ(shopGirl->configuration.style, 42);
    EXPECT_EQ(world.avatars.AcquireAvatar(kPassengerKey, EntityAvatar::kKindShopGirl), shopGirl);
    world.avatars.ReleaseAvatar(shopGirl);
    // The bank has no convoy template: the convoy passenger binds nothing.
    EXPECT_EQ(bound.collection->GetActorCount(), 2);
    EXPECT_EQ(bound.collection->GetAvatarCount(), 2);
}

TEST(CinAvatarActors, PedestriansAreTheScenarioTemplateShownAsTheirGender)
{
    ShaderTableFixture shaders;
    MemoryBankFiles files;
    const std::vector<uint8_t> scene = WriteNative3DD({}).bytes;
    std::vector<BnkEntrySpec> entries;
    for (int32_t i = 0; i < 3; ++i)
        entries.push_back({"m" + std::to_string(i) + ".3dd", 1, 0, scene});
    for (int32_t i = 0; i < 2; ++i)
        entries.push_back({"f" + std::to_string(i) + ".3dd", 1, 4, scene});
    files.files["EURO/BNK/CHARACTERS/PEDESTRIANS.bnk"] = WriteBnk(entries);
    GSPedestrians pedestrians;
    pedestrians.LoadBank(&files, nullptr, false);
    AvatarCommonBnk& models = pedestrians.GetBank();
    ASSERT_EQ(models.GetSceneCount(0), 3u);
    // The men's first usable model is the third; no woman's model is usable.
    models.SetModelValue(0, 2, 1);
    models.SetModelValue(1, 5, 1); // past the women's models

    TypedEntity<EntityPedestrian> pedestrian(Entity::kTypePedestrian, "Walker");
    ScenaricBank worldBank;
    testsupport::SetArrayElements(worldBank.entities, {{9, &pedestrian.entity}});
    GSScenaric scenaric;
    scenaric.worldBank = &worldBank;
    gpScenaric = &scenaric;
    struct Case {
        const char* name;
        int32_t gender, model;
    } cases[] = {{"Pietonne_1", 1, 0}, {"Pieton_2", 0, 2}, {"Enfant", 0, 2}};
    for (const Case& c : cases) {
        pedestrian.entity.gender = 1 - c.gender;
        pedestrian.entity.model = 7;
        CastBound bound;
        ASSERT_TRUE(bound.Bind(MakeCastTimeline({{c.name}})));
        ASSERT_EQ(bound.collection->GetActorCount(), 1) << c.name;
        EXPECT_EQ(bound.collection->GetActor(0).entity, &pedestrian.entity) << c.name;
        EXPECT_EQ(pedestrian.entity.gender, c.gender) << c.name;
        EXPECT_EQ(pedestrian.entity.model, c.model) << c.name;
    }
    // Without a template the name binds nothing.
    testsupport::SetArrayElements(worldBank.entities, {});
    CastBound none;
    ASSERT_TRUE(none.Bind(MakeCastTimeline({{"Pieton"}})));
    EXPECT_EQ(none.collection->GetActorCount(), 0);
    gpScenaric = nullptr;
    pedestrians.Release();
}

TEST(CinAvatarActors, ThePlayersAvatarDrivesSpeaksTakesPosturesAndGoesBack)
{
    AvatarWorld world;
    EngineInstance engine{nullptr, 0};
    // Seating the player's avatar in the car needs the car-state service and the database.
    GSCarState carStates;
    GSDatabase database;
    CastWorldMode mode;
    CarState car;
    mode.playerCar = &car;
    const CastTimeline cast = MakeCastTimeline({{"Avatar", 0x77, 0}, {"PLAYER_CAR"}}, {"plvo:V_M_Avatar_Hi_001:1"},
                                               {"avm3"});
    auto bound = std::make_unique<CastBound>();
    ASSERT_TRUE(bound->Bind(cast));
    EntityAvatar* avatar = bound->Avatar("Avatar");
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar, bound->collection->GetPlayerAvatar());
    EXPECT_EQ(avatar->kind, EntityAvatar::kKindPlayerDriver);
    EXPECT_EQ(avatar->configuration.style, 7);
    EXPECT_EQ(avatar->clotheSet, 0);
    // The car nobody drove is driven by the player's avatar now.
    EXPECT_EQ(car.driver, avatar->AsDriver());
    EXPECT_TRUE(avatar->AsDriver()->IsDriving());

    bound->collection->Evaluate(1.0f, 0.0f);
    EXPECT_EQ(avatar->avatarMode, 3u);
    // The avatar speaks its line: the voice sounds from it.
    ASSERT_EQ(bound->collection->GetVoiceCount(), 1);
    EXPECT_EQ(avatar->voiceEmitter, &bound->collection->GetVoice(0));
    EXPECT_EQ(bound->collection->GetVoice(0).GetOwner(), avatar);
    EXPECT_EQ(bound->collection->GetConsumedCount(), 2u); // "plvo" and "avm3"

    // Someone else holds the driver too: the reset gives back only the cinematic's reference,
    // and the avatar no longer speaks the cinematic's line.
    world.avatars.AddReference(avatar);
    bound->collection->Reset();
    EXPECT_EQ(world.avatars.GetReferenceCount(avatar), 1u);
    EXPECT_EQ(avatar->voiceEmitter, nullptr);
    EXPECT_EQ(bound->collection->GetPlayerAvatar(), nullptr);

    // A car that has its driver keeps it; a collection that goes gives its avatars back.
    EntityDriver other;
    car.driver = &other;
    bound = std::make_unique<CastBound>();
    ASSERT_TRUE(bound->Bind(cast));
    EXPECT_EQ(car.driver, &other);
    EXPECT_EQ(world.avatars.GetReferenceCount(avatar), 2u);
    bound.reset();
    EXPECT_EQ(world.avatars.GetReferenceCount(avatar), 1u);
    world.avatars.ReleaseAvatar(avatar);
    car.driver = nullptr;
}

TEST(CinAvatarActors, TheFirstPostureResetsTheAvatarAndBankActorsAreShownAgain)
{
    AvatarWorld world;
    // The cinematic's bank: the player-avatar template, a hidden prop, and an avatar the bank
    // of avatars holds twice.
    TypedEntity<EntityDriver> playerTemplate(Entity::kTypePlayerAvatar, "AvatarTemplate");
    playerTemplate.entity.driving = true;
    TypedEntity<Entity> prop(Entity::kTypeActor, "Crate");
    prop.entity.SetVisible(false);
    prop.entity.hiddenByCinematic = true;
    EntityAvatar* held = world.avatars.AcquireAvatar(50, EntityAvatar::kKindAny);
    world.avatars.AddReference(held);
    uint8_t heldRecord[52] = {};
    const uint32_t avat = CastCode("AVAT");
    std::memcpy(heldRecord, &avat, 4);
    held->record = heldRecord;
    held->SetVisible(false);
    ScenaricBank own;
    testsupport::SetArrayElements(own.entities, {{10, &playerTemplate.entity}, {11, &prop.entity}, {12, held}});
    CastBound bound;
    bound.owner.scenarioBank = &own;
    ASSERT_TRUE(bound.Bind(MakeCastTimeline({{"Me", 10}, {"Crate", 11}, {"Held", 12}}, {}, {"avm1"})));
    ASSERT_EQ(bound.collection->GetActorCount(), 3);
    EXPECT_EQ(bound.collection->GetPlayerAvatar(), &playerTemplate.entity);
    // Reset for the cinematic: not driving, held by it, no IK.
    EXPECT_FALSE(playerTemplate.entity.IsDriving());
    EXPECT_TRUE(playerTemplate.entity.held);
    EXPECT_FALSE(playerTemplate.entity.ikActive);
    EXPECT_TRUE(prop.entity.IsVisible());
    EXPECT_FALSE(prop.entity.hiddenByCinematic);
    EXPECT_FLOAT_EQ(prop.entity.renderParameter, 100.0f);
    EXPECT_TRUE(held->IsVisible());
    EXPECT_EQ(bound.collection->GetActor(2).avatarRefCount, 2);

    playerTemplate.entity.SetDriving(true);
    bound.collection->Evaluate(1.0f, 0.0f);
    EXPECT_EQ(playerTemplate.entity.avatarMode, 1u);
    EXPECT_FALSE(playerTemplate.entity.IsDriving());
    EXPECT_TRUE(playerTemplate.entity.held);
    // The bank's own avatars stay with the bank.
    bound.collection->Reset();
    EXPECT_EQ(world.avatars.GetReferenceCount(held), 2u);
}

TEST(CinAvatarActors, AnAvatarTakesPlvoByForgettingItsLine)
{
    CinematicVoiceEmitter line;
    EntityAvatar avatar;
    avatar.voiceEmitter = &line;
    CinematicMessage message;
    message.text = "plvo:V_M_Test_001:1";
    EXPECT_TRUE(avatar.OnCinematicMessage(message));
    EXPECT_EQ(avatar.voiceEmitter, nullptr);
    message.text = "zzzz";
    EXPECT_FALSE(avatar.OnCinematicMessage(message));
    // Speaking without a line is taken all the same.
    EXPECT_TRUE(avatar.SetVoiceEmitter(nullptr));
}

TEST(CinAvatarActors, TheStopLetsThePlayersAvatarGoByWhoElseHoldsIt)
{
    // Held by someone else too, the driver stays driven by cinematics and keeps its posture;
    // held by the cinematic alone, its posture goes and the bank takes it back.
    for (const bool heldElsewhere : {true, false}) {
        AvatarWorld world;
        const int32_t freeSlots = world.FreeSlots();
        GameModeScene scene;
        MngCinematics manager;
        manager.Init(nullptr);
        const CastTimeline cast = MakeCastTimeline({{"Avatar", 0x77, 0}}, {}, {"avm3"});
        testsupport::CinBoundBlock data;
        ASSERT_TRUE(data.Prepare(WriteCinematic(cast.block), WriteCinScene(cast.scene)));
        ScenaricBank own;
        own.state = ScenaricBank::kReady;
        EntityCinematic cinematic;
        cinematic.name = "C_CAST";
        cinematic.scenarioBank = &own;
        cinematic.SetBlock(data.block.data(), data.block.size(), &data.bank);
        ASSERT_TRUE(cinematic.Play()) << heldElsewhere;
        cinematic.Update(nullptr, 0.5f, 0.0);
        EntityAvatar* avatar = nullptr;
        const CinResCollection& collection = cinematic.GetCollection();
        for (int32_t i = 0; i < collection.GetActorCount(); ++i)
            if (std::strcmp(collection.GetActor(i).name, "Avatar") == 0)
                avatar = dynamic_cast<EntityAvatar*>(collection.GetActor(i).entity);
        ASSERT_NE(avatar, nullptr) << heldElsewhere;
        EXPECT_EQ(avatar->avatarMode, 3u);
        EXPECT_TRUE(avatar->HasBegunCinematic());
        if (heldElsewhere)
            world.avatars.AddReference(avatar);
        cinematic.Stop(true);
        ASSERT_TRUE(cinematic.IsFinished());
        if (heldElsewhere) {
            EXPECT_EQ(world.avatars.GetReferenceCount(avatar), 1u);
            EXPECT_TRUE(avatar->HasBegunCinematic());
            EXPECT_EQ(avatar->avatarMode, 3u);
            EXPECT_TRUE(avatar->AsDriver()->IsDriving());
            world.avatars.ReleaseAvatar(avatar);
        }
        EXPECT_EQ(world.FreeSlots(), freeSlots) << heldElsewhere;
    }
}
