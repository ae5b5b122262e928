/*
 * Puts photos and spot pictures over sprites of the movie and answers the album, achievement and
 * statistics pages. In MngCollection a page message publishes the page counts and registers a draw
 * hook, a later message fills the four slots, and the hook draws what the slots hold at that
 * moment. MngSpotPicture loads one picture at a time through SpotPictureBank and registers its
 * hook when the load reports back. Hooks carry a plain pointer to their manager, so Release takes
 * them out before it lets go of the pictures.
 */
#include "game/living/mng_collection.h"
#include "game/living/flash_career_movie.h"

#include "core/logger.h"
#include "filesystem/gs_file.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/flash_popup.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_sprite.h"
#include "game/freeride/mng_photo_mode.h"
#include "game/freeride/mng_screenshots.h"
#include "game/map/map_screenshot.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/bank_vehicle.h"
#include "game/vehicle/car_desc.h"
#include "player_data/achievements_data.h"
#include "player_data/career_movie.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/player_statistics.h"
#include "render/gs_render.h"
#include "world/grid_cell.h"
#include "world/streaming_manager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Null selects the store built on photo files.
AlbumPictureStoreFactory gAlbumStoreFactory = nullptr;

// The album's pictures are the photo files' holders: one decoded picture and its material each.
class AlbumScreenshotStore : public AlbumPictureStore {
public:
    void Create(uint32_t width, uint32_t height, int32_t format) override
    {
        holder.CreateCapture(width, height, uint32_t(format));
    }
    void Release() override { holder.FreeCapture(); }
    void* LoadPicture(const char* fileName, const char* context, char* tag, size_t tagSize) override
    {
        return holder.LoadPicture(fileName, context, tag, tagSize);
    }
    // The context names its own folder; the album's folder is the one the context was made with.
    void* LoadPhoto(const char* context, const wchar_t*, int32_t n) override { return holder.LoadNthPicture(context, n); }
    void* CopyPicture(AlbumPictureStore& other) override
    {
        // Pictures can be copied only between two stores of this class; a store of another kind
        // gives null.
        auto* source = dynamic_cast<AlbumScreenshotStore*>(&other);
        return source ? holder.CopyCapture(source->holder) : nullptr;
    }
    void* GetMaterial() override { return holder.GetMaterial(); }

private:
    MngScreenshots holder;
};

int32_t AlbumReadInt(FlashPlayer* movie, const char* path) { return movie->GetVariableInt(path); }

} // namespace

void SetAlbumPictureStoreFactory(AlbumPictureStoreFactory factory) { gAlbumStoreFactory = factory; }

// The factory is asked at each call, so it has to be set before the stores it should supply are
// made.
std::unique_ptr<AlbumPictureStore> MakeAlbumPictureStore()
{
    return gAlbumStoreFactory ? gAlbumStoreFactory() : std::make_unique<AlbumScreenshotStore>();
}

// The material travels as void* and is cast back here, so a store must hand out a real Material. A
// missing target or material draws nothing, which lets callers pass a picture that is not there.
void DrawLivingPicture(FlashDrawTarget* list, FlashPlayer* movie, const char* spritePath, void* material)
{
    if (list && material)
        DrawPictureOverSprite(list, movie, spritePath, static_cast<Material*>(material));
}

MngCollection::MngCollection()
{
    // The first album made becomes the global one, and a second leaves it in place. The destructor
    // follows the same rule and clears the pointer only if it is its own.
    if (!gpMngCollection)
        gpMngCollection = this;
}

MngCollection::~MngCollection()
{
    if (gpMngCollection == this)
        gpMngCollection = nullptr;
}

bool MngCollection::Init(EngineInstance*)
{
    // Each small store gets its memory once here; later pages load into the same stores.
    for (AlbumSlot& slot : slots)
        slot.store->Create(256, 128, 2);
    // The large picture takes the size of the screen. Width and height fall back separately: a
    // width of 0 with a height of 1080 gives 1280 by 1080.
    const uint32_t width = gpRender && gpRender->width ? gpRender->width : 1280;
    const uint32_t height = gpRender && gpRender->height ? gpRender->height : 720;
    bigStore->Create(width, height, 2);
    return true;
}

