/*
 * Builds and runs the spots of the world map: world spots, instant challenges and bookmarks become
 * one array of items that is filtered, drawn as markers and described on a Flash panel. Init
 * builds the array through BuildItems and CollectItems; then Update moves the cursor, settles the
 * current item, loads its information and picture and fills the marker list, which Draw hands to
 * the render scene. The current item, the visible list and the four neighbours are raw pointers
 * into that array, so code that sorts, erases or rebuilds it has to find or clear them again.
 * Bookmark pictures are decoded on a worker and handed over under a mutex, while Flash variables,
 * hooks and textures stay with the main thread. Release stops pending loads before it frees what
 * they use.
 */
#include "game/scenaric/mng_spots.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "core/text_format.h"
#include "database/avatar_rows.h"
#include "database/house_row.h"
#include "database/gs_database.h"
#include "filesystem/gs_file.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_player.h"
#include "flash/flash_popup.h"
#include "flash/mng_flash_localize.h"
#include "game/mng_logo_display.h"
#include "game/mng_trac_road.h"
#include "game/mechanism/game_mechanism.h"
#include "game/scenaric/entity/entity_challenges.h"
#include "game/scenaric/entity/entity_extra_challenge.h"
#include "player_data/challenge_states.h"
#include "ai/ai_road_lookup.h"
#include "game/overlay_draw_list.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_tutorial.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "platform/thread.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "player_data/saved_road_discovery.h"
#include "render/file_collection_2d.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/streaming_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr const char* kSpotsPictureHook = "picture";
// The render scene "SpotMap2D", where the markers draw.
constexpr uint32_t kSpotsMarkerScene = 72;
constexpr const char* kSpotsBookmarkContext = "bookmark";
// "Any vehicle" of string table 0.
constexpr uint64_t kTextAnyVehicle = 59765810;
// Stands for "not in this direction" in the neighbour scores and for "no candidate yet" in the
// nearest-item search, so a plain less-than comparison handles both cases.
constexpr float kSpotsInfinity = std::numeric_limits<float>::infinity();

// A lock of the panel with the database text that explains it.
void SpotsLock(FlashPlayer* movie, uint64_t text)
{
    movie->SetVariableInt("/:IsSpotLocked", 1);
    if (gpMngFlashLocalize)
        gpMngFlashLocalize->SetVariableFromDB(movie, "/:SpotLockedtext", text, nullptr);
}

const ScenaricTutorial* SpotsTutorial()
{
    return gpScenaric ? &gpScenaric->tutorial : nullptr;
}

bool SpotsTutorialRuns()
{
    const ScenaricTutorial* t = SpotsTutorial();
    return t && t->IsRunning();
}

void SpotsPictureHook(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState*, const char*)
{
    // The hook gets the manager back through its user pointer, so it must be unregistered before
    // the manager or its picture goes away; RefreshPanel and Release both do that.
    auto* self = static_cast<MngSpots*>(user);
    if (!self || !self->picture || !self->movie)
        return;
    // Nothing in the frame in which a new picture was chosen.
    if (self->pictureFresh) {
        self->pictureFresh = false;
        return;
    }
    // The sprite that holds the picture sits at another path in the club and lobby movies. Without
    // an engine instance the mode is -1, which takes the path of the ordinary map.
    const int32_t mode = gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
    const char* sprite = mode == GM_CLUB    ? "ss_menus/datas/cart_datas/picture"
                         : mode == GM_LOBBY ? "spotname/picture"
                                            : "/datas/cart/picture";
    DrawPictureOverSprite(context, self->movie, sprite, self->picture);
}

// The vehicle groups of the filter texts: database text of string table 1 and icon.
struct SpotsGroupName {
    uint64_t text;
    const char* icon;
};
// The index is the group number SpotsLowestGroup returns, so the order must follow the group bits:
// entry 0 belongs to bit 12 of the challenge selection and to bit 10 of the menu 3 selection,
// entry 8 to bits 20 and 18.
constexpr SpotsGroupName kSpotsGroups[9] = {
    {73900264, "groupA"}, {74900264, "groupB"}, {75900264, "groupC"}, {76900264, "groupD"},  {77900264, "groupE"},
    {78900264, "groupF"}, {79900264, "groupG"}, {76800264, "groupMA"}, {77800264, "groupMB"},
};

struct SpotsCheckBox {
    const char* variable;
    int32_t selection; // 0 challenges, 1 services, 2 menu 3
    uint32_t mask;
};
// Ties a check box of the movie to one bit of one selection word. Service bit 0x40 has no box, and
// neither have the nine vehicle group bits, which StepFilterGroup changes instead, so
// ApplyFilterBoxes leaves those bits as they were.
constexpr SpotsCheckBox kSpotsCheckBoxes[] = {
    {"f_time", 0, 0x1},        {"f_speed", 0, 0x2},        {"f_driving", 0, 0x4},      {"f_race", 0, 0x8},
    {"f_extra", 0, 0x10},      {"f_challDone", 0, 0x20},   {"f_challUndone", 0, 0x40}, {"f_challCars", 0, 0x80},
    {"f_challBikes", 0, 0x100}, {"f_challSolo", 0, 0x200}, {"f_challMulti", 0, 0x400}, {"f_home", 1, 0x1},
    {"f_forsale", 1, 0x2},     {"f_estates", 1, 0x4},      {"f_carDealer", 1, 0x8},    {"f_bikeDealer", 1, 0x10},
    {"f_carPaint", 1, 0x20},   {"f_tuning", 1, 0x80},      {"f_goodies", 1, 0x100},    {"f_driveIn", 1, 0x200},
    {"f_club", 1, 0x400},      {"f_carRental", 1, 0x800},  {"f_rookie", 2, 0x1},       {"f_novice", 2, 0x2},
    {"f_pro", 2, 0x4},         {"f_expert", 2, 0x8},       {"f_master", 2, 0x10},      {"f_playCars", 2, 0x20},
    {"f_playBikes", 2, 0x40},  {"f_friends", 2, 0x80},     {"f_clubMbrs", 2, 0x200},   {"f_others", 2, 0x100},
};

// Returns a reference so that ApplyFilterBoxes can write through it. A selection number other than
// 0 or 1 lands on the menu 3 word.
uint32_t& SpotsSelectionWord(int32_t selection)
{
    return selection == 0 ? gSpotFilter.challengeSelection
           : selection == 1 ? gSpotFilter.serviceSelection
                            : gSpotFilter.menu3Selection;
}

// While the free cursor flag is set, the menu the player came from is kept in savedMenu, and
// callers that care about the menu itself need that one. Code that must tell the free cursor apart
// reads gSpotFilter.menu directly.
uint8_t SpotsEffectiveMenu()
{
    return (gSpotFilter.menu & SpotFilter::kFreeCursor) ? gSpotFilter.savedMenu : gSpotFilter.menu;
}

// The lowest set group of nine at a bit offset (-1: none).
int32_t SpotsLowestGroup(uint32_t selection, int32_t offset)
{
    // With selection 0x5000 and offset 12, bits 12 and 14 are set and the result is 0, the lower
    // of the two groups.
    for (int32_t g = 0; g < 9; ++g)
        if (selection & (1u << (offset + g)))
            return g;
    return -1;
}

// "/:WhatSpot" and "/:WhatSpotType" of a challenge type and play type, through the game's
// type tables: index 0 when the play type is none, no name for no index, "solo" for no play
// type.
void SpotsWriteTypeNames(FlashPlayer* movie, int32_t type, int32_t playType, char (&copy)[32])
{
    const SpotTypeTestSeam& hooks = GetSpotTypeTestSeam();
    // Has to come before the name lookup: without a play type the name of index 0 is written,
    // whatever type the caller passed.
    if (playType == -1)
        type = 0;
    const char* typeName = type >= 0 && hooks.challengeTypeName ? hooks.challengeTypeName(type) : nullptr;
    // The name also stays in the caller's buffer. RefreshPanel hides a challenge's name behind
    // "noSpot", and the buffer is what brings it back once the information is there.
    std::snprintf(copy, sizeof copy, "%s", typeName ? typeName : "");
    movie->SetVariableString("/:WhatSpot", copy);
    const char* playName = playType >= 0 && hooks.playTypeName ? hooks.playTypeName(playType) : nullptr;
    movie->SetVariableString("/:WhatSpotType", playType == -1 ? "solo" : playName ? playName : "");
}

// The group restriction's text, which names its group.
constexpr uint64_t kSpotsGroupRestrictionText = 62145810;

const char* SpotsDatabaseText(int32_t table, uint64_t hash)
{
    // A missing database, an unloaded one and an unknown hash end alike in an empty string, so
    // callers can pass the result on without a null check.
    const char* text = gpDatabase && gpDatabase->IsLoaded() ? gpDatabase->GetString(table, hash) : nullptr;
    return text ? text : "";
}

} // namespace

const char* MngSpots::MenuLabelVariable(uint32_t serviceBits)
{
    struct Label {
        uint32_t bits;
        const char* variable;
    };
    static constexpr Label kLabels[] = {
        {1 | 2, "/:m_Home"},     {4, "/:m_Estates"},       {8, "/:m_CarDealer"}, {16, "/:m_BikeDealer"},
        {32, "/:m_CarPaint"},    {64, "/:m_CarWash"},      {128, "/:m_AfterMarket"}, {256, "/:m_Goodies"},
        {512, "/:m_DriveIn"},    {1024, "/:m_Club"},       {2048, "/:m_CarRental"},
    };
    // The first matching row wins, so the table order decides when several bits are set: 132 (4
    // and 128) gives "/:m_Estates". Bits 1 and 2 share the home label, and no known bit gives
    // null.
    for (const Label& label : kLabels)
        if (serviceBits & label.bits)
            return label.variable;
    return nullptr;
}

// ---- the map screen's defaults

int32_t SpotMapHost::HouseCarNames(uint64_t key, const char* names[10]) const
{
    if (!gpGarage)
        return 0;
    // The caller's array has ten entries, so further cars are left out. The names are borrowed
    // from the vehicle entries and not copied, so they should be used at once, as
    // UpdateGarageLines does.
    const int32_t n = std::min(gpGarage->CountCarsInHouse(key), 10);
    // Each parked car by the name of its database vehicle (none known: an empty name).
    for (int32_t i = 0; i < n; ++i) {
        const VehicleEntry* vehicle = gpGarage->GetCarInHouse(i, key, false).vehicleEntry;
        names[i] = vehicle ? vehicle->displayName.c_str() : "";
    }
    return n;
}

int32_t SpotMapHost::PlayerLevel() const
{
    return SpotPlayerLevel();
}

