/*
 * Gathers the houses a realtor spot offers, loads the picture bank of the selected one and draws
 * its pictures in place of named Flash sprites. Build fills and sorts the entries, then Select
 * sends one to the movie and asks for its pictures. A request with a callback is only noted;
 * PumpPendingLoad must be called repeatedly to start it, and the bank calls back once its
 * materials can be found. The list of owned houses borrows the same bank, so opening it takes the
 * pictures from the catalogue and closing it builds the catalogue again.
 */
#include "game/estates/realtor_catalogue.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "core/text_format.h"
#include "database/gs_database.h"
#include "database/house_row.h"
#include "filesystem/gs_file.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_sprite.h"
#include "game/estates/gm_estates.h"
#include "game/freeride/mng_screenshots.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "krv_instance.h"
#include "platform/thread.h"
#include "player_data/saved_garage.h"
#include "world/mng_sector_name.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kRealtorRenderType = 1;
constexpr int32_t kRealtorMaterialSubtype = 2;
constexpr int32_t kRealtorBitmapSubtype = 3;

// While set, this movie wins over the one gpFlash knows; null brings the normal lookup back.
FlashPlayer* gShopsMovieOverride = nullptr;

// Null until the scenario system exists, so callers test the table before they walk it.
const SpotTable* RealtorSpots()
{
    return gpScenaric ? &gpScenaric->GetSpotTables().world : nullptr;
}

// Text beyond 63 characters is cut, and null becomes an empty string.
void RealtorCopyName(char (&out)[64], const char* text)
{
    std::snprintf(out, sizeof out, "%s", text ? text : "");
}

// The picture of a placeholder: its rectangle on screen and the alpha of the sprite.
void RealtorDrawMaterial(FlashDrawTarget* context, FlashPlayer* movie, const char* spritePath, Material* material)
{
    FlashSpriteRef ref;
    // A null material is normal here: FindMaterial gives null until the bank is loaded, and the
    // placeholder then gets no picture.
    if (!context || !movie || !material || !movie->HasSprite(spritePath) || !movie->GetSprite(spritePath, ref))
        return;
    float bounds[4] = {};
    ref.GetMatrix(53, bounds);
    // The sprite's alpha is a percentage, so 50 becomes 127 of 255; the clamp keeps values outside
    // 0 to 100 from spilling into the colour bits when shifted.
    const int32_t alpha = std::clamp(int32_t(ref.GetProperty(6) * 2.55f), 0, 255);
    // The bounds come as left, top, width and height, while the quad wants left, top, right and
    // bottom.
    const float rect[4] = {bounds[0], bounds[1], bounds[0] + bounds[2], bounds[1] + bounds[3]};
    const float window[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    DrawPictureQuad(context, material, rect, window, uint32_t(alpha) << 24 | 0x00FFFFFFu);
}

} // namespace

FlashPlayer* GetShopsMovie()
{
    if (gShopsMovieOverride)
        return gShopsMovieOverride;
    return gpFlash ? gpFlash->GetPlayer(RealtorCatalogue::kMovie) : nullptr;
}

void SetShopsMovieOverride(FlashPlayer* movie) { gShopsMovieOverride = movie; }

const HouseRow* FindHouseRecord(uint64_t key)
{
    // Key 0 stands for no house, which lets callers pass the result of KeyAt without testing it.
    return gpDatabase && key ? gpDatabase->FindHouse(key) : nullptr;
}

// The identifier becomes a file name inside the pictures folder, so separators and ".." are
// refused: "villa" passes, "a/b" and "..x" do not.
bool IsPlainHouseIdentifier(const char* identifier)
{
    return identifier && identifier[0] && !std::strchr(identifier, '/') && !std::strchr(identifier, '\\') &&
           !std::strstr(identifier, "..");
}