// DrawAlbumPhoto counts its calls from this value, so it has to go back to 1 every frame before
// the places are drawn.
void MngCollection::Update(float, float) { drawCounter = 1; }

void MngCollection::Release()
{
    // The hooks read the pictures through this object, so they go before the stores are released.
    gFlashRenderHooks.Unregister(&DrawAlbumPhoto);
    gFlashRenderHooks.Unregister(&DrawBigPhoto);
    for (AlbumSlot& slot : slots) {
        slot.store->Release();
        slot.picture = nullptr;
    }
    bigStore->Release();
    bigPicture = nullptr;
    UNIMPLEMENTED_ONCE(); // the album's online upload service
}

// Forgets the pictures but keeps the stores and their memory for the next page; Release is what
// frees them.
void MngCollection::ClearPage()
{
    for (AlbumSlot& slot : slots)
        slot.picture = nullptr;
    bigPicture = nullptr;
    gFlashRenderHooks.Unregister(&DrawAlbumPhoto);
    gFlashRenderHooks.Unregister(&DrawBigPhoto);
}

// Without the file service the album counts as empty.
int32_t MngCollection::CountPhotos() const { return gpFile ? gpFile->CountContextFiles(kContext, "*.jpg") : 0; }

void* MngCollection::GetFirstPhotoMaterial() const { return slots[0].store->GetMaterial(); }

void MngCollection::OpenWarning()
{
    gFlashPopup.Open(0, kUnopenableText, 11, nullptr, nullptr, nullptr, 0, nullptr, false, true, FlashPopup::kWarning);
}

// Prepares the page counts and the hook only. The thumbnails come later, with the message "chph".
void MngCollection::RefreshAlbum()
{
    for (AlbumSlot& slot : slots)
        slot.picture = nullptr;
    bigPicture = nullptr;
    // A missing file service is treated like a missing folder and ends in the branch that
    // publishes zero pages.
    const int32_t ready = gpFile ? gpFile->ContextReady(kContext, kFolder) : GSFile::kContextMissing;
    // A folder that exists but cannot be opened gives a warning, and the movie's page counts stay
    // as they were.
    if (ready == GSFile::kContextUnopenable) {
        OpenWarning();
        return;
    }
    if (ready == GSFile::kContextReady) {
        const int32_t count = CountPhotos();
        LOG_DEBUG("Photo album: %d photo(s) in context '%s'\n", count, kContext);
        if (!movie)
            return;
        movie->SetVariableInt("/:IsUploadPhoto", 0);
        // Four photos make a page. Ten photos give 3 pages with 2 on the last; eight give 2 pages,
        // and the remainder 0 is published as a full 4.
        movie->SetVariableFloat("/:LastPageNbPhoto", float(count % 4 == 0 ? 4 : count % 4));
        movie->SetVariableInt("/:NbPagePhoto", (count + 3) / 4);
        // A page shown again keeps one hook: a second one would move the draw counter twice a place.
        gFlashRenderHooks.Unregister(&DrawAlbumPhoto);
        // The four places of a page share this sprite name, so this one hook serves them all.
        gFlashRenderHooks.Register("lurephoto", &DrawAlbumPhoto, this);
        return;
    }
    if (movie) {
        movie->SetVariableInt("/:NbPagePhoto", 0);
        movie->SetVariableInt("/:LastPageNbPhoto", 0);
    }
}