int32_t SpotMapHost::RequestedMode() const
{
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

// Two conditions must hold: the segment has been discovered in the current save and the road
// itself is accessible. CollectItems uses the answer to leave spots out, GetItemColour to dim
// those that stay.
bool SpotMapHost::RoadOpen(uint16_t road, uint8_t segment) const
{
    return !SavedRoadDiscovery::IsSegmentUndiscovered(SavedRoadDiscovery::Current(), road, segment) &&
           SavedRoadDiscovery::IsRoadAccessible(road);
}

MngTracRoad* SpotMapHost::RouteTracer() const
{
    return gpMngTracRoad;
}

int32_t SpotMapHost::UnitSetting() const
{
    // The value 1 selects miles on the panel of an instant challenge; without player data the
    // result is 0, which means kilometres there.
    return gpPlayerData ? gpPlayerData->GetCommonData().imperialUnits : 0;
}

namespace {

void MechanismSpotType(const uint8_t* spot, int32_t* type, int32_t* playType)
{
    const SpotTypeIndices indices = GetSpotTypeIndices(spot);
    *type = indices.type;
    *playType = indices.gameType;
}

void MechanismInstantChallengeType(const Entity* challenge, int32_t* type, int32_t* playType)
{
    const SpotTypeIndices indices = GetExtraChallengeTypeIndex(dynamic_cast<const EntityExtraChallenge*>(challenge));
    *type = indices.type;
    *playType = indices.gameType;
}

const char* MechanismChallengeTypeName(int32_t index)
{
    // Indices outside 0 to 20 give null instead of reaching the table, and SpotsWriteTypeNames
    // turns null into an empty name.
    return index >= 0 && index < 21 ? GetChallengeTypeName(index) : nullptr;
}

const char* MechanismPlayTypeName(int32_t index)
{
    return index >= 0 && index < 4 ? GetGameTypeName(index) : nullptr;
}

} // namespace

SpotTypeTestSeam MechanismSpotTypeHooks()
{
    return SpotTypeTestSeam{&MechanismSpotType, &MechanismInstantChallengeType, &MechanismChallengeTypeName,
                         &MechanismPlayTypeName};
}

SpotTypeTestSeam& GetSpotTypeTestSeam()
{
    // Created at the first call with the game's own lookups and returned by reference, so a test
    // that replaces a hook changes it for the calls that follow.
    static SpotTypeTestSeam hooks = MechanismSpotTypeHooks();
    return hooks;
}

// ---- the spot screens bank

SpotScreensBank::SpotScreensBank() = default;

SpotScreensBank::~SpotScreensBank()
{
    Unload();
}

bool SpotScreensBank::Load()
{
    // Whatever was loaded before goes first, so a second Load does not leave the old material and
    // bitmap files in the collection.
    Unload();
    const std::string root = gpConfig ? gpConfig->resPath : "";
    const std::string path = root + "FrontEnd/AllRes/SpotsScr.bnk";
    // Must be set before Bank::Load, because loadContent does nothing unless the bank is in the
    // loading state. The return value then depends on whether loadContent reached kStateLoaded.
    state = kStateLoading;
    BankFileSource* source = files ? files : gpFile;
    if (!source || !Bank::Load(source, path.c_str())) {
        state = kStateEmpty;
        return false;
    }
    return state == kStateLoaded;
}

// Turns the bank's entries into a material file and an optional bitmap file, both joined to one
// collection. The material entry is required: without it the bank falls back to the empty state,
// and the texture lookups then return null.
void SpotScreensBank::loadContent()
{
    if (state != kStateLoading)
        return;
    uint32_t size = 0;
    uint8_t* materialEntry = FindFirst(1, 2, &size);
    if (!materialEntry) {
        state = kStateEmpty;
        return;
    }
    material = std::make_unique<Render2DM>();
    collection = std::make_unique<FileCollection2D>();
    uint32_t bitmapSize = 0;
    // The bitmap is optional. When it is absent or fails to load, boundBitmaps stays 0, the
    // materials are still used and the picture record further down is not set.
    if (uint8_t* first = FindFirst(1, 3, &bitmapSize)) {
        bitmap = std::make_unique<Render2DB>();
        if (bitmap->Load(first, bitmapSize)) {
            boundBitmaps = 1;
            collection->AddBitmapFile(bitmap.get());
        } else {
            bitmap.reset();
        }
    }
    if (!material->Load(materialEntry, size)) {
        material.reset();
        state = kStateEmpty;
        return;
    }
    collection->AddMaterialFile(material.get());
    if (boundBitmaps && material->GetMaterialCount() > 0)
        SetPictureMaterialRecord(material->GetMaterial(0), 0);
    state = kStateLoaded;
}

Material* SpotScreensBank::FindTexture(const char* name) const
{
    return state == kStateLoaded && material ? material->FindMaterialByName(name) : nullptr;
}

Material* SpotScreensBank::FindTextureByKey(uint64_t hashcode) const
{
    if (state != kStateLoaded || !material)
        return nullptr;
    // A linear search over the material keys; the first match is returned, and null when the key
    // is unknown or the bank is not loaded.
    for (uint32_t i = 0; i < material->GetMaterialCount(); ++i)
        if (material->GetMaterialHashcode(i) == hashcode)
            return material->GetMaterial(i);
    return nullptr;
}

void SpotScreensBank::Unload()
{
    // Files are taken out of the collection before they are unloaded, so the collection does not
    // keep pointers to freed data. The block is limited to the loaded state; the resets after it
    // run in every state and leave the bank empty, so a repeated call has nothing left to detach.
    if (state == kStateLoaded) {
        if (collection && material)
            collection->RemoveMaterialFile(material.get());
        if (collection && bitmap && boundBitmaps)
            collection->RemoveBitmapFile(bitmap.get());
        if (material)
            material->Unload();
        if (bitmap)
            bitmap->Unload();
    }
    material.reset();
    bitmap.reset();
    collection.reset();
    boundBitmaps = 0;
    Bank::Unload();
    state = kStateEmpty;
}

// ---- the manager

MngSpots::MngSpots(SpotMapHost* mapHost) : host(mapHost)
{
    gpMngSpots = this;
}

MngSpots::~MngSpots()
{
    Release();
    // Another manager may have been constructed in the meantime and have taken the global pointer
    // over; that one must stay registered.
    if (gpMngSpots == this)
        gpMngSpots = nullptr;
}

// Prepares the picture buffer and the items, then the fallback textures and the marker list. A
// bank or marker list that fails to load does not fail Init: DrawMarkers and Draw check for a
// missing list, and the map then works without markers.
bool MngSpots::Init(EngineInstance*)
{
    pictureMutex = std::make_unique<Mutex>("BK_MP");
    screenshot.CreateCapture(kBookmarkPictureWidth, kBookmarkPictureHeight, MngScreenshots::kFormatDecoded);
    BuildItems();
    // The spot screens bank loads with the first frame (its file may be missing in a mod).
    screens.Load();
    markerList = NewOverlayDrawList();
    if (!markerList->Create(kOverlayPrimitives, kOverlayVertices, 0, false, "SpotMarkers"))
        markerList.reset();
    else
        EnableManagerScene(kSpotsMarkerScene, true);
    return true;
}

// Caches facts about the player's current car for the shop panels. They are cleared first, so with
// the tutorial running or without a valid car slot they stay at 0 and false: FillTuningPanel then
// sets no lock, while the paint shop counts as locked because carColours is not above 1.
void MngSpots::Start()
{
    carId = 0;
    carColours = 0;
    carPlaceholderName = false;
    carRowFlag40 = false;
    if (SpotsTutorialRuns())
        return;
    const GarageSlot* slot = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
    if (!slot || !slot->IsValid() || !gpDatabase)
        return;
    carId = slot->GetCarId();
    carColours = gpDatabase->CountCarColors(carId);
    const uint8_t* row = gpDatabase->FindCar(slot->GetCarId());
    carPlaceholderName = row && gpDatabase->IsCarNamePlaceholder(row);
    carRowFlag40 = row && (gpDatabase->GetCarFlags(row) & 0x40u) != 0;
}

int32_t MngSpots::AreaWidth() const
{
    return StreamingManager::kSectorsPerArea * 768;
}

// Sizes the array for the largest possible number of items, lets CollectItems fill and shrink it,
// and adds the dealers' brands at the end.
void MngSpots::BuildItems()
{
    bookmarkCount = 0;
    if (!ReadBookmarks(&bookmarkCount, bookmarks))
        bookmarkCount = 0;
    int32_t challenges = 0;
    if (gpScenaric)
        while (gpScenaric->GetExtraChallenge(challenges))
            ++challenges;
    const SpotTable* table = gpScenaric ? &gpScenaric->GetSpotTables().world : nullptr;
    // An upper bound, since locked or undiscovered entries are dropped later. With 3 bookmarks, 2
    // instant challenges and 40 spots, 45 slots are prepared, and CollectItems cuts the array down
    // to those it used.
    const int32_t n = bookmarkCount + challenges + int32_t(table ? table->count : 0);
    items.assign(size_t(n), SpotMapItem{});
    itemCount = n;
    visible.clear();
    // Besides avoiding reallocation, the reserve marks the list as built: UpdateSelection returns
    // early while the capacity is 0.
    visible.reserve(size_t(n) + 16);
    CollectItems();
    RefreshFilterView();
    // Has to follow CollectItems, which resets a slot before filling it and would wipe the brands.
    // Only kinds 1 and 2 have a brand list; it ends at the first empty entry or after 16.
    for (SpotMapItem& item : items) {
        if (!item.spot || (SpotData::Kind(item.spot) != 1 && SpotData::Kind(item.spot) != 2))
            continue;
        ListDealerBrands(item.brands, SpotData::Key(item.spot));
        item.brandCount = 0;
        while (item.brandCount < 16 && item.brands[item.brandCount])
            ++item.brandCount;
    }
}

// Fills the slots in three passes, spots, instant challenges and bookmarks, then trims the array
// and sorts it by z. Locked spots, spots the tutorial blocks, and most entries on roads the player
// has not opened are left out.
void MngSpots::CollectItems()
{
    const SpotTable* table = gpScenaric ? &gpScenaric->GetSpotTables().world : nullptr;
    const ScenaricTutorial* tutorial = SpotsTutorial();
    // Stands in when no host is attached, so the code below can ask for roads, levels and heights
    // without checking for null.
    SpotMapHost fallback;
    const SpotMapHost& h = host ? *host : fallback;
    const float area = float(AreaWidth());
    size_t used = 0;
    // Counts source entries, including skipped ones, so an index names the same entry however many
    // were filtered out. With 100 spots and 5 instant challenges, bookmark 0 has source index 105.
    // UpdateSelection relies on this number to find an item again after sorting.
    int32_t source = 0;
    auto place = [&](SpotMapItem& item, float x, float y, float z) {
        item.position = Vec4{x, y, z, 1.0f};
        item.areaColumn = int32_t(x / area);
        item.areaRow = int32_t(z / area);
    };
    spotItemCount = 0;
    for (uint32_t i = 0; table && i < table->count; ++i, ++source) {
        const uint8_t* spot = table->Record(i);
        if (IsSpotLocked(SpotData::Key(spot)) || (tutorial && tutorial->IsSpotBlocked(spot)))
            continue;
        const int32_t step = tutorial ? tutorial->step : 0;
        // In steps 7, 9 and 11 of a running tutorial, spots on unopened roads are listed like the
        // others; GetItemColour likewise keeps them white while the tutorial runs.
        const bool tutorialShowsRoads = tutorial && tutorial->IsRunning() && (step == 7 || step == 9 || step == 11);
        const bool hidden = SpotData::RoadId(spot) != 0 && !tutorialShowsRoads &&
                            !h.RoadOpen(SpotData::RoadId(spot), SpotData::Segment(spot));
        // A spot on an unopened road may still be worth showing. Dealers of kinds 1 and 2 stay on
        // the map, challenges stay under the conditions below, and other kinds are dropped. Road
        // id 0 means the spot depends on no road and is not hidden.
        if (hidden) {
            const uint8_t kind = SpotData::Kind(spot);
            if (kind == SpotData::kChallenge) {
                const int32_t level = SpotData::RequiredLevel(spot);
                const int32_t mode = h.RequestedMode();
                // Announces a challenge one level ahead: one that needs level 4 is listed for a
                // player of level 3 but not of level 2. Level 6 challenges stay out until their
                // road is open, and so do challenges in the club and lobby modes.
                if (h.PlayerLevel() < level - 1 || level == 6 || mode == GM_CLUB || mode == GM_LOBBY)
                    continue;
            } else if (kind != 1 && kind != 2) {
                continue;
            }
        }
        if (used >= items.size())
            break;
        SpotMapItem& item = items[used++];
        item = SpotMapItem{};
        // The height comes from the terrain at x and z and not from the record, so the marker sits
        // on the ground the map shows.
        place(item, SpotData::X(spot), h.TerrainHeightNear(SpotData::X(spot), SpotData::Z(spot)), SpotData::Z(spot));
        item.sourceIndex = source;
        item.spot = spot;
        SpotData::FillFilterBlock(spot, &item.filter);
        ++spotItemCount;
    }
    for (int32_t c = 0; gpScenaric && gpScenaric->GetExtraChallenge(c); ++c, ++source) {
        auto* challenge = dynamic_cast<EntityExtraChallenge*>(gpScenaric->GetExtraChallenge(c));
        if (!challenge)
            continue;
        // The nearest road is looked up when first needed; -1 marks a challenge that has not been
        // placed on a road yet. It must happen before the road test below, which rejects negative
        // values.
        if (challenge->nearestRoad == -1 || challenge->nearestSegment == -1)
            challenge->SnapToRoad();
        // A challenge off the road network is on no discovered road.
        if (challenge->nearestRoad < 0 || challenge->nearestSegment < 0 ||
            !h.RoadOpen(uint16_t(challenge->nearestRoad), uint8_t(challenge->nearestSegment)) ||
            !challenge->IsAvailable())
            continue;
        if (used >= items.size())
            break;
        SpotMapItem& item = items[used++];
        item = SpotMapItem{};
        const Vec4 at = challenge->GetMarkerPosition();
        place(item, at.x, h.TerrainHeightNear(at.x, at.z), at.z);
        item.sourceIndex = source;
        item.instantChallenge = challenge;
        FillInstantChallengeFilterBlock(*challenge, &item.filter);
    }
    for (int32_t b = 0; b < bookmarkCount; ++b, ++source) {
        if (used >= items.size())
            break;
        SpotMapItem& item = items[used++];
        item = SpotMapItem{};
        place(item, bookmarks[b].position[0], bookmarks[b].position[1], bookmarks[b].position[2]);
        item.sourceIndex = source;
        item.bookmarkIndex = b;
        item.filter.categories = SpotFilterBlock::kCategoryBookmark;
        item.filter.bookmarkBits = 0xFFFFFFFFu;
    }
    items.resize(used);
    itemCount = int32_t(used);
    // The sort below moves items between slots, so a pointer taken earlier would name a different
    // item afterwards.
    current = nullptr;
    // A strict order: equal heights of z keep their order instead of counting as smaller.
    std::stable_sort(items.begin(), items.end(),
                     [](const SpotMapItem& a, const SpotMapItem& b) { return a.position.z < b.position.z; });
    if (h.HasOwner() && tutorial && gpScenaric) {
        Vec4 target;
        const_cast<ScenaricTutorial*>(tutorial)->GetMapTarget(host, &target, true);
    }
}

void MngSpots::FillInstantChallengeFilterBlock(const EntityExtraChallenge& challenge, SpotFilterBlock* out)
{
    *out = SpotFilterBlock{};
    out->categories = SpotFilterBlock::kCategoryChallenge;
    // Solo, cars and bikes, instant; done or not; the vehicle groups its condition allows.
    const bool done = (gPlayerChallengeStates.Get(challenge.challengeIndex) & kInstantChallengeDone) != 0;
    ExtraChallengeVehicleFilter vehicles;
    challenge.GetVehicleFilter(vehicles);
    // The fixed part 0x390 sets the bits of the boxes f_extra, f_challCars, f_challBikes and
    // f_challSolo. A finished challenge open to the first vehicle group gives 0x390 | 0x20 |
    // 0x1000 = 0x13B0. The mask 0x1FF000 lets through just the nine group bits, 12 to 20.
    out->challengeBits = 0x390u | (done ? 0x20u : 0x40u) | (vehicles.flags & 0x1FF000u);
}

// Strict decides what is drawn, clicked and stepped to; the loose form decides what may be the
// current item. While the tutorial runs, the player's filter is ignored: unblocked items pass the
// strict test, and they pass the loose one unless the free cursor is on.
bool MngSpots::PassesFilter(const SpotMapItem& item, bool strict) const
{
    if (SpotsTutorialRuns()) {
        if (item.spot && SpotsTutorial()->IsSpotBlocked(item.spot))
            return false;
        return strict || !(gSpotFilter.menu & SpotFilter::kFreeCursor);
    }
    return gSpotFilter.Accepts(item.filter, strict);
}

// The size is half the marker's width in world units, because MarkerCorners goes this far to both
// sides. Level 2 gives 600 and so a marker 1200 wide; level 1 and values outside the table fall to
// 10.
float MngSpots::MarkerSizeOfLevel(int32_t level)
{
    switch (level) {
    case 2: return 600.0f;
    case 3: return 375.0f;
    case 4: return 150.0f;
    case 5: return 40.0f;
    default: return 10.0f;
    }
}

float MngSpots::MarkerSize() const
{
    if (!host || !host->HasCamera())
        return MarkerSizeOfLevel(0);
    const float t = host->ZoomBlend();
    // Blends between two levels while the camera zooms, with 1 for the current level and values
    // near 0 for the target. Going from level 2 to 3 at t = 0.75 gives 0.25 * 375 + 0.75 * 600 =
    // 543.75.
    if (t > 0.0f)
        return (1.0f - t) * MarkerSizeOfLevel(host->TargetZoomLevel()) + t * MarkerSizeOfLevel(host->ZoomLevel());
    return MarkerSizeOfLevel(host->ZoomLevel());
}

// The item's position is the middle of the bottom edge, and the marker rises two sizes along the
// camera's up vector. The order suits a triangle strip, and corners 0 and 3 are opposite ones,
// which IsPointOnItem relies on.
void MngSpots::MarkerCorners(const SpotMapItem& item, Vec4 out[4]) const
{
    const float s = MarkerSize();
    const Vec4 r = host ? host->CameraRight() : Vec4{1.0f, 0.0f, 0.0f, 0.0f};
    const Vec4 u = host ? host->CameraUp() : Vec4{0.0f, 0.0f, -1.0f, 0.0f};
    const Vec4& p = item.position;
    auto at = [&](float a, float b) {
        return Vec4{p.x + a * r.x + b * u.x, p.y + a * r.y + b * u.y, p.z + a * r.z + b * u.z, 1.0f};
    };
    out[0] = at(-s, 0.0f);
    out[1] = at(-s, 2.0f * s);
    out[2] = at(s, 0.0f);
    out[3] = at(s, 2.0f * s);
}

bool MngSpots::IsInMapView(const Vec4& point) const
{
    // Until Update has read the rectangle from the movie no point counts as inside, so
    // UpdateSelection finds no new candidate before then.
    if (!mapViewKnown || !host)
        return false;
    // The rectangle is the sprite's screen rectangle, so the point's screen projection is
    // what it holds (movie pixels are another scale).
    float s[2];
    host->ProjectToScreen(point, s);
    return s[0] > mapView[0] && s[0] < mapView[0] + mapView[2] && s[1] > mapView[1] && s[1] < mapView[1] + mapView[3];
}

bool MngSpots::MarkerInMapView(const SpotMapItem& item) const
{
    // One corner inside the rectangle is enough, so a marker cut by the edge still counts as in
    // view.
    Vec4 corners[4];
    MarkerCorners(item, corners);
    for (const Vec4& c : corners)
        if (IsInMapView(c))
            return true;
    return false;
}

bool MngSpots::IsPointOnItem(const SpotMapItem& item, const float screen[2]) const
{
    if (!host)
        return false;
    Vec4 corners[4];
    MarkerCorners(item, corners);
    float a[2], b[2];
    if (!host->ProjectToScreen(corners[0], a) || !host->ProjectToScreen(corners[3], b))
        return false;
    // Minimum and maximum are needed because the projection may swap left and right or top and
    // bottom of the two opposite corners. The borders count as hits.
    return screen[0] >= std::min(a[0], b[0]) && screen[0] <= std::max(a[0], b[0]) &&
           screen[1] >= std::min(a[1], b[1]) && screen[1] <= std::max(a[1], b[1]);
}

bool MngSpots::IsPointOnCurrentItem(const float screen[2]) const
{
    return current && IsPointOnItem(*current, screen);
}

bool MngSpots::FindItemAt(const float screen[2], SpotMapItem** out)
{
    // Goes through the visible items in their drawing order and returns the first hit. Items
    // hidden by the filter are skipped, although they are in the list. The out pointer may be null
    // when just the answer matters.
    for (SpotMapItem* item : visible)
        if (PassesFilter(*item, true) && IsPointOnItem(*item, screen)) {
            if (out)
                *out = item;
            return true;
        }
    return false;
}

void MngSpots::SelectSpot(const uint8_t* spot)
{
    // A null spot, or one that was not collected, leaves the current item unchanged.
    for (SpotMapItem& item : items)
        if (spot && item.spot == spot) {
            current = &item;
            return;
        }
}

// Keeps the current item if it still passes the filter and is in view, and otherwise takes the
// nearest one that does. The old item is remembered by source index and position, because the
// re-sort moves items and makes the old pointer name another one.
void MngSpots::UpdateSelection()
{
    UNIMPLEMENTED_ONCE(); // the selection's first open end: the overlay of the spot areas
    if (items.empty() || visible.capacity() == 0)
        return;
    const SpotMapItem* before = current;
    const int32_t a = current ? current->sourceIndex : -1;
    const Vec4 p = current ? current->position : Vec4{};
    current = nullptr;
    // Items that fail the filter go to the front and are drawn first, so the passing ones come
    // later in the strip. ApplyFilterBoxes asks for this, since a changed filter changes the
    // order. The visible list is rebuilt right after.
    if (resortNeeded) {
        // Items failing the filter first, each group by z; a strict order.
        std::stable_sort(items.begin(), items.end(), [this](const SpotMapItem& x, const SpotMapItem& y) {
            const bool px = PassesFilter(x, false), py = PassesFilter(y, false);
            if (px != py)
                return !px;
            return x.position.z < y.position.z;
        });
        resortNeeded = false;
    }
    visible.clear();
    // Without a shown cursor the visible list stays empty, and DrawMarkers then draws nothing.
    if (cursorShown && host) {
        float size[2];
        host->MovieSize(size);
        for (SpotMapItem& item : items) {
            float s[2];
            if (host->ProjectToMovie(item.position, s) && s[0] > 0.0f && s[0] < size[0] && s[1] > 0.0f &&
                s[1] < size[1])
                visible.push_back(&item);
        }
        // The nearest item is measured from the old item if there was one, so that a selection
        // lost to the filter jumps to its neighbour. After the free cursor it is measured from the
        // host's cursor point, otherwise from the stored cursor position.
        Vec4 reference = cursorWorld;
        if (a != -1)
            reference = p;
        else if (returnFromFreeCursor && host->HasOwner())
            reference = host->CursorWorldPoint();
        float best = kSpotsInfinity;
        SpotMapItem* candidate = nullptr;
        for (SpotMapItem& item : items) {
            if (!PassesFilter(item, false) || !MarkerInMapView(item))
                continue;
            const float dx = 2.0f * std::fabs(item.position.x - reference.x);
            const float dz = 2.0f * std::fabs(item.position.z - reference.z);
            // Squared distance in the ground plane, height left out. The factor 2 on both axes
            // scales the distances alike and does not change which is smallest: offsets of 3 and 4
            // give 36 + 64 = 100.
            const float d = dx * dx + dz * dz;
            if (d < best) {
                best = d;
                candidate = &item;
            }
            if (item.sourceIndex == a && a != -1)
                current = &item;
        }
        // The nearest item is a fallback: it is taken when the loop above did not meet the old
        // one.
        if (!current)
            current = candidate;
    }
    // While the camera or the viewer moves, the old item may slide out of the map rectangle. It is
    // kept here without the view test, so the selection does not jump during the movement.
    if (host && (host->CameraMoving() || host->ViewerMoving()) && a != -1)
        for (SpotMapItem& item : items)
            if (item.sourceIndex == a && PassesFilter(item, false))
                current = &item;
    if (cursorShown)
        UNIMPLEMENTED_ONCE(); // the selection's second open end: the multi-player markers
    // With nothing selected this runs at each update. The panel does not restart its animation,
    // because SetPanelOpen ignores a request for the state it already has.
    if (current != before || !current) {
        RefreshPanel();
        // An empty selection in one of the three list menus hands control to the free cursor. The
        // viewer must be at rest, and the flag test prevents entering the mode twice.
        if (!current && host && host->HasOwner() && host->HasViewer() && !host->ViewerMoving() &&
            (SpotsEffectiveMenu() & (SpotFilter::kMenuChallenges | SpotFilter::kMenuServices |
                                     SpotFilter::kMenuBookmarks)) &&
            !(gSpotFilter.menu & SpotFilter::kFreeCursor))
            host->EnterFreeCursor();
    }
    returnFromFreeCursor = false;
}

// Scores how well an item lies in a direction: 0 is towards smaller z, 1 towards larger z, 2
// towards larger x and 3 towards smaller x. An item on the wrong side scores infinity, and lower
// is better.
float MngSpots::DirectionalDistance(const Vec4& item, int32_t direction, const Vec4& origin)
{
    switch (direction) {
    case 0:
        if (item.z > origin.z)
            return kSpotsInfinity;
        break;
    case 1:
        if (item.z < origin.z)
            return kSpotsInfinity;
        break;
    case 2:
        if (item.x < origin.x)
            return kSpotsInfinity;
        break;
    case 3:
        if (item.x > origin.x)
            return kSpotsInfinity;
        break;
    default: return kSpotsInfinity;
    }
    const float v[4] = {origin.x - item.x, origin.y - item.y, origin.z - item.z, origin.w - item.w};
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    if (length <= 0.0f)
        return 0.0f;
    static constexpr float kDirections[4][4] = {{0, 0, -1, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {-1, 0, 0, 0}};
    const float* d = kDirections[direction];
    const float dot = (v[0] * d[0] + v[1] * d[1] + v[2] * d[2] + v[3] * d[3]) / length;
    // The length is reduced by up to half for items straight ahead. At distance 100 an item dead
    // ahead scores 50, one 60 degrees off scores 75 and one exactly sideways 100. The vector runs
    // from the item to the origin, so the absolute value removes its reversed sign.
    return (1.0f - 0.5f * std::fabs(dot)) * length;
}

// Finds for the four directions the item a key press would move to. It keeps the four best
// candidates of a direction, gives a shared winner to one direction, and finally lets two close
// directions share the nearer item. With ignoreView set, items outside the map rectangle count
// too.
void MngSpots::FindNeighbours(bool ignoreView)
{
    struct Candidate {
        SpotMapItem* item = nullptr;
        float score = kSpotsInfinity;
    };
    Candidate candidates[4][4];
    Vec4 origin = cursorWorld;
    if (current)
        origin = current->position;
    else if (host && host->HasOwner())
        origin = host->CursorWorldPoint();
    const uint8_t menu = gSpotFilter.menu;
    const bool listMenu =
        menu == SpotFilter::kMenuChallenges || menu == SpotFilter::kMenuServices || menu == SpotFilter::kMenuBookmarks;
    for (int32_t d = 0; d < 4; ++d) {
        if (listMenu)
            for (SpotMapItem& item : items) {
                if (&item == current || !PassesFilter(item, true) || (!ignoreView && !MarkerInMapView(item)))
                    continue;
                const float s = DirectionalDistance(item.position, d, origin);
                // A score of 0 means the item lies exactly on the origin, so there is no direction
                // to move in; infinity means it lies on the wrong side.
                if (!(s > 0.0f && s < kSpotsInfinity))
                    continue;
                Candidate* slot = nullptr;
                for (Candidate& c : candidates[d])
                    if (!c.item) {
                        slot = &c;
                        break;
                    }
                // With the four places taken, the new item replaces the worst one if it scores
                // lower. Among 10, 20, 30 and 40, a new 25 takes the place of 40. The spares
                // matter below, when a direction loses its best candidate.
                if (!slot) {
                    Candidate* worst = &candidates[d][0];
                    for (Candidate& c : candidates[d])
                        if (c.score > worst->score)
                            worst = &c;
                    if (worst->score > s)
                        slot = worst;
                }
                if (slot)
                    *slot = Candidate{&item, s};
            }
        if (SpotsEffectiveMenu() == SpotFilter::kMenu3 || menu == SpotFilter::kMenu3)
            UNIMPLEMENTED_ONCE(); // the neighbours of menu 3's players
    }
    // Returns a pointer into the table, so clearing through it removes the candidate and the next
    // call yields the runner-up. Null means the direction has none left.
    auto bestOf = [&candidates](int32_t d) -> Candidate* {
        Candidate* best = nullptr;
        for (Candidate& c : candidates[d])
            if (c.item && (!best || c.score < best->score))
                best = &c;
        return best;
    };
    // A shared best candidate stays with the direction where it scores lower.
    for (bool changed = true; changed;) {
        // A pass clears one of at most sixteen candidates and then starts over, because the
        // runner-up that moves up may itself be another direction's best. The loop ends when no
        // winner is shared.
        changed = false;
        for (int32_t j = 0; j < 4 && !changed; ++j)
            for (int32_t k = 0; k < 4 && !changed; ++k) {
                if (j == k)
                    continue;
                Candidate* bj = bestOf(j);
                Candidate* bk = bestOf(k);
                if (!bj || !bk || bj->item != bk->item)
                    continue;
                // The direction with the lower score keeps the item. On a tie the first direction
                // loses it.
                if (bj->score >= bk->score)
                    *bj = Candidate{};
                else
                    *bk = Candidate{};
                changed = true;
            }
    }
    for (int32_t d = 0; d < 4; ++d) {
        Candidate* best = bestOf(d);
        neighbours[d] = best ? best->item : nullptr;
    }
    // Directions are paired 0 with 1 and 2 with 3; opposite ones are left out of the merging
    // below, as one item cannot serve both.
    static constexpr int32_t kOpposite[4] = {1, 0, 3, 2};
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t l = 0; l < 4; ++l) {
            if (l == k || l == kOpposite[k] || !neighbours[k] || !neighbours[l])
                continue;
            SpotMapItem* nk = neighbours[k];
            SpotMapItem* nl = neighbours[l];
            float a[2] = {origin.x - nk->position.x, origin.z - nk->position.z};
            float b[2] = {origin.x - nl->position.x, origin.z - nl->position.z};
            const float la = std::sqrt(a[0] * a[0] + a[1] * a[1]), lb = std::sqrt(b[0] * b[0] + b[1] * b[1]);
            // Compares the two bearings in the ground plane. A cosine above 0.9 means they are
            // less than about 26 degrees apart, close enough that either key could mean either
            // item.
            if (la <= 0.0f || lb <= 0.0f || (a[0] * b[0] + a[1] * b[1]) / (la * lb) <= 0.9f)
                continue;
            const float dkk = DirectionalDistance(nk->position, k, origin);
            const float dll = DirectionalDistance(nl->position, l, origin);
            const float dkl = DirectionalDistance(nk->position, l, origin);
            const float dlk = DirectionalDistance(nl->position, k, origin);
            if (!(dkk < kSpotsInfinity && dll < kSpotsInfinity && dkl < kSpotsInfinity && dlk < kSpotsInfinity))
                continue;
            // Both directions end up with the item that scores better in its own: with 40 for the
            // first and 60 for the second, the second direction takes over the first one's item.
            // The infinity test above made sure both items can be reached both ways.
            if (dll > dkk)
                neighbours[l] = nk;
            else
                neighbours[k] = nl;
        }
}

// Moves the selection while a direction is held, with a repeat that speeds up. Update calls it
// before UpdateSelection, which then confirms the new item against filter and view.
void MngSpots::StepCursor(float delta)
{
    if (!panelEnabled || !host || !host->InputEnabled())
        return;
    // The map viewer keeps no busy mark (none would ever clear), so only its cursor control
    // holds this step back.
    if (host->HasViewer() && !host->ViewerCursorControl())
        return;
    const int32_t direction = host->HeldDirection();
    if (direction < 0 || direction > 3) {
        // Letting go resets the repeat, so the next press acts at once.
        heldTime = 0.0f;
        nextThreshold = 0.0f;
        previousThreshold = 0.0f;
        return;
    }
    heldTime += delta;
    if (heldTime < nextThreshold)
        return;
    const float threshold = nextThreshold;
    // The thresholds count from the start of the press. The first step comes at 0, the next at
    // 0.2, then 0.3, 0.35 and so on, each gap half the one before. They close in on 0.4, and a key
    // held beyond that steps with nearly every update.
    nextThreshold = threshold == 0.0f ? 0.2f : threshold + (threshold - previousThreshold) * 0.5f;
    previousThreshold = threshold;
    if (host->InFreeCursor())
        host->LeaveFreeCursor();
    // Items inside the map view come first. Only when none of the four directions has one is the
    // search repeated without the view limit, so a press does not leave the screen while something
    // on it can be reached.
    FindNeighbours(false);
    bool ignored = false;
    if (!neighbours[0] && !neighbours[1] && !neighbours[2] && !neighbours[3]) {
        FindNeighbours(true);
        ignored = true;
    }
    if (SpotMapItem* n = neighbours[direction]) {
        const Vec4 old = current ? current->position : host->CameraPosition();
        current = n;
        // The map is moved just for a target that was found outside the view. The sound plays for
        // jumps longer than 5000 units in the ground plane.
        if (ignored && host->HasViewer() && !MarkerInMapView(*n)) {
            host->RecentreOn(n->position, 0.5f);
            const float dx = n->position.x - old.x, dz = n->position.z - old.z;
            if (std::sqrt(dx * dx + dz * dz) > 5000.0f)
                host->PlaySound("woosh");
        }
        RefreshPanel();
        host->PlaySound("move:move_spt");
    }
    // The neighbours were measured from the old position, so they are found again from the item
    // now selected.
    FindNeighbours(false);
}

void MngSpots::RefreshFilterView()
{
    if (host)
        host->RefreshOverlays();
    if (SpotsEffectiveMenu() == SpotFilter::kMenu3 || gSpotFilter.menu == SpotFilter::kMenu3)
        UNIMPLEMENTED_ONCE(); // the overlay of menu 3's players
}

void MngSpots::ShowCursorMode()
{
    if (!movie)
        return;
    if (gSpotFilter.menu & SpotFilter::kFreeCursor) {
        movie->SetVariableString("/:WhatMode", "free");
        movie->GotoLabel("free", "/curseur", false);
        return;
    }
    if (!host || !host->HasCamera())
        return;
    // The labels run against the zoom level: level 1 uses "5" and level 5 uses "1". Levels outside
    // 1 to 5 leave the cursor as it is.
    static constexpr const char* kLabels[5] = {"5", "4", "3", "2", "1"};
    const int32_t level = host->ZoomLevel();
    if (level < 1 || level > 5)
        return;
    movie->SetVariableString("/:WhatMode", "spot");
    movie->GotoLabel(kLabels[level - 1], "/curseur", false);
}

// Does nothing until a movie is bound and the screens bank has finished loading. The selection,
// panels and markers are worked on except when the map rests at level 1; the timers and garage
// lines run there too.
void MngSpots::Update(float delta, float)
{
    if (!movie || screens.GetState() == SpotScreensBank::kStateLoading)
        return;
    // Read once, when the movie first has one of the two sprites. The rectangle is taken as
    // constant afterwards, and IsInMapView answers no until this has happened.
    if (!mapViewKnown && (movie->HasSprite("lure_zoed") || movie->HasSprite("ss_menus/lure_zoed"))) {
        if (movie->HasSprite("/lure_zoed_free"))
            GetPictureSpriteRect(movie, "/lure_zoed_free", mapView);
        mapViewKnown = true;
    }
    // Last frame's markers never outlive a frame that draws none (the island's level at rest).
    if (markerList)
        markerList->Reset();
    menu3OverlayDrawn =
        host && host->HasCamera() && SpotsEffectiveMenu() == SpotFilter::kMenu3 && host->ZoomLevel() == 2;
    if (host && host->HasCamera() && !(host->ZoomLevel() == 1 && !host->CameraMoving())) {
        StepCursor(delta);
        if (menu3OverlayDrawn)
            UNIMPLEMENTED_ONCE(); // the players of menu 3 are online: their overlay stays empty
        UNIMPLEMENTED_ONCE(); // the overlay of the spot areas
        // The order matters: the selection fills the visible list that DrawMarkers walks, and
        // refreshes the panel whose information and picture the calls between them load.
        UpdateSelection();
        ReportCursorSpot();
        UpdateChallengeInfo(delta);
        UpdatePictures(delta);
        DrawMarkers();
        if (current && MarkerInMapView(*current))
            OpenPanel();
    }
    const float before = brandTimer;
    brandTimer += delta;
    // True for the one update in which the timer passes a whole second: from 2.95 with a step of
    // 0.1 the floor goes from 2 to 3.
    oneSecond = std::floor(brandTimer) != std::floor(before);
    pagingTimer += delta;
    UpdateGarageLines();
}

void MngSpots::ReportCursorSpot()
{
    // The debug log names the spot the cursor moves onto: a session's log then tells which
    // spot a "goin" entered.
    const uint64_t key = current && current->spot ? SpotData::Key(current->spot) : 0;
    // Logs a change and not each frame. Moving to a bookmark or to nothing sets the key to 0, so
    // coming back to the same spot is reported again.
    if (key == reportedCursorKey)
        return;
    reportedCursorKey = key;
    if (key)
        LOG_DEBUG("Map cursor on spot 0x%016llx\n", static_cast<unsigned long long>(key));
}

void MngSpots::DrawMarkers()
{
    if (!markerList)
        return;
    markerList->Reset();
    if (!gpMngLogoDisplay || !host || visible.empty())
        return;
    // The small icons at the island's level, the full ones closer.
    const int32_t iconKind = host->ZoomLevel() == 2 ? 3 : 1;
    Material* atlas = GetIconAtlas(iconKind);
    if (!atlas)
        return;
    markerList->SetMaterial(atlas);
    markerList->SetMatrix(Matrix44{});
    // Twelve vertices per visible item cover the marker's four and the four of a second icon, with
    // four left over. More vertices in DrawMarker would need a larger factor here.
    if (!markerList->Begin(OverlayDrawList::kTriangleStrip, uint32_t(12 * visible.size())))
        return;
    bool first = true;
    for (const SpotMapItem* item : visible) {
        // Separates the quads; without it the strip would draw triangles from one marker to the
        // next.
        if (!first)
            markerList->RestartStrip();
        first = false;
        DrawMarker(*item, iconKind);
    }
    markerList->End();
}

void MngSpots::DrawMarker(const SpotMapItem& item, int32_t iconKind)
{
    if (item.filter.challengeBits & SpotFilterBlock::kMulti)
        UNIMPLEMENTED_ONCE(); // the multi-player challenges' markers
    const MapMarker marker = MakeMarker(item);
    const IconCell cell = GetMarkerIcon(&marker, iconKind);
    Vec4 corners[4];
    MarkerCorners(item, corners);
    float screen[4][2];
    for (int32_t i = 0; i < 4; ++i)
        host->ProjectToScreen(corners[i], screen[i]);
    // Corners p - sR, p - sR + 2sU, p + sR, p + sR + 2sU; a marker without an icon keeps its
    // place in the strip with an empty cell.
    const float uv[4][2] = {{cell.u0, cell.v1}, {cell.u0, cell.v0}, {cell.u1, cell.v1}, {cell.u1, cell.v0}};
    // Items that fail the filter get a colour with alpha 0: they are written to the strip but not
    // seen. The second icon sets no colour of its own and uses the same one.
    markerList->SetColor(GetItemColour(item));
    for (int32_t i = 0; i < 4; ++i) {
        markerList->SetTexCoord(uv[i][0], uv[i][1]);
        markerList->Vertex(screen[i][0], screen[i][1], 0.0f);
    }
    // The second icon over it: a solo challenge's medal at the closer levels.
    if (iconKind == 3)
        return;
    const int32_t medal = item.instantChallenge ? InstantChallengeMarkCell(item) : SoloMedalCell(item);
    if (medal < 0)
        return;
    const IconCell over = GetIconCell(1, medal);
    const float overUv[4][2] = {{over.u0, over.v1}, {over.u0, over.v0}, {over.u1, over.v1}, {over.u1, over.v0}};
    markerList->RestartStrip();
    for (int32_t i = 0; i < 4; ++i) {
        markerList->SetTexCoord(overUv[i][0], overUv[i][1]);
        markerList->Vertex(screen[i][0], screen[i][1], 0.0f);
    }
}

// Chooses the cell of the second icon for an instant challenge. The finished state comes before
// the type: a finished SHOG gives 99 when perfect and 98 otherwise, an unfinished one gives 97. A
// result of -1 means no second icon.
int32_t MngSpots::InstantChallengeMarkCell(const SpotMapItem& item)
{
    if (!item.instantChallenge)
        return -1;
    const auto* challenge = static_cast<const EntityExtraChallenge*>(item.instantChallenge);
    const uint16_t state = gPlayerChallengeStates.Get(challenge->challengeIndex);
    if (state & kInstantChallengeDone)
        return (state & kInstantChallengePerfect) ? 99 : 98;
    const uint32_t type = challenge->RecordHeader() ? challenge->TypeCode() : 0;
    if (type == EntityCodeOf("SHOG") || type == EntityCodeOf("HIHI"))
        return 97;
    return -1;
}

int32_t MngSpots::SoloMedalCell(const SpotMapItem& item) const
{
    if (!item.spot || SpotData::Kind(item.spot) != SpotData::kChallenge ||
        !(item.filter.challengeBits & SpotFilterBlock::kSolo))
        return -1;
    // Gold, silver and bronze lie in the cells below the done marks.
    switch (GetSpotSavedRank(SpotData::Key(item.spot))) {
    case 1: return 96;
    case 2: return 95;
    case 3: return 94;
    default: return -1;
    }
}

void MngSpots::Draw()
{
    // Comes before the movie check, so the markers built by Update reach the scene even when there
    // is no movie or cursor to place.
    if (markerList)
        if (DrawList* list = markerList->GetDrawList())
            if (RenderScene* scene = GetManagerScene(kSpotsMarkerScene))
                scene->AddDrawList(list);
    if (!movie || !cursorShown || !movie->HasSprite("/curseur"))
        return;
    // The cursor is hidden whenever its position could not be trusted to match the map: without a
    // camera, at or on the way to level 1, while the viewer moves or the host is busy, and while
    // following is switched off.
    const bool hide = !host || !host->HasCamera() || host->ZoomLevel() == 1 || host->TargetZoomLevel() == 1 ||
                      host->ViewerMoving() || host->IsBusy() || !cursorFollow;
    if (hide) {
        movie->ShowSprite("/curseur", false);
        return;
    }
    if (!current) {
        // With no item selected, the cursor shows just in free mode, and then only in the map,
        // club and lobby modes. Its position is not set here.
        const int32_t mode = gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
        movie->ShowSprite("/curseur", (gSpotFilter.menu & SpotFilter::kFreeCursor) &&
                                          (mode == GM_MAP || mode == GM_CLUB || mode == GM_LOBBY));
        return;
    }
    movie->ShowSprite("/curseur", true);
    // The cursor stands above the item's marker, the item's popup with it.
    const Vec4 up = host->CameraUp();
    // The marker reaches from the item's position to two sizes along the up vector, so one size
    // puts the cursor at half its height.
    const float size = MarkerSize();
    const Vec4 above{current->position.x + up.x * size, current->position.y + up.y * size,
                     current->position.z + up.z * size, 1.0f};
    float at[2];
    host->ProjectToMovie(above, at);
    // Flash properties 0 and 1 are a sprite's x and y, which is why the position is projected to
    // movie pixels and not to the screen.
    movie->SetSpriteProperty("/curseur", 0, at[0]);
    movie->SetSpriteProperty("/curseur", 1, at[1]);
    if (movie->HasSprite("/popup_in_out")) {
        movie->SetSpriteProperty("/popup_in_out", 0, at[0]);
        movie->SetSpriteProperty("/popup_in_out", 1, at[1]);
    }
}

// Takes everything down in dependency order: first the file request and the picture job that would
// call back into this object, then the render hook, then the textures and items they use. The
// destructor calls it too, so it has to cope with being run on an already released manager.
void MngSpots::Release()
{
    // The request holds a pointer to this manager for its callback, so it is cancelled before
    // anything the callback touches is cleared.
    if (infoRequest.pending) {
        GetEditorFileStorage().CancelAsync(&infoRequest);
        infoRequest.pending = false;
        infoRequest.callback = nullptr;
    }
    infoState = 0;
    loadedChallenge = requestedChallenge = nullptr;
    if (markerList) {
        markerList->Destroy();
        markerList.reset();
    }
    // A queued picture job is taken back, a running one waited for: the worker never runs
    // on a released manager.
    if (gpEngineInstance && !gpEngineInstance->CancelResource(this))
        while (gpEngineInstance->GetWorkerCurrentJob() == this && !gpEngineInstance->IsWorkerIdle())
            platform::YieldThread();
    // The hook draws through the picture pointer, so it goes before the pointer is cleared and the
    // capture freed.
    if (hookRegistered) {
        gFlashRenderHooks.Unregister(&SpotsPictureHook);
        hookRegistered = false;
    }
    picture = nullptr;
    pictureItem = nullptr;
    screenshot.FreeCapture();
    if (SpotPictureSource* source = host ? host->Pictures() : nullptr)
        source->Unload();
    pictureRequested = pictureLoaded = false;
    screens.Unload();
    items.clear();
    visible.clear();
    current = nullptr;
    for (SpotMapItem*& n : neighbours)
        n = nullptr;
    decoded = DecodedPicture{};
    decodedReady = false;
    requestedPicture = -1;
    loadedPicture = -1;
}

// ---- panels

void MngSpots::BindMovie(FlashPlayer* player)
{
    // The new movie knows nothing of the current state, so the filter texts and the panel are
    // written again. A null player is accepted: the calls below check for a movie before they
    // write to it.
    movie = player;
    ShowFilterTexts();
    RefreshPanel();
    FindNeighbours(false);
}

void MngSpots::OpenPanel()
{
    SetPanelOpen(true);
}

void MngSpots::ClosePanel()
{
    SetPanelOpen(false);
}

void MngSpots::SetPanelOpen(bool open)
{
    // Update asks for an open panel at each frame while the current marker is in view. Ignoring a
    // request for the present state keeps the movie from jumping back to the start of its opening
    // animation.
    if (!panelAllowed || !panelEnabled || panelOpen == open || !movie)
        return;
    panelOpen = open;
    const int32_t mode = gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
    if (mode == GM_CLUB)
        movie->GotoLabel(open ? "open" : "close", "ss_menus/datas", true);
    else
        movie->GotoLabel(open ? "datas_on" : "datas_off", "/", true);
}

namespace {

// A spot's name on its panel: houses, goodies and car shops are named by their database row,
// a challenge has none, the others keep their menu's label (31 characters at most).
std::string SpotsItemName(const uint8_t* spot, const char* label)
{
    // The label is the starting value, and a failed lookup leaves it in place: a missing database,
    // an unknown key or a row without a name still gives the spot its menu's label.
    const char* name = label;
    const uint8_t kind = SpotData::Kind(spot), sub = SpotData::SubKind(spot);
    const bool carShop = kind == 1 || kind == 2 || kind == 4 ||
                         (kind == SpotData::kService && (sub == 1 || sub == 2 || sub == 9));
    if (kind == SpotData::kChallenge) {
        name = "";
    } else if (!gpDatabase) {
    } else if (kind == SpotData::kHouse) {
        if (const HouseRow* house = gpDatabase->FindHouse(SpotData::Key(spot)); house && house->name)
            name = house->name;
    } else if (kind == 3) {
        const ClothesShopRow* shop = gpDatabase->FindClothesShop(SpotData::Key(spot));
        const BrandRow* brand = shop && shop->brandCode ? gpDatabase->FindBrandByCode(shop->brandCode) : nullptr;
        if (brand && brand->title)
            name = brand->title;
    } else if (carShop) {
        if (const uint8_t* shop = gpDatabase->FindCarShopByName(SpotData::Key(spot)))
            name = GSDatabase::NameOfRow(kDbCarShops, shop);
    }
    std::string text = name ? name : "";
    if (text.size() > 31)
        text.resize(31);
    return text;
}

} // namespace

// Rewrites the whole panel for the current item, or closes it when there is none. It first stops
// the old picture and sets defaults, then one branch each handles bookmarks, spots and instant
// challenges. The picture and a challenge's details follow later, from UpdatePictures and
// UpdateChallengeInfo.
void MngSpots::RefreshPanel()
{
    if (hookRegistered) {
        gFlashRenderHooks.Unregister(&SpotsPictureHook);
        hookRegistered = false;
    }
    // The loaded bookmark picture is kept: its bookmark may become current again.
    pictureTimer = 0.0f;
    if (movie && current) {
        if (current->filter.categories == 4)
            UNIMPLEMENTED(); // the fixed markers' panel
        // The movie keeps its variables between items, so the fields that not every branch writes
        // are reset here; otherwise a lock or a reward of the previous spot would remain.
        movie->SetVariableInt("/:InfosLoaded", 1);
        movie->SetVariableInt("/:IsMyClub", 0);
        movie->SetVariableInt("/:reward_type", 0);
        movie->SetVariableInt("/:IsSpotLocked", 0);
        movie->SetVariableString("/:vehicle_restriction", "ERROR");
        movie->SetVariableString("/:GroupRestriction01", "empty");
        movie->SetVariableString("/:GroupRestriction02", "empty");
        // Comes before the branches because it decides whether the item is a house of the player,
        // and writes the garage lines for it.
        RebuildGarageList();
        if (current->bookmarkIndex >= 0 && current->bookmarkIndex < bookmarkCount) {
            movie->SetVariableStringRef("/:SpotName", bookmarks[current->bookmarkIndex].name);
            movie->SetVariableString("/:WhatSpot", "bookmark");
            movie->SetVariableString("/:WhatSpotType", "solo");
            movie->SetVariableInt("/:IsRoadLocked", 0);
            // Marks the picture as pending. ShowDecodedPicture, or UpdatePictures when the picture
            // is still loaded, sets it back to 1.
            movie->SetVariableInt("/:InfosLoaded", 0);
        } else if (const uint8_t* spot = current->spot) {
            const bool challenge = SpotData::Kind(spot) == SpotData::kChallenge;
            // The label of a service is the movie's own text of its menu; a challenge has none.
            const char* labelVariable = challenge ? nullptr : MenuLabelVariable(current->filter.serviceBits);
            menuLabel[0] = '\0';
            if (labelVariable)
                movie->GetVariableText(labelVariable, menuLabel, sizeof menuLabel);
            movie->SetVariableString("/:SpotName", SpotsItemName(spot, menuLabel).c_str());
            if (const char* district =
                    host ? host->DistrictName(SpotData::X(spot), SpotData::Y(spot), SpotData::Z(spot)) : nullptr)
                movie->SetVariableString("/:Adress", district);
            int32_t type = -1, playType = -1;
            if (GetSpotTypeTestSeam().spotType)
                GetSpotTypeTestSeam().spotType(spot, &type, &playType);
            SpotsWriteTypeNames(movie, type, playType, whatSpotCopy);
            const bool roadLocked =
                SpotData::RoadId(spot) != 0 && host && !host->RoadOpen(SpotData::RoadId(spot), SpotData::Segment(spot));
            movie->SetVariableInt("/:IsRoadLocked", roadLocked ? 1 : 0);
            if (challenge) {
                // The type name is saved and then replaced by "noSpot" until the challenge's
                // information has arrived. UpdateChallengeInfo and OnChallengeInfoLoaded put the
                // saved name back.
                movie->GetVariableText("/:WhatSpot", whatSpotCopy, sizeof whatSpotCopy);
                movie->SetVariableString("/:WhatSpot", "noSpot");
                movie->SetVariableInt("/:InfosLoaded", 0);
            }
            // A challenge starts out locked, and FillChallengePanel opens it once the requirements
            // are known.
            movie->SetVariableInt("/:IsChaLocked", challenge ? 1 : 0);
            switch (SpotData::Kind(spot)) {
            case 2:
                // A feature that is still locked is shown through the road lock with its own text.
                // The case then goes on into the dealers' one, as the number of cars is wanted for
                // both kinds.
                if (IsFeatureLocked(kFeatureBikeDealers)) {
                    movie->SetVariableInt("/:IsRoadLocked", 1);
                    movie->SetVariableInt("/:reward_type", 1);
                    SetSpotLockedText(movie, kFeatureBikeDealers);
                }
                [[fallthrough]];
            case 1: {
                const uint8_t* shop = gpDatabase ? gpDatabase->FindCarShopByName(SpotData::Key(spot)) : nullptr;
                movie->SetVariableInt("/:NbCars", shop ? int32_t(gpDatabase->CountShopCars(shop)) : 0);
                break;
            }
            case SpotData::kService:
                FillServicePanel(spot);
                break;
            case SpotData::kHouse:
                FillHousePanel(spot);
                break;
            case 5:
                FillClubPanel(spot);
                break;
            case 6:
                UNIMPLEMENTED_ONCE(); // the drive-ins' panel
                movie->SetVariableInt("/:IsSpotLocked", 1);
                break;
            case SpotData::kChallenge:
                ClearChallengePanel();
                break;
            case 3: { // goodies shop: the brand it sells
                const ClothesShopRow* shop = gpDatabase ? gpDatabase->FindClothesShop(SpotData::Key(spot)) : nullptr;
                movie->SetVariableString("/:WhatBrand", shop && shop->brandCode ? shop->brandCode : "none");
                break;
            }
            case 4:
                FillTuningPanel(spot);
                break;
            default:
                break;
            }
        } else if (current->instantChallenge) {
            auto* challenge = static_cast<EntityExtraChallenge*>(current->instantChallenge);
            std::string name = challenge->GetChallengeText() ? challenge->GetChallengeText() : "";
            if (name.size() > 31)
                name.resize(31);
            movie->SetVariableString("/:SpotName", name.c_str());
            const Vec4 at = current->position;
            if (const char* district = host ? host->DistrictName(at.x, at.y, at.z) : nullptr)
                movie->SetVariableString("/:Adress", district);
            int32_t type = -1, playType = -1;
            if (GetSpotTypeTestSeam().instantChallengeType)
                GetSpotTypeTestSeam().instantChallengeType(challenge, &type, &playType);
            SpotsWriteTypeNames(movie, type, playType, whatSpotCopy);
            const bool roadLocked = challenge->nearestRoad < 0 || challenge->nearestSegment < 0 || !host ||
                                    !host->RoadOpen(uint16_t(challenge->nearestRoad), uint8_t(challenge->nearestSegment));
            movie->SetVariableInt("/:IsRoadLocked", roadLocked ? 1 : 0);
            FillInstantChallengePanel(*challenge);
        } else {
            movie->SetVariableString("/:SpotName", "");
            ClosePanel();
        }
    } else if (movie) {
        ClosePanel();
    }
    // Clearing both flags makes UpdateSpotPicture start over and load the picture of the new item.
    pictureRequested = false;
    pictureLoaded = false;
}

void MngSpots::FillInstantChallengePanel(EntityExtraChallenge& challenge)
{
    const uint32_t type = challenge.RecordHeader() ? challenge.TypeCode() : 0;
    const uint16_t state = gPlayerChallengeStates.Get(challenge.challengeIndex);
    // Stays true for types that place no condition on the vehicle, so they report the car as
    // suitable.
    bool accepted = true;
    if (type == EntityCodeOf("CVOY")) {
        movie->SetVariableString("/:vehicle_restriction", SpotsDatabaseText(0, kTextAnyVehicle));
        movie->SetVariableString("/:GroupRestriction01", "empty");
        movie->SetVariableString("/:GroupRestriction02", "empty");
        // The convoy record places no reward (the README's "What it does not do yet").
    } else if (type == EntityCodeOf("HIHI") || type == EntityCodeOf("SHOG") || type == EntityCodeOf("TRAN")) {
        uint32_t kind = EntityExtraChallenge::kConditionAny, value = 0;
        const char* valueText = nullptr;
        challenge.GetVehicleCondition(kind, value, valueText);
        char text[128] = {};
        challenge.GetVehicleConditionText(kind, value, valueText, text, sizeof text, true);
        movie->SetVariableString("/:vehicle_restriction", text);
        // A brand condition is compared by its text and the others by their number, as
        // GetVehicleCondition fills a separate output for each.
        accepted = kind == EntityExtraChallenge::kConditionBrand ? challenge.AcceptsVehicleText(kind, valueText)
                                                                 : challenge.AcceptsVehicle(kind, value);
        // The transporter record places no reward (the README's "What it does not do yet").
        if (type != EntityCodeOf("TRAN")) {
            challenge.SetGroupRestrictionTexts(movie, kind, value);
            movie->SetVariableInt("/:IsPerfect", (state & kInstantChallengePerfect) ? 1 : 0);
        }
    }
    movie->SetVariableInt("/:IsCarOK", accepted ? 1 : 0);
    movie->SetVariableInt("/:IsDone", (state & kInstantChallengeDone) ? 1 : 0);
    movie->SetVariableString("/:BestScore", "");
    float length = 0.0f;
    Matrix44 start, finish, car;
    // If the route cannot be computed, the length is set back to 0 and the panel shows "0.0 km".
    if (!challenge.ComputeRoute(&start, &finish, &car, &length))
        length = 0.0f;
    char distance[64];
    FormatInstantChallengeDistance(length, host ? host->UnitSetting() == 1 : false, distance, sizeof distance);
    movie->SetVariableString("/:Distance", distance);
    if (MngTracRoad* tracer = host ? host->RouteTracer() : nullptr) {
        // The tracer draws the road from the challenge to its target.
        AiRoadLocator from, to;
        const bool found = AiFindNearestRoadPos(challenge.Position(), nullptr, nullptr, false, &from) &&
                           AiFindNearestRoadPos(challenge.GetTargetPosition(), nullptr, nullptr, false, &to);
        // Both ends must lie near a road. If one is not found, the count of 0 clears the
        // checkpoints, and no part of an earlier route is left.
        tracer->SetCheckpointCount(found ? 2 : 0);
        if (found) {
            if (TracRoadCheckpoint* first = tracer->GetCheckpoint(0))
                first->position = from.position;
            if (TracRoadCheckpoint* second = tracer->GetCheckpoint(1))
                second->position = to.position;
        }
        tracer->ComputeSegmentPaths(0);
        // The tracer now holds this route. Forgetting the loaded challenge makes
        // UpdateChallengeInfo load it anew when the player returns to it, instead of taking the
        // shortcut that does not touch the tracer.
        loadedChallenge = nullptr;
    }
    movie->SetVariableInt("/:IsChaLocked", 0);
}

void MngSpots::ClearChallengePanel()
{
    movie->SetVariableInt("/:InfosLoaded", 0);
    // Restarts the half-second wait of UpdateChallengeInfo for the newly selected challenge.
    infoTimer = 0.0f;
    infoState = 0;
    movie->SetVariableString("/:vehicle_restriction", "");
    movie->SetVariableString("/:GroupRestriction01", "empty");
    movie->SetVariableString("/:GroupRestriction02", "empty");
}

void MngSpots::UpdateChallengeInfo(float delta)
{
    const uint8_t* spot = current ? current->spot : nullptr;
    if (!movie || !spot || SpotData::Kind(spot) != SpotData::kChallenge)
        return;
    infoTimer += delta;
    // The file is requested after the cursor has rested on the challenge for more than half a
    // second, so moving quickly across several challenges does not load each of them.
    if (infoTimer <= 0.5f && !(infoState & kInfoLoaded))
        return;
    if (infoState != 0) {
        UNIMPLEMENTED_ONCE(); // the information of a challenge asked for again
        return;
    }
    // The description still holds this challenge's data, so the panel can be filled at once
    // without reading the file again.
    if (loadedChallenge == spot) {
        movie->SetVariableString("/:WhatSpot", whatSpotCopy);
        infoState = kInfoLoading | kInfoLoaded;
        FillChallengePanel(spot);
        return;
    }
    char code[9];
    SpotData::Code(spot, code);
    // Remembered so that the callback can tell whether the cursor still stands on the challenge it
    // was asked for.
    requestedChallenge = spot;
    infoState = kInfoLoading;
    LoadGameModeEditorFile(&infoRequest, code, nullptr, true, &description, true, &MngSpots::OnChallengeInfoLoaded,
                           this);
}

void MngSpots::OnChallengeInfoLoaded(void*, void* user)
{
    auto* self = static_cast<MngSpots*>(user);
    const uint8_t* spot = self->current ? self->current->spot : nullptr;
    // The selection may have moved on while the file was loading. The result is dropped then,
    // because the panel already belongs to another item.
    if (!self->movie || !spot || spot != self->requestedChallenge)
        return;
    self->movie->SetVariableString("/:WhatSpot", self->whatSpotCopy);
    self->FillChallengePanel(spot);
    self->infoState = kInfoLoading | kInfoLoaded;
    self->loadedChallenge = spot;
    // A speed challenge has no route to draw.
    if ((SpotData::SubKind(spot) >> 4) == 1)
        return;
    const int32_t mode = gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
    if (mode == GM_CLUB) {
        UNIMPLEMENTED(); // the club's challenge route
        return;
    }
    MngTracRoad* tracer = self->host ? self->host->RouteTracer() : nullptr;
    if (!tracer)
        return;
    tracer->ComputeSegmentPaths(1);
    char distance[64];
    // The factor 0.001 turns the route length into thousands before formatting: 4200 is passed on
    // as 4.2.
    FormatDistance(ComputeRouteDistance(&self->description, tracer) * 0.001f, distance, sizeof distance);
    self->movie->SetVariableString("/:Distance", distance);
}

void MngSpots::FillChallengePanel(const uint8_t* spot)
{
    description.SetNameVariable(movie, "/:SpotName");
    const bool solo = description.gmpm.GetValue() == GameModeDescription::kRunModeSolo;
    movie->SetVariableInt("/:IsSolo", solo ? 1 : 0);
    const int64_t level = description.Plvl.GetValue();
    // A challenge without a level is shown as 7, the same value that the multi-player branch
    // writes for both ends of its range.
    movie->SetVariableInt("/:Level", level == 0 ? 7 : int32_t(level));
    if (solo) {
        // Group restrictions are not spelled out: a restriction to groups leaves the text
        // empty, the group variables show them.
        char text[128] = {};
        description.GetRestrictionSummary(text, sizeof text, false);
        movie->SetVariableString("/:vehicle_restriction", text);
        description.SetRestrictionTexts(movie);
    } else {
        movie->SetVariableString("/:Level_range", "");
        movie->SetVariableInt("/:Level_min", 7);
        movie->SetVariableInt("/:Level_max", 7);
        movie->SetVariableString("/:vehicle_restriction", SpotsDatabaseText(0, kTextAnyVehicle));
        movie->SetVariableString("/:GroupRestriction01", "empty");
        movie->SetVariableString("/:GroupRestriction02", "empty");
    }
    bool levelTooLow = false, currentCarFits = false, otherCarFits = false;
    description.EvaluateRequirements(&levelTooLow, &currentCarFits, &otherCarFits);
    movie->SetVariableInt("/:IsLevelOK", levelTooLow ? 0 : 1);
    // The movie gets 1 when the current car fits, 2 when another car of the player does, and 0
    // when none does.
    movie->SetVariableInt("/:IsCarOK", currentCarFits ? 1 : otherCarFits ? 2 : 0);
    // Only a solo challenge can stay locked here: either no car fits or the level is too low. If
    // another car fits and the level is high enough it is open, even with the wrong car chosen.
    movie->SetVariableInt("/:IsChaLocked", solo && ((!currentCarFits && !otherCarFits) || levelTooLow) ? 1 : 0);
    movie->SetVariableInt("/:InfosLoaded", 1);
    const int32_t rank = GetSpotSavedRank(SpotData::Key(spot));
    // Ranks 1 to 3 are passed on as they are; anything else becomes 4, the value for no cup.
    movie->SetVariableInt("/:WhatCup", rank >= 1 && rank <= 3 ? rank : 4);
    const int64_t reward = description.rewm.GetValue();
    char buffer[64];
    movie->SetVariableString("/:GoldReward", reward > 0 ? FormatThousands(buffer, int32_t(reward)) : " ");
    if (solo)
        movie->SetVariableString("/:NbGames", "--");
    else
        UNIMPLEMENTED_ONCE(); // the number of games of a multi-player challenge
    if (gpScenaric)
        gpScenaric->ReleaseEditorImage();
}

void MngSpots::FormatInstantChallengeDistance(float metres, bool imperial, char* out, size_t size)
{
    // Tenths of a kilometre, rounded up.
    float value = std::ceil(metres * 0.01f) * 0.1f;
    // Converted after the rounding: 1234 metres become 1.3 km, and in miles 1.3 * 0.62150407 is
    // printed as "0.8 mi.".
    if (imperial)
        value *= 0.62150407f;
    std::snprintf(out, size, "%.1f %s", double(value), imperial ? "mi." : "km");
}

void MngSpots::FillHousePanel(const uint8_t* spot)
{
    const uint64_t key = SpotData::Key(spot);
    // Only a house the player does not own is handled here. For an owned one, RebuildGarageList
    // has already written the parked cars, as RefreshPanel calls it first.
    if (!SpotPlayerOwnsHouse(key)) {
        // For sale: its price instead of the cars parked there.
        houseKey = uint64_t(-1);
        garageCarCount = 0;
        const int32_t price = gpDatabase ? gpDatabase->GetHousePrice(key) : -1;
        char text[32];
        movie->SetVariableString("/:Price", price >= 0 ? FormatThousands(text, price) : "");
        for (const char* line : {"/:garage_list_1", "/:garage_list_2", "/:garage_list_3"})
            movie->SetVariableString(line, "");
    }
    const int32_t places = gpDatabase ? gpDatabase->GetHousePlaces(key) : -1;
    // A missing database or an unknown house gives -1, which is shown as a capacity of 0.
    movie->SetVariableInt("/:Capacity", std::max(places, 0));
}

void MngSpots::FillServicePanel(const uint8_t* spot)
{
    auto lock = [this](uint64_t text) { SpotsLock(movie, text); };
    const bool rented = gpPlayerData && gpPlayerData->IsRentalCarActive();
    switch (SpotData::SubKind(spot)) {
    case 1: // paint shop
        // One reason is shown at a time. The rental car comes first, since the colour count cached
        // by Start belongs to the car in the player's slot.
        if (rented)
            lock(53525810);
        else if (carColours <= 1)
            lock(584385810);
        break;
    case 2:
    case 3: { // car rental
        const uint8_t* shop = gpDatabase ? gpDatabase->FindCarShopByName(SpotData::Key(spot)) : nullptr;
        movie->SetVariableInt("/:NbCars", shop ? int32_t(gpDatabase->CountShopCars(shop)) : 0);
        break;
    }
    case 4: { // realtor: the houses its agency sells
        int32_t houses = 0;
        const uint32_t count = gpDatabase ? gpDatabase->CountHouses() : 0;
        // Houses name their agency by text, so each name is hashed and compared with the spot's
        // key. The whole house table is walked whenever a realtor becomes the current item.
        for (uint32_t n = 0; n < count; ++n)
            if (const HouseRow* row = gpDatabase->GetHouseRow(n);
                row && row->agency && ComputeNameKey(row->agency) == SpotData::Key(spot))
                ++houses;
        movie->SetVariableInt("/:NbHouses", houses);
        break;
    }
    case 9: // special paint shop
        // The checks run from the general to the particular, and the first that applies gives the
        // lock text: the feature itself, a rental car, a car with a placeholder name, and last a
        // car row without flag 0x40.
        if (IsFeatureLocked(kFeatureSpecialPaint)) {
            movie->SetVariableInt("/:reward_type", 1);
            SetSpotLockedText(movie, kFeatureSpecialPaint);
        } else if (rented) {
            lock(53525810);
        } else if (carPlaceholderName) {
            lock(53546810);
        } else if (!carRowFlag40) {
            lock(54046810);
        }
        break;
    default: break;
    }
}

namespace {

std::string SpotsShopPackBrands(const uint8_t* shop)
{
    // The distinct enabled brands of the enabled cars the shop's packs are for, first seen
    // first; the panel's text field holds 1023 characters.
    constexpr int32_t kMaxBrands = 8;
    constexpr size_t kMaxText = 1023;
    const uint8_t* brands[kMaxBrands] = {};
    int32_t count = 0;
    std::string list;
    // Ends at eight different brands or at the last pack. Without a shop or a database the list
    // stays empty.
    for (int32_t i = 0; shop && gpDatabase && i < gpDatabase->CountShopPacks(shop) && count < kMaxBrands; ++i) {
        const uint8_t* pack = gpDatabase->GetShopPack(shop, i);
        const uint8_t* car = nullptr;
        // The row is raw bytes, so the pointer at its start is copied out; reading it through a
        // cast could break alignment rules.
        if (pack)
            std::memcpy(&car, pack, sizeof car); // the pack's base car row
        const uint8_t* brand = car ? gpDatabase->GetCarBrand(car) : nullptr;
        // Bit 1 of the flags must be set on both the car and its brand. Brands are told apart by
        // their row pointer, which is enough because they come from the same table.
        if (!brand || !(gpDatabase->GetCarFlags(car) & 1u) || !(gpDatabase->GetBrandFlags(brand) & 1u) ||
            std::find(brands, brands + count, brand) != brands + count)
            continue;
        brands[count++] = brand;
        if (!list.empty())
            list += '\n';
        list += GSDatabase::NameOfRow(kDbBrands, brand);
    }
    if (list.size() > kMaxText)
        list.resize(kMaxText);
    return list;
}

} // namespace

void MngSpots::FillTuningPanel(const uint8_t* spot)
{
    const uint64_t key = SpotData::Key(spot);
    const uint8_t* shop = gpDatabase ? gpDatabase->FindCarShopByName(key) : nullptr;
    movie->SetVariableString("/:brands_list", SpotsShopPackBrands(shop).c_str());
    // The brand list is shown in either case, but a lock depends on the player's car. Start leaves
    // carId at 0 when there is none.
    if (!carId || !gpDatabase)
        return;
    auto lock = [this](uint64_t text) { SpotsLock(movie, text); };
    // From the widest reason to the narrowest: the car is in no available pack, this shop has no
    // pack for it, or it is a rental.
    if (!gpDatabase->IsCarInAvailablePack(carId))
        lock(53946810);
    else if (!gpDatabase->IsCarInShopPacks(&key, carId))
        lock(62455810);
    else if (gpPlayerData && gpPlayerData->IsRentalCarActive())
        lock(58165810);
}

void MngSpots::FillClubPanel(const uint8_t* spot)
{
    PlayerSave* save = gpPlayerData ? gpPlayerData->GetSave() : nullptr;
    if (!save)
        return;
    const Driver& driver = save->GetDriver();
    // The key is stored as two 32-bit halves, the low one first: 2 and 1 make 0x100000002. The
    // cast before the shift keeps the high half from being lost.
    const uint64_t club = uint64_t(driver.clubKey[1]) << 32 | driver.clubKey[0];
    // A key of 0 means the player has no club, and must not match a spot whose key is 0 either.
    if (club == 0 || club != SpotData::Key(spot))
        return;
    movie->SetVariableInt("/:IsMyClub", 1);
    // One byte longer than the stored name and zeroed, so the text is terminated even when the
    // name fills its field.
    char name[Driver::kClubNameSize + 1] = {};
    std::memcpy(name, driver.clubName, Driver::kClubNameSize);
    movie->SetVariableString("/:SpotName", name);
}

void MngSpots::RebuildGarageList()
{
    houseKey = uint64_t(-1);
    garageCarCount = 0;
    // Page -1 does not occur, so UpdateGarageLines rewrites the lines even if the new house has as
    // many cars as the last one.
    shownPage = -1;
    if (current && current->spot && SpotData::Kind(current->spot) == SpotData::kHouse &&
        SpotPlayerOwnsHouse(SpotData::Key(current->spot)))
        houseKey = SpotData::Key(current->spot);
    UpdateGarageLines();
}

void MngSpots::UpdateGarageLines()
{
    const char* names[10] = {};
    int32_t count = 0;
    if (houseKey != uint64_t(-1)) {
        SpotMapHost fallback;
        count = std::min((host ? *host : fallback).HouseCarNames(houseKey, names), 10);
    }
    // Three cars to a page, rounded up, with at least one page. Seven cars make three pages; when
    // the timer stands at 4.2 the page is 4 % 3 = 1, which shows cars 4 to 6.
    const int32_t pages = std::max(1, (count + 2) / 3);
    const int32_t page = count > 0 ? int32_t(std::floor(pagingTimer)) % pages : 0;
    // This runs at each update, so the movie is written to just when the page or the number of
    // cars changes.
    if (page == shownPage && count == garageCarCount)
        return;
    shownPage = page;
    garageCarCount = count;
    for (int32_t line = 0; line < 3; ++line) {
        const int32_t car = page * 3 + line;
        if (car < count)
            std::snprintf(garageLines[line], sizeof garageLines[line], "%d-%s", car + 1, names[car] ? names[car] : "");
        else
            garageLines[line][0] = '\0';
        if (movie) {
            char path[32];
            std::snprintf(path, sizeof path, "/:garage_list%d", line + 1);
            movie->SetVariableStringRef(path, garageLines[line]);
        }
    }
}

void MngSpots::ApplyFilterBoxes()
{
    // The reverse of ShowFilterTexts: here the movie's boxes are read into the filter. Without a
    // movie the selections stay as they are.
    if (movie)
        for (const SpotsCheckBox& box : kSpotsCheckBoxes) {
            uint32_t& word = SpotsSelectionWord(box.selection);
            char path[32];
            std::snprintf(path, sizeof path, "/:%s", box.variable);
            word = movie->GetVariableInt(path) ? (word | box.mask) : (word & ~box.mask);
        }
    RefreshFilterView();
    // The item order depends on which items pass the filter, so UpdateSelection has to sort again.
    resortNeeded = true;
}

// Steps through no group, each of the nine groups and all groups, in a ring. Going forward, 0x1000
// becomes 0x2000, 0x100000 becomes 0x1FF000, and that becomes 0. If several groups are set, the
// lowest is the one that moves. Bits outside 12 to 20 are kept.
uint32_t MngSpots::StepChallengeGroups(uint32_t selection, bool next)
{
    constexpr uint32_t kAll = 0x1FFu << 12;
    const uint32_t groups = selection & kAll;
    const uint32_t rest = selection & ~kAll;
    uint32_t result;
    if (groups == kAll)
        result = next ? 0u : (1u << 20);
    else if (groups == 0)
        result = next ? (1u << 12) : kAll;
    else {
        const int32_t i = SpotsLowestGroup(selection, 12);
        const uint32_t without = groups & ~(1u << (12 + i));
        if (next)
            result = i == 8 ? kAll : without | (1u << (13 + i));
        else
            result = i == 0 ? without : without | (1u << (11 + i));
    }
    return rest | result;
}

// Like StepChallengeGroups but on bits 10 to 18 and without an empty step: all groups are followed
// by the first one, and going back from 0x400 gives 0x7FC00. A selection with no group set is
// returned unchanged.
uint32_t MngSpots::StepPlayGroups(uint32_t selection, bool next)
{
    constexpr uint32_t kAll = 0x1FFu << 10;
    const uint32_t groups = selection & kAll;
    const uint32_t rest = selection & ~kAll;
    if (groups == 0)
        return selection;
    uint32_t result;
    if (groups == kAll)
        result = next ? (1u << 10) : (1u << 18);
    else {
        const int32_t i = SpotsLowestGroup(selection, 10);
        const uint32_t without = groups & ~(1u << (10 + i));
        if (next)
            result = i == 8 ? kAll : without | (1u << (11 + i));
        else
            result = i == 0 ? kAll : without | (1u << (9 + i));
    }
    return rest | result;
}

void MngSpots::StepFilterGroup(bool next)
{
    if (!movie)
        return;
    char which[32] = {};
    movie->GetVariableText("/:WhatFilter", which, sizeof which);
    // The movie names the filter line that is active. Another name changes no selection, and the
    // texts are just written again.
    if (std::strcmp(which, "chall_rest") == 0)
        gSpotFilter.challengeSelection = StepChallengeGroups(gSpotFilter.challengeSelection, next);
    else if (std::strcmp(which, "playVtype") == 0)
        gSpotFilter.menu3Selection = StepPlayGroups(gSpotFilter.menu3Selection, next);
    ShowFilterTexts();
}

void MngSpots::ShowFilterTexts()
{
    if (!movie)
        return;
    for (const SpotsCheckBox& box : kSpotsCheckBoxes) {
        char path[32];
        std::snprintf(path, sizeof path, "/:%s", box.variable);
        movie->SetVariableInt(path, (SpotsSelectionWord(box.selection) & box.mask) == box.mask ? 1 : 0);
    }
    // Shows one row of group bits as text and icon: a text for all nine, another for none, and
    // otherwise the name of the lowest group set. The two calls below differ in the bit offset and
    // in the icon for none.
    auto groupTexts = [this](uint32_t selection, int32_t offset, const char* textVar, const char* iconVar,
                             uint64_t allText, const char* noneIcon, uint64_t noneText) {
        const uint32_t groups = (selection >> offset) & 0x1FFu;
        if (groups == 0x1FFu) {
            movie->SetVariableString(textVar, SpotsDatabaseText(0, allText));
            movie->SetVariableString(iconVar, "all_groups");
        } else if (groups == 0) {
            movie->SetVariableString(textVar, SpotsDatabaseText(0, noneText));
            movie->SetVariableString(iconVar, noneIcon);
        } else {
            const int32_t g = SpotsLowestGroup(selection, offset);
            movie->SetVariableString(iconVar, kSpotsGroups[g].icon);
            // The group restriction's text names the group through the localisation
            // parameter "GROUP", which goes again once the text is expanded.
            const char* pattern = SpotsDatabaseText(0, kSpotsGroupRestrictionText);
            char text[MngFlashLocalize::kSlotTextSize];
            std::snprintf(text, sizeof text, "%s", pattern);
            if (gpMngFlashLocalize) {
                gpMngFlashLocalize->SetParam("GROUP", SpotsDatabaseText(1, kSpotsGroups[g].text));
                gpMngFlashLocalize->Format(text, sizeof text, pattern);
                gpMngFlashLocalize->ClearParams();
            }
            movie->SetVariableString(textVar, text);
        }
    };
    groupTexts(gSpotFilter.challengeSelection, 12, "/:f_t_ChallRestriction", "/:f_i_ChallRestriction", 59736810,
               "all_groups", 59765810);
    groupTexts(gSpotFilter.menu3Selection, 10, "/:f_t_PlayVtype", "/:f_i_PlayVtype", 5471247, "", 62145810);
    const uint8_t menu = SpotsEffectiveMenu();
    const int32_t number = menu == SpotFilter::kMenuChallenges ? 1
                           : menu == SpotFilter::kMenuServices ? 2
                           : menu == SpotFilter::kMenu3        ? 3
                           : menu == SpotFilter::kMenuBookmarks ? 4
                                                                : 0;
    movie->SetVariableInt("/:num_menu", number);
}

// The high byte is the opacity: 0 hides an item the filter rejects, 0x7D dims one that cannot be
// used yet, and 0xFF shows it fully. Bookmarks depend on no road or feature, so they are decided
// first.
uint32_t MngSpots::GetItemColour(const SpotMapItem& item) const
{
    constexpr uint32_t kWhite = 0xFFFFFFFFu, kDimmed = 0x7DFFFFFFu;
    if (!PassesFilter(item, true))
        return 0x00FFFFFFu;
    if (item.bookmarkIndex >= 0 || item.filter.categories == SpotFilterBlock::kCategoryBookmark)
        return kWhite;
    if (item.filter.categories == 4) {
        UNIMPLEMENTED_ONCE(); // the fixed markers' colour
        return kWhite;
    }
    uint16_t road = 0;
    uint8_t segment = 0;
    if (const uint8_t* spot = item.spot) {
        const uint8_t kind = SpotData::Kind(spot);
        if (kind == 2 && IsFeatureLocked(kFeatureBikeDealers))
            return kDimmed;
        if (kind == 6) {
            UNIMPLEMENTED_ONCE(); // the drive-ins' colour
            return kDimmed;
        }
        if (kind == SpotData::kService && SpotData::SubKind(spot) == 9 && IsFeatureLocked(kFeatureSpecialPaint))
            return kDimmed;
        road = SpotData::RoadId(spot);
        segment = SpotData::Segment(spot);
    } else if (const auto* challenge = static_cast<const EntityExtraChallenge*>(item.instantChallenge)) {
        if (challenge->nearestRoad < 0 || challenge->nearestSegment < 0)
            return SpotsTutorialRuns() ? kWhite : kDimmed;
        road = uint16_t(challenge->nearestRoad);
        segment = uint8_t(challenge->nearestSegment);
    } else {
        return kWhite;
    }
    // Road 0 means the item depends on no road, the same rule by which CollectItems does not hide
    // it.
    if (road == 0)
        return kWhite;
    SpotMapHost fallback;
    if (!(host ? *host : fallback).RoadOpen(road, segment))
        return SpotsTutorialRuns() ? kWhite : kDimmed;
    return kWhite;
}

MapMarker MngSpots::MakeMarker(const SpotMapItem& item)
{
    MapMarker marker;
    marker.category = item.filter.categories;
    // Only the low eight bits are carried over: 0x13B0 arrives as 0xB0, without the solo and group
    // bits.
    marker.challengeBits = uint8_t(item.filter.challengeBits);
    marker.serviceBits = uint8_t(item.filter.serviceBits);
    marker.spot = item.spot;
    marker.hasEntity = item.instantChallenge != nullptr;
    marker.entityType = item.instantChallenge && item.instantChallenge->RecordHeader()
                            ? item.instantChallenge->TypeCode()
                            : 0;
    marker.brand = item.shownBrand;
    marker.position[0] = item.position.x;
    marker.position[1] = item.position.y;
    marker.position[2] = item.position.z;
    marker.position[3] = item.position.w;
    marker.sourceIndex = item.sourceIndex;
    marker.bookmarkIndex = item.bookmarkIndex;
    marker.instantChallenge = item.instantChallenge;
    return marker;
}

void MngSpots::DeleteBookmark()
{
    if (!current || current->bookmarkIndex < 0 || current->bookmarkIndex >= bookmarkCount)
        return;
    // Both numbers are copied out first, because the erase below shifts the items and the entry is
    // overwritten when the bookmarks move up.
    const int32_t i = current->bookmarkIndex;
    const int32_t pictureNumber = bookmarks[i].pictureNumber;
    if (gpFlashPopup)
        gpFlashPopup->ShowWaiting(58435810, 3.0f, 0, nullptr, nullptr, true);
    const size_t at = size_t(current - items.data());
    items.erase(items.begin() + std::ptrdiff_t(at));
    // Bookmark indices follow the array, which closes the gap below: after deleting bookmark 1 of
    // four, 2 and 3 become 1 and 2. Source indices are not renumbered; they keep a gap but stay
    // unique.
    for (SpotMapItem& item : items)
        if (item.bookmarkIndex > i)
            --item.bookmarkIndex;
    itemCount = int32_t(items.size());
    for (int32_t b = i; b + 1 < bookmarkCount; ++b)
        bookmarks[b] = bookmarks[b + 1];
    bookmarks[bookmarkCount - 1] = BookmarkEntry{};
    --bookmarkCount;
    WriteBookmarks(bookmarkCount, bookmarks);
    char file[32];
    std::snprintf(file, sizeof file, "%d.jpg", pictureNumber);
    if (gpFile) {
        gpFile->DeleteFromContext(kSpotsBookmarkContext, file);
        gpFile->SetContextHold(false);
    }
    // The erase moved the items behind the deleted one, so every pointer into the array is dropped
    // before UpdateSelection looks for a new current item.
    current = nullptr;
    visible.clear();
    for (SpotMapItem*& n : neighbours)
        n = nullptr;
    UpdateSelection();
}

// ---- pictures

void MngSpots::UpdatePictures(float delta)
{
    pictureTimer += delta;
    if (!pictureMutex)
        return;
    ShowDecodedPicture();
    // Items other than bookmarks get their picture from the host's source. Bookmark pictures are
    // files of the player and go through the worker below.
    if (current && current->bookmarkIndex < 0) {
        UpdateSpotPicture();
        return;
    }
    if (!current || current->bookmarkIndex < 0 || current->bookmarkIndex >= bookmarkCount || pictureTimer <= 0.0f)
        return;
    const int32_t p = bookmarks[current->bookmarkIndex].pictureNumber;
    // The job is queued after the guarded block has ended. Without a worker LoadBookmarkPicture
    // runs right here and takes the same mutex, which this thread must not be holding then.
    bool queue = false;
    {
        MutexGuard guard(*pictureMutex);
        // One request at a time: -1 means the worker has nothing of ours. If the cursor moves on
        // during a load, the next update after it finishes asks for the new picture.
        if (requestedPicture != -1)
            return;
        if (p == loadedPicture) {
            if (movie)
                movie->SetVariableInt("/:InfosLoaded", 1);
            // Back on the bookmark whose picture is loaded: it shows again without a new load.
            if (picture && !hookRegistered)
                RegisterPictureHook();
            return;
        }
        if (movie)
            movie->SetVariableInt("/:InfosLoaded", 0);
        picture = nullptr;
        requestedPicture = p;
        loadedPicture = -1;
        queue = true;
    }
    if (hookRegistered) {
        gFlashRenderHooks.Unregister(&SpotsPictureHook);
        hookRegistered = false;
    }
    if (queue && !(gpEngineInstance && gpEngineInstance->QueueResource(this)))
        LoadBookmarkPicture(); // without the worker (tools and tests) the load runs at once
}

void MngSpots::UpdateSpotPicture()
{
    if (!current->spot && !current->instantChallenge)
        return;
    {
        MutexGuard guard(*pictureMutex);
        // A bookmark picture is still being read. Starting another now would let its late result
        // replace the picture of this item.
        if (requestedPicture != -1)
            return;
    }
    SpotPictureSource* source = host ? host->Pictures() : nullptr;
    // Two flags carry the progress over several updates: requested while the source is loading,
    // loaded once a picture or the fallback is shown. RefreshPanel clears both for a new item.
    if (pictureRequested) {
        if (!source || !source->Completed())
            return;
        pictureRequested = false;
        pictureLoaded = true;
        ShowSpotPicture(source->Picture());
        return;
    }
    if (pictureLoaded)
        return;
    // The source may still be busy with the item selected before; this one waits for a later
    // update.
    if (source && source->Loading())
        return;
    bool started = false;
    if (source) {
        const uint8_t* spot = current->spot;
        if (spot && SpotData::Kind(spot) == SpotData::kHouse) {
            const HouseRow* house = gpDatabase ? gpDatabase->FindHouse(SpotData::Key(spot)) : nullptr;
            started = house && house->identifier && source->LoadHouse(house->identifier);
        } else if (current->instantChallenge) {
            const char* name = static_cast<EntityExtraChallenge*>(current->instantChallenge)->GetChallengeText();
            started = name && source->LoadScreenshot(name, 0);
        } else if (SpotData::Kind(spot) == SpotData::kChallenge) {
            char code[9];
            SpotData::Code(spot, code);
            started = source->LoadScreenshot(code, 1);
        } else {
            char name[64];
            MakeSpotPictureName(spot, name, sizeof name);
            started = source->LoadScreenshot(name, 2);
        }
    }
    pictureItem = current;
    if (started) {
        pictureRequested = true;
        return;
    }
    // Nothing to load: the fallback picture is shown for this item.
    pictureLoaded = true;
    ShowSpotPicture(nullptr);
}

void MngSpots::MakeSpotPictureName(const uint8_t* spot, char* out, size_t size)
{
    // The record's picture name (its second 8 bytes, NUL-padded), not the code of its key.
    char code[9] = {};
    std::memcpy(code, spot + 8, 8);
    GridCell cell;
    StreamingManager::WorldToCell(Vec4{SpotData::X(spot), SpotData::Y(spot), SpotData::Z(spot), 1.0f}, &cell);
    // The four cell numbers are written without separators, so a picture name AB01 in area 3, 5
    // and sector 1, 2 gives "AB01_3512".
    std::snprintf(out, size, "%s_%d%d%d%d", code, cell.areaX, cell.areaZ, cell.sectorX, cell.sectorZ);
}

void MngSpots::ShowSpotPicture(Material* loaded)
{
    // The "undf" texture of the screens bank replaces a missing picture. If the bank did not load
    // either, nothing is registered and no picture is drawn.
    picture = loaded ? loaded : screens.FindTexture("undf");
    if (picture)
        RegisterPictureHook();
}

void MngSpots::instanciate()
{
    // The entry point for the job that UpdatePictures queues; the same function serves the direct
    // call, so both ways hand over their result alike.
    LoadBookmarkPicture();
}

void MngSpots::LoadBookmarkPicture()
{
    int32_t p = -1;
    {
        MutexGuard guard(*pictureMutex);
        p = requestedPicture;
    }
    if (p == -1)
        return;
    char file[32];
    std::snprintf(file, sizeof file, "%d.jpg", p);
    // Only read and decoded here; the main thread uploads it and registers the draw hook.
    DecodedPicture loaded;
    // Reads the file without holding the mutex, so the main thread does not have to wait for the
    // disk when it checks the request.
    const bool ok = screenshot.ReadPicture(file, kSpotsBookmarkContext, nullptr, 0, loaded);
    MutexGuard guard(*pictureMutex);
    decoded = std::move(loaded);
    decodedFailed = !ok;
    decodedReady = true;
    // Set after a failed read as well, so a broken or missing file is not requested again at each
    // update; ShowDecodedPicture then shows the fallback.
    loadedPicture = p;
    requestedPicture = -1;
}

void MngSpots::ShowDecodedPicture()
{
    DecodedPicture shown;
    bool failed = false;
    {
        MutexGuard guard(*pictureMutex);
        if (!decodedReady)
            return;
        decodedReady = false;
        // The pixels are moved out under the lock and turned into a texture after it, which keeps
        // the locked part short.
        shown = std::move(decoded);
        failed = decodedFailed;
    }
    picture = !failed && !shown.pixels.empty() ? screenshot.ShowPicture(shown) : nullptr;
    if (!picture)
        picture = screens.FindTexture("undf");
    if (picture)
        RegisterPictureHook();
    if (movie)
        movie->SetVariableInt("/:InfosLoaded", 1);
}

void MngSpots::RegisterPictureHook()
{
    // Called again while registered, it keeps the hook and does not mark the picture as fresh. A
    // new registration does, and the hook then skips its first frame.
    if (hookRegistered)
        return;
    pictureFresh = true;
    gFlashRenderHooks.Register(kSpotsPictureHook, &SpotsPictureHook, this);
    hookRegistered = true;
}