void SetSpotAddress(FlashPlayer* movie, const uint8_t* spot)
{
    if (!movie || !spot)
        return;
    // Without a sector manager or a name for the position, the fixed fallback text below is shown;
    // the address is cut to 31 characters.
    const char* district =
        gpMngSectorName ? gpMngSectorName->GetSectorName(SpotData::X(spot), SpotData::Y(spot), SpotData::Z(spot)) : nullptr;
    char text[32];
    std::snprintf(text, sizeof text, "%s", district ? district : "Zazi");
    movie->SetVariableString("/:Adress", text);
}

// ---- the picture bank ----------------------------------------------------------------------

HousePictureBank::HousePictureBank() = default;

HousePictureBank::~HousePictureBank() { Unload(); }

void HousePictureBank::WaitForLoad()
{
    // Only a load in progress can still have a reader or the worker holding a pointer to this
    // bank.
    if (state != kStateLoading)
        return;
    // File reads are drained before the worker job is cancelled, because loadContent is what
    // queues the job: a read ending after the cancel could queue it again.
    if (BankFileSource* source = files ? files : gpFile)
        source->WaitAllLoads();
    // A failed cancel can mean the worker already has this bank, so the loop yields until it has
    // moved on or gone idle.
    if (gpEngineInstance && !gpEngineInstance->CancelResource(this))
        while (gpEngineInstance->GetWorkerCurrentJob() == this && !gpEngineInstance->IsWorkerIdle())
            platform::YieldThread();
}

bool HousePictureBank::Load(const char* identifier, Callback done, void* user)
{
    // The same name, loaded or still loading, succeeds at once, but the new callback is neither
    // stored nor run. PumpPendingLoad makes up for that itself.
    if (identifier && name[0] && std::strcmp(identifier, name) == 0)
        return true;
    WaitForLoad();
    if (state != kStateEmpty)
        Unload();
    // The previous bank is already gone at this point, so a refused identifier leaves the bank
    // empty.
    if (!IsPlainHouseIdentifier(identifier)) {
        LOG_WARN("House pictures '%s' skipped: the house identifier is not a plain file name\n",
                 identifier ? identifier : "");
        return false;
    }
    const std::string root = gpConfig ? gpConfig->resPath : "";
    char path[256];
    // The resource path must end with its own separator: "data/" and "villa" give
    // "data/FrontEnd/AllRes/RealtorScr/villa.bnk".
    std::snprintf(path, sizeof path, "%sFrontEnd/AllRes/RealtorScr/%s.bnk", root.c_str(), identifier);
    // Name, callback and state are set before the read starts, since instanciate ignores a bank
    // that is not in the loading state and the read might end within the call.
    RealtorCopyName(name, identifier);
    callback = done;
    callbackUser = user;
    streamed = true;
    state = kStateLoading;
    if (IsLoaded())
        return true;
    BankFileSource* source = files ? files : gpFile;
    if (!source || !Bank::Load(source, path, imageBuffer, imageBuffer ? kBufferSize : 0, true)) {
        // Clearing the name matters: otherwise the next request for this house would match it
        // above and report success with nothing loaded.
        name[0] = '\0';
        callback = nullptr;
        state = kStateEmpty;
        return false;
    }
    return true;
}

void HousePictureBank::loadContent()
{
    if (streamed && gpEngineInstance) {
        // The flag is raised before queueing because the worker may take the job at once. When the
        // queue refuses it, the flag is dropped and the bank is built here on the calling thread.
        flags |= kFlagPending;
        if (gpEngineInstance->QueueResource(this))
            return;
        flags = uint8_t(flags & ~kFlagPending);
    }
    instanciate();
}