// Must be called between OpenCurrentContext and CloseCurrentContext, because it reads through the
// context named "CURRENT". The slot runs from 0 to 3 and the page counts from 0.
void MngCollection::LoadSlot(int32_t k, int32_t page)
{
    if (k < 0 || k > 3 || !gpFile)
        return;
    char name[512] = {};
    // The photo's number is the slot plus four for each page before it: slot 1 of page 2 is number
    // 9.
    if (!gpFile->GetContextFileName("CURRENT", "*.jpg", k + 4 * page, name, sizeof name))
        return;
    char thumbnail[600];
    // The thumbnail lies beside the photo under its full name, so "a.jpg" gives "a.jpg.small". The
    // larger buffer leaves room for the suffix after the longest name.
    std::snprintf(thumbnail, sizeof thumbnail, "%s.small", name);
    char tag[512] = {};
    AlbumSlot& slot = slots[k];
    slot.picture = slot.store->LoadPicture(thumbnail, "CURRENT", tag, sizeof tag);
    LOG_DEBUG("Photo album: slot %d <- '%s' (%s)\n", k, thumbnail, slot.picture ? "loaded" : "FAILED");
    if (!slot.picture)
        return;
    // The tag's car is resolved but the album shows only the name, brackets given back.
    char stored[512];
    CarDesc car;
    ParsePhotoTag(tag, stored, sizeof stored, &car, nullptr);
    // Brackets are stored in the tag as these two characters. The two arrays are matched by index,
    // so their order has to stay the same.
    static const char* const kStoredBrackets[2] = {"\xC2\xB2", "\xC2\xB5"};
    static const char* const kBrackets[2] = {"(", ")"};
    ReplaceTagCharacters(slot.title, sizeof slot.title, stored, kStoredBrackets, kBrackets);
    if (movie) {
        char variable[32];
        // The movie counts places from 1: slot 0 fills title_photo1.
        std::snprintf(variable, sizeof variable, "/:title_photo%d", k + 1);
        movie->SetVariableStringRef(variable, slot.title);
    }
}

// Shows four photos starting at the given one and reuses what is loaded: a move by one place
// copies three pictures and reads one file. A windowStart of -1 means nothing has been loaded yet.
void MngCollection::ShowFromIndex(int32_t n)
{
    if (windowStart == -1) {
        for (int32_t k = 0; k < 4; ++k)
            slots[k].picture = slots[k].store->LoadPhoto(kContext, kFolder, k);
    } else if (n == windowStart + 1) {
        // Copies upwards from slot 0 so that each source still holds its old picture. Going from 5
        // to 6, slots 0 to 2 take photos 6 to 8 and only photo 9 is read.
        for (int32_t k = 0; k < 3; ++k)
            slots[k].picture = slots[k].store->CopyPicture(*slots[k + 1].store);
        slots[3].picture = slots[3].store->LoadPhoto(kContext, kFolder, n + 3);
    } else if (n == windowStart - 1) {
        // The other direction has to copy from the top down, or slot 0's picture would spread over
        // all four. Going from 6 to 5, only photo 5 is read.
        for (int32_t k = 3; k > 0; --k)
            slots[k].picture = slots[k].store->CopyPicture(*slots[k - 1].store);
        slots[0].picture = slots[0].store->LoadPhoto(kContext, kFolder, n);
    }
    windowStart = n;
}

void MngCollection::DrawAlbumPhoto(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState*,
                                   const char*)
{
    auto* album = static_cast<MngCollection*>(user);
    // The hook is not told which place it draws, so the order of calls decides: the first call
    // after Update is place 1, which shows slot 0.
    const int32_t c = album->drawCounter++;
    // The counter has already moved on when a slot is empty, so the places after it still get
    // their own pictures. A fifth call in a frame draws nothing.
    if (c < 1 || c > 4 || !album->slots[c - 1].picture)
        return;
    char path[64];
    std::snprintf(path, sizeof path, "/ss_menu/album/photo/ph%d/lurephoto", c);
    DrawLivingPicture(context, album->movie, path, album->slots[c - 1].picture);
}