// Runs on the worker or on the loading thread, depending on loadContent, and so does the
// completion it calls.
void HousePictureBank::instanciate()
{
    if (!IsLoaded() || state != kStateLoading)
        return;
    uint32_t size = 0;
    uint8_t* entry = FindFirst(kRealtorRenderType, kRealtorMaterialSubtype, &size);
    materialLoaded = entry && material.Load(entry, size);
    if (!materialLoaded) {
        // Without its material the bank can show nothing: it ends empty rather than stay
        // loading and hold back every later load. Its completion never runs.
        Bank::Unload();
        name[0] = '\0';
        callback = nullptr;
        state = kStateEmpty;
        return;
    }
    bitmapCount = 0;
    for (uint8_t* bitmap = FindFirst(kRealtorRenderType, kRealtorBitmapSubtype, &size);
         bitmap && bitmapCount < kMaxBitmaps; bitmap = FindNext(kRealtorRenderType, kRealtorBitmapSubtype, &size)) {
        // A bitmap that fails to load does not advance the count, so its slot is used again and
        // the loaded ones stay packed from 0, as ReleaseFiles expects.
        if (!bitmaps[bitmapCount].Load(bitmap, size))
            continue;
        collection.AddBitmapFile(&bitmaps[bitmapCount]);
        // A bitmap beyond the material's records keeps no record to patch.
        if (Material* record = material.GetMaterial(uint32_t(bitmapCount)))
            SetPictureMaterialRecord(record, 0);
        ++bitmapCount;
    }
    collection.AddMaterialFile(&material);
    // The state changes before the completion runs, so the callback can already find materials.
    state = kStateLoaded;
    if (Callback done = callback) {
        // Cleared before the call, so that a new load started from inside the callback keeps the
        // callback it sets.
        callback = nullptr;
        done(this, callbackUser);
    }
}

// Each file leaves the collection before it is unloaded, so the collection never refers to a dead
// file. With nothing loaded this does nothing.
void HousePictureBank::ReleaseFiles()
{
    for (int32_t i = 0; i < bitmapCount; ++i) {
        collection.RemoveBitmapFile(&bitmaps[i]);
        bitmaps[i].Unload();
    }
    bitmapCount = 0;
    if (materialLoaded) {
        collection.RemoveMaterialFile(&material);
        material.Unload();
        materialLoaded = false;
    }
}

// Blocks while a load is running. A job still in the queue is dropped without its callback, but
// one the worker has begun finishes first and may call back during the wait. The files go before
// the bank whose entries they were loaded from.
void HousePictureBank::Unload()
{
    WaitForLoad();
    ReleaseFiles();
    Bank::Unload();
    name[0] = '\0';
    callback = nullptr;
    state = kStateEmpty;
}

Material* HousePictureBank::FindMaterial(const char* materialName) const
{
    return state == kStateLoaded && materialLoaded ? material.FindMaterialByName(materialName) : nullptr;
}

// ---- the catalogue -------------------------------------------------------------------------

void RealtorCatalogue::Add(const HouseRow& house, const uint8_t* spot, bool owned)
{
    // Houses beyond the capacity are dropped. The entry borrows its texts and spot from the
    // database and the spot table, so both must outlive it.
    if (count >= kCapacity)
        return;
    CatalogueEntry& entry = entries[count++];
    entry.name = house.name;
    entry.identifier = house.identifier;
    entry.order = house.order;
    entry.price = house.price;
    entry.resale = house.resale;
    entry.places = house.places;
    entry.owned = owned;
    entry.spot = spot;
}

// Only fills the entries and the movie's counters; Select has to follow before a house or its
// pictures appear.
void RealtorCatalogue::Build(const uint8_t* spot)
{
    movie = GetShopsMovie();
    SetPictureHooks(false);
    count = current = 0;
    if (spot && SpotData::Kind(spot) == SpotData::kHouse) {
        agency = false;
        if (const HouseRow* house = FindHouseRecord(SpotData::Key(spot)))
            Add(*house, spot, false);
    } else {
        // Without a spot the agency sells nothing.
        agency = true;
        const SpotTable* spots = spot ? RealtorSpots() : nullptr;
        const uint64_t agencyKey = spot ? SpotData::Key(spot) : 0;
        for (uint32_t i = 0; spots && i < spots->count && count < kCapacity; ++i) {
            const uint8_t* record = spots->Record(i);
            if (SpotData::Kind(record) != SpotData::kHouse)
                continue;
            const HouseRow* house = FindHouseRecord(SpotData::Key(record));
            // The house row names its agency by text, so the name is hashed to compare it with the
            // key of the agency's spot.
            if (!house || !house->agency || ComputeNameKey(house->agency) != agencyKey)
                continue;
            Add(*house, record, gpGarage && gpGarage->OwnsHouse(SpotData::Key(record)));
        }
        if (count > 1)
            std::stable_sort(entries, entries + count, [](const CatalogueEntry& a, const CatalogueEntry& b) {
                if (a.order != b.order)
                    return int64_t(a.order) - int64_t(b.order) < 0;
                return int64_t(a.price) - int64_t(b.price) < 0;
            });
    }
    if (movie) {
        movie->SetVariableInt("/:nb_houses", count);
        // The movie counts houses from 1, while current starts at 0.
        movie->SetVariableInt("/:num_house", 1);
    }
}

bool RealtorCatalogue::Select(Callback done, void* user, int32_t index)
{
    // The index is kept even when the checks below fail; in that case neither the movie nor the
    // pictures change.
    current = index;
    const CatalogueEntry* entry = Selected();
    const SpotTable* spots = RealtorSpots();
    if (!entry || !entry->spot || !spots || spots->IndexOf(SpotData::Key(entry->spot)) < 0)
        return false;
    if (movie) {
        char price[32];
        movie->SetVariableString("/:CurHouse", entry->name ? entry->name : "");
        movie->SetVariableString("/:PriceHouse", FormatThousands(price, entry->price));
        movie->SetVariableInt("/:GarPlaces", entry->places);
        movie->SetVariableInt("/:state_sold", entry->owned ? 1 : 0);
        SetSpotAddress(movie, entry->spot);
    }
    RequestPictures(done, user, entry->identifier);
    // True means the entry was shown, not that its pictures are loaded or even exist.
    return true;
}

// Passes the bank's completion on to whoever made the request, on the thread that built the bank.
void RealtorCatalogue::OnBankLoaded(HousePictureBank*, void* user)
{
    auto* self = static_cast<RealtorCatalogue*>(user);
    if (Callback done = self->loadedCallback)
        done(self->loadedUser);
}

void RealtorCatalogue::RequestPictures(Callback done, void* user, const char* identifier)
{
    // With a callback the request is only stored, and a newer one replaces it. The hooks go off so
    // that the previous house's pictures are not drawn meanwhile. A null identifier is stored as
    // an empty name, which Load later refuses without calling back.
    if (done) {
        SetPictureHooks(false);
        RealtorCopyName(pendingName, identifier);
        pendingUser = user;
        pendingCallback = done;
        return;
    }
    // Without a callback the load starts right here, after waiting for any load still running.
    pictures.Unload();
    loadedCallback = nullptr;
    pictures.Load(identifier, nullptr, nullptr);
}

void RealtorCatalogue::PumpPendingLoad()
{
    if (!pendingCallback)
        return;
    // The same house again keeps its pictures (and is not asked for twice).
    if (pictures.GetState() == HousePictureBank::kStateLoaded && std::strcmp(pictures.GetName(), pendingName) != 0)
        pictures.Unload();
    // Tries again on a later call, as Load would block until the running load ends.
    if (pictures.GetState() == HousePictureBank::kStateLoading)
        return;
    // The request moves out of the pending fields before loading, so a callback may safely store
    // the next one.
    loadedCallback = pendingCallback;
    loadedUser = pendingUser;
    pendingCallback = nullptr;
    // Must be read before Load, which returns early for the same house without calling back. The
    // completion is then run here; for a fresh load the bank runs it, so it is not run twice.
    const bool already = pictures.GetState() == HousePictureBank::kStateLoaded;
    pictures.Load(pendingName, &OnBankLoaded, this);
    if (already && loadedCallback)
        loadedCallback(loadedUser);
}