void MngCollection::DrawBigPhoto(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState*,
                                 const char* spriteName)
{
    auto* album = static_cast<MngCollection*>(user);
    if (!album->bigPicture)
        return;
    char path[128];
    // The path is built from the sprite that called, with "lurebig" standing in when no name is
    // given.
    std::snprintf(path, sizeof path, "/ss_menu/album/photo/bigger/%s", spriteName ? spriteName : "lurebig");
    DrawLivingPicture(context, album->movie, path, album->bigPicture);
}

// Finds its place by the sprite's name instead of the draw counter: "ph3" shows slot 2. Other
// names draw nothing.
void MngCollection::DrawSelectorPhoto(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState*,
                                      const char* spriteName)
{
    auto* album = static_cast<MngCollection*>(user);
    for (int32_t k = 1; k <= 4; ++k) {
        char name[8];
        std::snprintf(name, sizeof name, "ph%d", k);
        if (!spriteName || std::strcmp(spriteName, name) != 0)
            continue;
        if (album->slots[k - 1].picture) {
            char path[64];
            std::snprintf(path, sizeof path, "/ss_menu/selector/%s/lurephoto", name);
            DrawLivingPicture(context, album->movie, path, album->slots[k - 1].picture);
        }
        return;
    }
}

// A known code returns true even when the movie or a service is missing. Only an unknown code
// returns false, and the caller can then offer it elsewhere.
bool MngCollection::OnMessage(uint32_t code)
{
    switch (code) {
    case FlashCode("pgin"):
        RefreshAlbum();
        return true;
    case FlashCode("pgou"):
        ClearPage();
        return true;
    case FlashCode("chph"): {
        if (!movie || !gpFile)
            return true;
        const int32_t page = AlbumReadInt(movie, "/:indexPhoto");
        // Checked before opening, so that an unopenable folder brings up the warning while a
        // missing one is passed over quietly.
        const int32_t ready = gpFile->ContextReady(kContext, kFolder);
        if (ready == GSFile::kContextMissing)
            return true;
        if (ready == GSFile::kContextUnopenable) {
            OpenWarning();
            return true;
        }
        // All four thumbnails are read within one opening of the folder, which is closed again
        // before returning.
        if (gpFile->OpenCurrentContext(kContext)) {
            for (int32_t k = 0; k < 4; ++k)
                LoadSlot(k, page);
            gpFile->CloseCurrentContext();
        }
        return true;
    }
    case FlashCode("phbg"): {
        if (!movie || !gpFile)
            return true;
        const int32_t page = AlbumReadInt(movie, "/:indexPhoto");
        if (!gpFile->OpenCurrentContext(kContext))
            return true;
        const int32_t place = AlbumReadInt(movie, "/:photoBig");
        char name[512] = {};
        // The place counts from 1 and the page from 0: place 3 of page 1 is number 6. No tag
        // buffer is passed, as the large view shows no title from here.
        if (gpFile->GetContextFileName("CURRENT", "*.jpg", 4 * page + place - 1, name, sizeof name))
            bigPicture = bigStore->LoadPicture(name, "CURRENT", nullptr, 0);
        // Removed before it is registered again, so that opening one large photo after another
        // keeps a single hook.
        gFlashRenderHooks.Unregister(&DrawBigPhoto);
        if (bigPicture)
            gFlashRenderHooks.Register("lurebig", &DrawBigPhoto, this);
        gpFile->CloseCurrentContext();
        return true;
    }
    case FlashCode("phbs"):
        // The hook goes first, then the picture it draws.
        gFlashRenderHooks.Unregister(&DrawBigPhoto);
        bigPicture = nullptr;
        return true;
    case FlashCode("deph"): {
        if (movie && gpFile) {
            const int32_t page = AlbumReadInt(movie, "/:indexPhoto");
            char selection[8] = {};
            int32_t k = 0;
            // The selection must be exactly "ph1" to "ph4"; the test of the fourth character keeps
            // out longer names such as "ph12".
            if (movie->GetVariableText("/:mySelection", selection, sizeof selection) && selection[0] == 'p' &&
                selection[1] == 'h' && selection[2] >= '1' && selection[2] <= '4' && selection[3] == 0)
                k = selection[2] - '1';
            if (gpFile->OpenCurrentContext(kContext)) {
                // Uses the same numbering as LoadSlot: "ph3" on page 2 deletes number 10.
                gpFile->DeleteContextFile(kContext, "*.jpg", k + 4 * page);
                gpFile->CloseCurrentContext();
            }
        }
        // A deletion can change the number of pages, so the pictures are dropped and the counts
        // published anew.
        ClearPage();
        RefreshAlbum();
        return true;
    }
    case FlashCode("upph"):
        UNIMPLEMENTED_ONCE(); // the online photo upload
        return true;
    case FlashCode("pgwa"):
        gFlashPopup.ShowWaiting(kWaitingText, 3.0f, 0, nullptr, nullptr, false);
        return true;
    case FlashCode("acin"): {
        IPlayerData* career = gpPlayerData ? gpPlayerData->Get() : nullptr;
        if (career && movie) {
            AchievementsData& achievements = career->GetAchievements();
            // Levels count from 0 in the data and from 1 in the movie, so a computed 0 is shown as
            // 1.
            movie->SetVariableInt("/:CurLevelNb", int32_t(achievements.ComputeLevel() + 1));
            movie->SetVariableInt("/:GamerScore", int32_t(achievements.GetTotalPoints()));
            FlashCareerMovie page(movie);
            achievements.PublishLevelSteps(page);
            achievements.PublishCollectionFlags(page);
        }
        return true;
    }
    case FlashCode("acda"): {
        IPlayerData* career = gpPlayerData ? gpPlayerData->Get() : nullptr;
        if (career && movie) {
            // Packs the menu, row and column into decimal digits: menu 2, row 3, column 4 give
            // 234. Row and column must stay below 10, since row 10 of menu 1 would equal row 0 of
            // menu 2.
            const int32_t position = movie->GetVariableInt("/:num_menu") * 100 + movie->GetVariableInt("/:num_row") * 10 +
                                     movie->GetVariableInt("/:num_col");
            FlashCareerMovie page(movie);
            career->GetAchievements().ShowCheckDetails(page, uint32_t(position));
        }
        return true;
    }
    case FlashCode("stin"):
        if (statistics && movie) {
            // Kept as a member, unlike the local pages above, because the statistics receive a
            // pointer to it and stay open over several messages.
            statisticsMovie = std::make_unique<FlashCareerMovie>(movie);
            statistics->OpenPages(statisticsMovie.get());
        }
        return true;
    case FlashCode("nest"):
        if (statistics)
            statistics->NextPage();
        return true;
    case FlashCode("prst"):
        if (statistics)
            statistics->PreviousPage();
        return true;
    case FlashCode("stou"):
        // The pages are closed while their movie wrapper still exists; it is destroyed only
        // afterwards.
        if (statistics)
            statistics->ClosePages();
        statisticsMovie.reset();
        return true;
    default: return false;
    }
}