void RealtorCatalogue::SetPictureHooks(bool on)
{
    // Removing the hook first means that switching on twice leaves no double registration.
    gFlashRenderHooks.Unregister(&DrawHousePicture);
    if (!on)
        return;
    for (const char* name : {"outward1", "outward2", "garage1", "garage2", "living1", "living2"})
        gFlashRenderHooks.Register(name, &DrawHousePicture, this);
}

void DrawHousePicture(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState*,
                      const char* spriteName)
{
    auto* catalogue = static_cast<RealtorCatalogue*>(user);
    if (!catalogue || !catalogue->movie || !spriteName)
        return;
    struct Place {
        const char* sprite;
        const char* path;
        const char* material;
    };
    static constexpr Place kPlaces[3] = {{"outward2", "/ss_menu/picts/outward/outward2", "IMG_EXT"},
                                         {"garage2", "/ss_menu/picts/garage/garage2", "IMG_GAR"},
                                         {"living2", "/ss_menu/picts/living/living2", "IMG_LVG"}};
    // A sprite that is not in the table, such as outward1, gets no picture from here.
    for (const Place& place : kPlaces)
        if (std::strcmp(spriteName, place.sprite) == 0)
            RealtorDrawMaterial(context, catalogue->movie, place.path, catalogue->pictures.FindMaterial(place.material));
}

// Draws from the catalogue's bank, which holds the pictures of the list's selected house while the
// list is open.
void DrawListPicture(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState*, const char*)
{
    auto* list = static_cast<FlashListHouses*>(user);
    if (!list || !list->owner || !list->movie)
        return;
    RealtorCatalogue& catalogue = list->owner->GetCatalogue();
    RealtorDrawMaterial(context, list->movie, "/ss_menu/array_houses/homelure", catalogue.pictures.FindMaterial("IMG_EXT"));
}

// ---- the list of owned houses --------------------------------------------------------------

FlashListHouses::FlashListHouses()
{
    flags |= kPointer;
    visibleLines = 1;
}

bool FlashListHouses::OnMessage(const uint32_t* words, FlashPlayer* player)
{
    // The first word says which subscription a message is for; the base list gets the rest. With
    // subscription 7, the words 7, 2, 5 arrive there as 2, 5. Subscription 0 accepts nothing.
    if (!words || subscription == 0 || words[0] != subscription)
        return false;
    return FlashList::OnMessage(words + 1, player);
}

void FlashListHouses::Refresh()
{
    gFlashRenderHooks.Unregister(&DrawListPicture);
    gFlashRenderHooks.Register("homelure", &DrawListPicture, this);
    count = 0;
    const SpotTable* spots = RealtorSpots();
    // Every owned house spot in table order, bonus houses left out; the list holds at most
    // its capacity (further houses are not listed).
    for (uint32_t i = 0; spots && gpGarage && i < spots->count && count < kCapacity; ++i) {
        const uint8_t* record = spots->Record(i);
        const uint64_t key = SpotData::Key(record);
        if (SpotData::Kind(record) != SpotData::kHouse || !gpGarage->OwnsHouse(key))
            continue;
        const HouseRow* house = FindHouseRecord(key);
        // An owned house without a database row stays in the list, though FillLine writes nothing
        // for it.
        if (house && house->IsBonus())
            continue;
        keys[count++] = key;
    }
    SortRows();
    // A closed list needs no update, as Open refreshes the selection itself.
    if (flags & kOpen)
        OnSelectionChanged();
}

uint64_t FlashListHouses::KeyAt(int32_t row) const
{
    // Rows are positions on screen; order maps them to the unsorted keys. A row out of range gives
    // 0, the key of no house.
    return row >= 0 && row < count ? keys[order[row]] : 0;
}