// ---- the spot picture

std::string SpotPictureBank::PathOf(const char* name, int32_t kind)
{
    static const char* const folders[] = {"ExtraChallenges", "IGE", "Spots"};
    // A kind outside 0 to 2 uses the "Spots" folder. Kind 1 with the name "AB" ends in
    // "MapScreens/IGE/AB.bnk".
    const char* folder = kind >= 0 && kind < 3 ? folders[kind] : folders[2];
    return GetVehicleBankFiles().Root() + "FrontEnd/AllRes/MapScreens/" + folder + "/" + (name ? name : "") + ".bnk";
}

SpotPictureBank::SpotPictureBank() : pictures(std::make_unique<MapScreenshotBank>()) {}

// Defined here because unique_ptr needs the full MapScreenshotBank type to destroy it.
SpotPictureBank::~SpotPictureBank() = default;

// The bank streams its own picture; the buffer the caller lends is not needed.
void SpotPictureBank::Load(const char* name, int32_t kind, Completion done, void* user, void*)
{
    requested = PathOf(name, kind);
    // Callback and user are stored before the load starts, so they are in place even if it
    // finishes within the call.
    completion = done;
    completionUser = user;
    // The lambda captures nothing and gets this object through its user argument, so the object
    // must outlive a load in progress.
    pictures->Load(name, kind, [](MapScreenshotBank*, void* self) {
        auto* bank = static_cast<SpotPictureBank*>(self);
        if (bank->completion)
            bank->completion(bank->completionUser);
    }, this);
}

void* SpotPictureBank::GetMaterial() { return pictures->GetMaterial(); }

void SpotPictureBank::Unload()
{
    requested.clear();
    pictures->Unload();
}

MngSpotPicture::MngSpotPicture() = default;

// Release may have run already; a second pass finds a null buffer, and freeing null does nothing.
MngSpotPicture::~MngSpotPicture() { Release(); }

bool MngSpotPicture::Init(EngineInstance*)
{
    // Allocated once and kept when Init runs again. aligned_alloc expects a size that is a
    // multiple of the alignment, so kBufferSize has to stay a multiple of 16.
    if (!buffer)
        buffer = static_cast<uint8_t*>(std::aligned_alloc(16, kBufferSize));
    return true;
}

void MngSpotPicture::Release()
{
    // The hook draws from the bank, so it is removed before the bank is unloaded.
    gFlashRenderHooks.Unregister(&DrawNewsSpotPicture);
    if (bank)
        bank->Unload();
    std::free(buffer);
    buffer = nullptr;
}

// Replaces the picture shown; null only removes it. The caller sets movie and spritePath, which
// the hook reads when it draws.
void MngSpotPicture::ShowSpot(const uint8_t* spot)
{
    // Nothing is drawn between here and the end of the new load, because OnPictureLoaded is what
    // puts the hook back.
    gFlashRenderHooks.Unregister(&DrawNewsSpotPicture);
    bank->Unload();
    if (!spot)
        return;
    GridCell cell;
    StreamingManager::WorldToCell(Vec4{SpotData::X(spot), SpotData::Y(spot), SpotData::Z(spot), 1.0f}, &cell);
    char name[64] = {};
    int32_t kind = 2;
    if (SpotData::Kind(spot) == SpotData::kChallenge) {
        const uint64_t key = SpotData::Key(spot);
        // A challenge's key holds its name as eight characters, lowest byte first: 0x4241 gives
        // "AB". The zeroed buffer supplies the terminator.
        for (int i = 0; i < 8; ++i)
            name[i] = char(key >> (8 * i) & 0xFF);
        kind = 1;
    } else {
        char code[9] = {};
        std::memcpy(code, spot + 8, 8);
        // Other spots are named by their code and their grid cell, the four numbers written
        // without separators: code "HAB" in area 1, 2 and sector 3, 4 gives "HAB_1234".
        std::snprintf(name, sizeof name, "%s_%d%d%d%d", code, int(cell.areaX), int(cell.areaZ), int(cell.sectorX),
                      int(cell.sectorZ));
    }
    // Passes this object as the user, which OnPictureLoaded hands on to the draw hook.
    bank->Load(name, kind, &OnPictureLoaded, this, buffer);
}

bool MngSpotPicture::OnPictureLoaded(void* user)
{
    // Registered only now, so the hook does not run for a picture that is still loading.
    gFlashRenderHooks.Register("pict", &DrawNewsSpotPicture, user);
    return true;
}

void MngSpotPicture::DrawNewsSpotPicture(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState*,
                                         const char*)
{
    auto* manager = static_cast<MngSpotPicture*>(user);
    // The material is fetched at each draw instead of being kept, so the hook follows whatever the
    // bank holds; a null one draws nothing.
    if (manager->movie && manager->bank)
        DrawLivingPicture(context, manager->movie, manager->spritePath, manager->bank->GetMaterial());
}