// Sorts the index table and leaves keys untouched. By resale, values 300, 100, 200 turn order 0,
// 1, 2 into 1, 0, 2 and then 1, 2, 0. Comparing every pair is affordable because the list is short
// and capped.
void FlashListHouses::SortRows()
{
    for (int32_t i = 0; i < count; ++i)
        order[i] = i;
    const bool descending = (flags & kSortToggled) != 0;
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = i + 1; j < count; ++j) {
            const HouseRow* a = FindHouseRecord(keys[order[i]]);
            const HouseRow* b = FindHouseRecord(keys[order[j]]);
            // Table order decides when either house has no row or the column is not one of the
            // three below.
            bool greater = order[i] > order[j];
            if (a && b) {
                switch (column) {
                case 0: greater = std::strcmp(a->name ? a->name : "", b->name ? b->name : "") >= 0; break;
                case 1: greater = a->resale > b->resale; break;
                case 2: greater = a->places != b->places ? a->places > b->places : a->resale > b->resale; break;
                default: break;
                }
            }
            // In descending order the test is reversed, so a pair is swapped when the first is not
            // greater.
            if (greater != descending)
                std::swap(order[i], order[j]);
        }
}

void FlashListHouses::Open()
{
    // The catalogue gives up its hooks, pictures and movie first, since the list loads into the
    // same bank.
    if (owner) {
        RealtorCatalogue& catalogue = owner->GetCatalogue();
        catalogue.SetPictureHooks(false);
        catalogue.UnloadPictures();
        catalogue.ClearMovie();
    }
    // No listed house is expected to have this key, so the selection counts as changed and its
    // pictures are requested even if it is the same house as last time.
    lastSelectedKey = ~uint64_t(0);
    OnSelectionChanged();
    FlashList::Open();
}

void FlashListHouses::Close()
{
    if (owner) {
        RealtorCatalogue& catalogue = owner->GetCatalogue();
        // A sale may have changed which houses are owned, so the entries are built anew before
        // Select reads them; the first house is then shown.
        catalogue.Build(owner->GetAgencySpot());
        catalogue.Select(&GMEstates::OnPicturesLoaded, owner, 0);
        owner->RefreshSelectedHouse();
    }
    FlashList::Close();
}

// The arguments are not needed, as SortRows reads the column and direction from the list. The
// selected row may now hold another house, hence the selection update.
void FlashListHouses::Sort(int32_t, FlashPlayer*)
{
    SortRows();
    RefreshLines();
    OnSelectionChanged();
}

void FlashListHouses::FillLine(int32_t row, int32_t line)
{
    const HouseRow* house = FindHouseRecord(KeyAt(row));
    if (!house)
        return;
    char price[32];
    SetLineText(line, "name", house->name ? house->name : "");
    // Shows what the house sells for, not its purchase price, as this list is for selling.
    SetLineText(line, "price", FormatThousands(price, house->resale));
    char places[16];
    std::snprintf(places, sizeof places, "%d", int(house->places));
    SetLineText(line, "places", places);
}

void FlashListHouses::OnSelectionChanged()
{
    if (count <= 0)
        return;
    // The list may have shrunk since the row was chosen: row 3 of four houses becomes row 2 once
    // one is sold.
    const int32_t row = std::clamp(SelectedRow(), 0, count - 1);
    const uint64_t key = KeyAt(row);
    // The same house again keeps its pictures, so refreshing or sorting does not reload them
    // needlessly.
    if (key == lastSelectedKey)
        return;
    if (owner)
        owner->GetCatalogue().UnloadPictures();
    lastSelectedKey = key;
    if (owner)
        owner->SetHouseToSell(key);
    if (movie)
        movie->SetVariableInt("/:InfosLoaded", 0);
    const SpotTable* spots = RealtorSpots();
    if (const uint8_t* spot = spots ? spots->Find(key) : nullptr)
        SetSpotAddress(movie, spot);
    const HouseRow* house = FindHouseRecord(key);
    // Only stores the request; the load begins at the catalogue's next PumpPendingLoad that finds
    // the bank free.
    if (owner && house && house->identifier)
        owner->GetCatalogue().RequestPictures(&GMEstates::OnPicturesLoaded, owner, house->identifier);
}
