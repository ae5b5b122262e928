/*
 * Runs the avatar catalogue, where a Flash movie browses clothes while the avatar wears them
 * inside an interior scene. Init dresses the avatar and builds one clothe cursor per gender, set
 * and kind; Start finds the movie, and Update keeps trying to open the interior until its bank is
 * ready. The movie then sends four-letter codes to OnFlashMessage, which moves a cursor, asks the
 * avatar to wear the selection and writes the result back into movie variables. The current
 * cursors and colours only point into the tables, at the row of the worn gender and set, so
 * SyncCursors must run again when either changes. Stop has to come before Release, which lets go
 * of the avatar and the interior.
 */
#include "game/avatar/avatar_catalog_scene.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "filesystem/file_settings.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/mng_flash_localize.h"
#include "game/avatar/avatar_cursors.h"
#include "game/avatar/gs_avatar.h"
#include "game/mechanism/race_results.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_camera.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/scenaric/scenaric_tutorial.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "player_data/achievements_data.h"
#include "player_data/player_save.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_driver.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"

#include <cstring>
#include <string>

namespace {

// Goes up by one for each colour bought, so two colours of the same clothe count twice.
constexpr int32_t kCatStatClothes = 61;
constexpr int32_t kCatStatSpentOffset = 18; // statistic 52 counts what the clothes cost
constexpr uint32_t kCatAchievementMask = 7;

// Mesh names that stand for wearing nothing. They remain selectable through the cursors but are
// taken off the category totals, so a category holding only such entries shows 0.
const char* const kCatPlaceholders[] = {"M_NO_GLOVES",  "W_NO_GLOVES", "M_NO_HELMET",   "W_NO_HELMET",
                                        "M_NO_GLASSES", "W_NO_GLASSES", "M_NO_HAIR",    "M_NO_PILOSITY",
                                        "W_NO_PILOSITY", "NO_MESH"};

// The brands of the logo frames "Brand00" to "Brand07"; rows 5 and 7 name no brand of the
// installed clothes data, so they match nothing.
const char* const kCatBrandFrames[8] = {"TORVEL", "RIZIRA", "VAR_UVODUZ", "VODE", "ZIZOD", nullptr, "VAZOREVO", nullptr};
// Shares its index with kCatBrandFrames, so both tables must keep the same order and length:
// "VODE" is at index 3 and gives "Brand03".
const char* const kCatBrandLabels[8] = {"Brand00", "Brand01", "Brand02", "Brand03",
                                        "Brand04", "Brand05", "Brand06", "Brand07"};

// An unchecked downcast, valid because the cursors here walk the clothes pool only. A null entry
// stays null, which lets callers test the result alone.
const AvatarClothePart* CatClothe(const AvatarDBEntry* entry)
{
    return static_cast<const AvatarClothePart*>(entry);
}

// Every match of a cursor from its first one on.
template <typename F>
void CatWalk(AvatarPartCursor& cursor, F&& visit)
{
    cursor.Reset();
    // A negative first position after Reset means that nothing matches, so there is nothing to
    // walk.
    if (cursor.first < 0)
        return;
    for (; !cursor.IsAtEnd(); cursor.Next())
        if (const AvatarDBEntry* entry = cursor.Current(); entry && cursor.Matches(*entry))
            visit(*CatClothe(entry));
}

// Picks the help text for a movie category. The first row whose name and set both fit is used, and
// "acc" needs two rows because its text depends on the worn set.
struct CatHelpRow {
    const char* category;
    int32_t set; // -1 any
    // Text id used when at least one real part is available; the next field is the one used when
    // the count is 0.
    uint64_t some;
    uint64_t none;
};
const CatHelpRow kCatHelp[] = {
    {"tops", -1, 61445810, 57545810},  {"bottoms", -1, 62445810, 58545810}, {"shoes", -1, 54545810, 60545810},
    {"acc", 0, 53545810, 59545810},    {"acc", 1, 56545810, 62545810},      {"hands", -1, 55545810, 61545810},
};

} // namespace

// Passing null removes the map. The pointer must really be a Render2DB, since the cast does not
// check it, and the avatar borrows the map without owning it.
void SetAvatarEnvironmentMap(EntityAvatar* avatar, void* cubeMap)
{
    if (!avatar || !avatar->renderObject)
        return;
    avatar->renderObject->cubeMap = static_cast<Render2DB*>(cubeMap);
    avatar->renderObject->ApplyEnvironmentMap();
}

AvatarCatalogScene::AvatarCatalogScene() = default;

// Frees the cursors even if Release never ran; after Release the table holds nulls, and deleting
// those does nothing.
AvatarCatalogScene::~AvatarCatalogScene()
{
    DestroyCursors();
}

EntityAvatar* AvatarCatalogScene::BorrowAvatar(int32_t kind)
{
    if (!gpScenaric || !gpScenaric->avatarBank)
        return nullptr;
    return gpScenaric->avatarBank->AcquireAvatar(ScenaricAvatarBank::kAnyKey, kind);
}

void AvatarCatalogScene::GiveBackAvatar(EntityAvatar* avatar)
{
    if (avatar && gpScenaric && gpScenaric->avatarBank)
        gpScenaric->avatarBank->ReleaseAvatar(avatar);
}

// Reads the balance afresh from the career on each call, so a purchase shows at once. Without a
// career the balance is 0.
int32_t AvatarCatalogScene::Money()
{
    IPlayerData* career = MechanismCareer();
    return career ? career->GetDriver().GetMoney() : 0;
}

bool AvatarCatalogScene::Init(EngineInstance*)
{
    // An avatar set beforehand is kept and not marked as borrowed, so Release gives back only one
    // that was taken from the bank here.
    if (!avatar) {
        avatar = BorrowAvatar(EntityAvatar::kKindPlayerDriver);
        avatarBorrowed = avatar != nullptr;
    }
    if (avatar) {
        const AvatarConfiguration& saved = PlayerAvatarConfiguration();
        if (gpAvatar) {
            // Brings the avatar to set 0: one that was never dressed gets the whole saved
            // configuration, one in another set only has its clothes applied, and one already in
            // set 0 is left alone.
            if (AvatarWornSet(*avatar) == PooledAvatarEntry::kWornNone)
                gpAvatar->ApplyConfiguration(*avatar, saved, 0, false, false);
            else if (AvatarWornSet(*avatar) != 0)
                gpAvatar->ApplyClothes(*avatar, saved, 0, false, false);
        }
        AvatarLayers::RaiseDisplay(*avatar);
    }
    clothesList = gpAvatar ? &gpAvatar->parts.clothes : nullptr;
    BuildCursors();
    if (avatar)
        if (EntityDriver* driver = avatar->AsDriver()) {
            // The seated state is remembered before it is cleared, because Release puts it back on
            // the same avatar.
            savedSeated = driver->IsDriving();
            driver->SetDriving(false);
        }
    if (gpScenaric)
        LoadScenaricBank("Scenarics/Avatars", "heellayer", &heelBank, false);
    FindHeelAnimation();
    if (avatar) {
        AvatarLayers::Attach(*avatar, heelLayer);
        heelLayer.Enable();
        AvatarLayers::Attach(*avatar, helmetLayer);
        helmetLayer.Enable();
    }
    LoadInterior();
    return true;
}

// Does nothing while the heel bank is not ready, leaving the heel null. Update calls it again
// until the animation is found, so Init need not wait for the bank.
void AvatarCatalogScene::FindHeelAnimation()
{
    if (heelBank.state == ScenaricBank::kEmpty || heelBank.state == 7)
        return;
    const auto* set = static_cast<const EntityAnmSet*>(heelBank.FindEntity(EntityCode::kANMS, "HeelLayer"));
    if (set)
        heelLayer.heel = set->FindEntry(kHeelAnimation);
}

// Can be called repeatedly: the first part only runs while the bank is not loaded and the second
// only while the interior is closed. Update relies on this to retry until the interior opens.
void AvatarCatalogScene::LoadInterior()
{
    if (!interiorBank.IsLoaded()) {
        std::string path;
        if (catalogueMode == GM_DRESSING) {
            path = GetFileServiceSettings().ResourceRoot() + "Interior/IDR_A.bnk";
        } else {
            // Modes other than dressing use the interior bank given for that mode, and fall back
            // to "IAS_A.bnk" when there is none.
            path = SceneInterior::GetBankPath(catalogueMode);
            if (path.empty())
                path = GetFileServiceSettings().ResourceRoot() + "Interior/IAS_A.bnk";
        }
        // A path of 512 characters or more is refused; 511 is the longest accepted.
        if (path.size() >= 512)
            return;
        SceneInterior::LoadBank(interiorBank, path);
    }
    if (interiorBank.IsLoaded() && !interior.IsOpen())
        interior.Open(&interiorBank, false, 0);
}

void AvatarCatalogScene::Release()
{
    // The layers leave the avatar first, while it is still held and before the bank with the heel
    // animation is unloaded.
    AvatarLayers::Detach(heelLayer);
    AvatarLayers::Detach(helmetLayer);
    DestroyCursors();
    if (avatar) {
        // Seat and display state are restored before the avatar goes back to the bank, so its next
        // borrower does not get it in catalogue state.
        if (EntityDriver* driver = avatar->AsDriver())
            driver->SetDriving(savedSeated);
        AvatarLayers::LowerDisplay(*avatar);
        if (avatarBorrowed)
            GiveBackAvatar(avatar);
    }
    avatar = nullptr;
    avatarBorrowed = false;
    if (gpScenaric && !heelBank.IsEmpty())
        gpScenaric->UnloadBank(&heelBank);
    // The heel entry and the interior entities point into banks that are being unloaded, so both
    // pointers are cleared along with them.
    heelLayer.heel = nullptr;
    interiorEntities = nullptr;
    interior.Close();
    interiorBank.Unload();
}

void AvatarCatalogScene::Start()
{
    player = gpFlash ? gpFlash->GetPlayer(movieName) : nullptr;
    if (!player)
        return;
    // From here on the movie can send messages; the cursors are synced last so that the first one
    // starts from what the avatar wears.
    player->GotoLabel(startLabel, "/", true);
    player->SetVariableInt("/:IsChangeColor", 1);
    SyncCursors(avatar);
}

void AvatarCatalogScene::Stop()
{
    // Takes the interior's map off the avatar. This must happen before Release, which forgets the
    // avatar and unloads the bank that the map was found in.
    SetAvatarEnvironmentMap(avatar, nullptr);
}

void AvatarCatalogScene::Update(float, float)
{
    if (!interior.IsOpen())
        LoadInterior();
    interior.Update();
    // Tested on every update, so the environment map is applied again each time the interior is
    // found in this state.
    if (interior.state == SceneInterior::kBuilt) {
        // The room's entities (cameras, cinematics, places, animations) are the interior's
        // scenario bank from the build until the interior closes.
        interiorEntities = &interior.GetScenario();
        OnInteriorReady();
    }
    if (!heelLayer.heel)
        FindHeelAnimation();
    // Polled on every update, so the movie's colour button follows the worn clothe whatever caused
    // it to change.
    RefreshChangeColour();
}

void AvatarCatalogScene::OnInteriorReady()
{
    SetAvatarEnvironmentMap(avatar, interior.FindResource(ComputeNameKey("CUBECAR")));
}

// ---- cursors

AvatarPartCursor* AvatarCatalogScene::MakeCursor(const PartPool* list, int32_t kind, int32_t gender,
                                                 const char* brand, int32_t set)
{
    if (!brand || !list)
        return nullptr;
    auto* cursor = new AvatarBrandClotheCursor(*list, gender, kind, set, brand);
    cursor->Reset();
    // Returns null in place of an empty cursor, so a non-null entry in the table had at least one
    // match when it was built. Without a brand there is no cursor at all.
    if (list->Count() == 0 || cursor->first < 0) {
        delete cursor;
        return nullptr;
    }
    return cursor;
}

// The table owns what is created here, so it must be emptied by DestroyCursors before being filled
// again.
void AvatarCatalogScene::BuildCursors()
{
    if (!clothesList)
        return;
    for (int32_t kind = 0; kind < kKinds; ++kind)
        for (int32_t set = 0; set < kSets; ++set)
            for (int32_t gender = 0; gender < kGenders; ++gender)
                cursors[gender][set][kind] = MakeCursor(clothesList, kind, gender, brandFilter, set);
}

void AvatarCatalogScene::DestroyCursors()
{
    for (auto& byGender : cursors)
        for (auto& bySet : byGender)
            for (AvatarPartCursor*& cursor : bySet) {
                delete cursor;
                cursor = nullptr;
            }
    // The current pointers refer to the cursors just deleted, so they have to be cleared in the
    // same call.
    for (int32_t k = 0; k < kKinds; ++k) {
        currentCursor[k] = nullptr;
        currentColour[k] = nullptr;
    }
}

// With a brand filter only the brand decides, owned or not. Without one, a clothe needs at least
// one owned colour unless everything is shown.
bool AvatarCatalogScene::Offers(const AvatarClothePart& clothe) const
{
    if (brandFilter) {
        const char* brand = clothe.GetBrandName();
        return brand && std::strcmp(brand, brandFilter) == 0;
    }
    return showAll || clothe.IsAnyColourOwned();
}

// Looks up what the avatar has on, which can differ from what the cursor selects. The range checks
// also turn the set of an undressed avatar into null.
const AvatarClothePart* AvatarCatalogScene::WornClothe(int32_t set, int32_t kind) const
{
    if (!avatar || !avatar->renderObject || !gpAvatar || set < 0 || set >= kSets || kind < 0 || kind >= kKinds)
        return nullptr;
    return gpAvatar->FindClothe(avatar->renderObject->clotheIds[set][kind]);
}

// Points the current cursors and colours at the avatar's gender and set, then moves the cursors of
// both sets to the clothes it has on. Call it after anything other than browsing changes the
// clothes.
void AvatarCatalogScene::SyncCursors(EntityAvatar* target)
{
    const int32_t set = target ? AvatarWornSet(*target) : PooledAvatarEntry::kWornNone;
    const int32_t gender = target ? AvatarGender(*target) : -1;
    // An avatar never dressed or without a body has no row of the tables: nothing is current.
    if (set < 0 || set >= kSets || gender < 0 || gender >= kGenders) {
        for (int32_t k = 0; k < kKinds; ++k) {
            currentCursor[k] = nullptr;
            currentColour[k] = nullptr;
        }
        return;
    }
    // The colours table folds gender and set into one index, while the cursors keep them apart:
    // gender 1 with set 0 is row 2, and gender 1 with set 1 is row 3.
    const int32_t row = gender * 2 + set;
    for (int32_t k = 0; k < kKinds; ++k) {
        currentCursor[k] = cursors[gender][set][k];
        currentColour[k] = &colours[row][k];
    }
    const PooledAvatarEntry* e = target->renderObject;
    if (!gpAvatar || !e)
        return;
    for (int32_t k = 0; k < kKinds; ++k)
        for (int32_t s = 0; s < kSets; ++s) {
            const AvatarClothePart* c = gpAvatar->FindClothe(e->clotheIds[s][k]);
            // A clothe must fit this exact cursor before seeking. Vehicle value 2 is accepted for
            // either set; on any mismatch the cursor and its colour stay as they were.
            if (!c || c->gender != gender || c->slot != k || (c->vehicle != s && c->vehicle != 2) || !Offers(*c))
                continue;
            if (AvatarPartCursor* cursor = cursors[gender][s][k]) {
                cursor->Seek(c->id);
                colours[gender * 2 + s][k] = e->clotheColours[s][k];
            }
        }
}

const AvatarClothePart* AvatarCatalogScene::GetSelectedClothe(int32_t kind) const
{
    if (kind < 0 || kind >= kKinds || !currentCursor[kind])
        return nullptr;
    return CatClothe(currentCursor[kind]->Current());
}

// Takes the clothe from the cursor and the colour from the table, or colour 0 when there is no
// current colour, and asks the avatar to put them on.
void AvatarCatalogScene::WearSelected(int32_t set, int32_t kind)
{
    const AvatarClothePart* selected = GetSelectedClothe(kind);
    if (!avatar || !avatar->renderObject || !selected)
        return;
    avatar->renderObject->RequestClothe(selected, currentColour[kind] ? *currentColour[kind] : 0, set, false, false);
}

void AvatarCatalogScene::Browse(int32_t set, int32_t kind, uint32_t message)
{
    if (kind < 0 || kind >= kNoKind || !currentCursor[kind])
        return;
    AvatarPartCursor* cursor = currentCursor[kind];
    uint8_t* colour = currentColour[kind];
    if (message == FlashCode("neit") || message == FlashCode("prit")) {
        if (message == FlashCode("neit"))
            cursor->Next();
        else
            cursor->Previous();
        // Done after the step, because the old colour index belonged to the previous clothe and
        // the new one may have fewer variants.
        if (colour)
            ResetColour(GetSelectedClothe(kind), colour);
    } else {
        const AvatarClothePart* worn = WornClothe(set, kind);
        if (worn && worn != GetSelectedClothe(kind) && colour)
            ResetColour(GetSelectedClothe(kind), colour);
    }
    WearSelected(set, kind);
}

// Counts by walking a temporary cursor, so the position of the current one is not disturbed. The
// total includes placeholders; their number is given separately for callers that want to subtract
// it.
int32_t AvatarCatalogScene::CountParts(const PartPool* list, int32_t gender, int32_t kind, const char* brand,
                                       int32_t set, int32_t* excluded)
{
    if (excluded)
        *excluded = 0;
    if (!brand || !list)
        return 0;
    AvatarBrandClotheCursor cursor(*list, gender, kind, set, brand);
    int32_t count = 0;
    CatWalk(cursor, [&](const AvatarClothePart& c) {
        ++count;
        if (excluded && IsPlaceholderClothe(c))
            ++*excluded;
    });
    return count;
}

// The position is counted from 1, for display: the third match gives 3. Counting stops at the
// clothe itself; if it is not among the matches, the result is the number of matches.
int32_t AvatarCatalogScene::IndexOfPart(const PartPool* list, const AvatarClothePart* clothe, int32_t set)
{
    if (!list || !clothe)
        return 0;
    AvatarBrandClotheCursor cursor(*list, clothe->gender, clothe->slot, set, brandFilter);
    if (!brandFilter)
        return 0;
    int32_t count = 0;
    bool found = false;
    CatWalk(cursor, [&](const AvatarClothePart& c) {
        if (found)
            return;
        ++count;
        found = &c == clothe;
    });
    return count;
}

// Goes back to colour 0 whichever clothe is given.
bool AvatarCatalogScene::ResetColour(const AvatarClothePart*, uint8_t* colour)
{
    if (colour)
        *colour = 0;
    return true;
}

// Steps to the next variant and wraps: with 3 variants, colour 1 becomes 2 and 2 becomes 0. A
// count of 0 is refused, which also avoids a modulo by zero.
bool AvatarCatalogScene::CycleColour(const AvatarClothePart*, uint8_t* colour, int32_t count)
{
    if (count <= 0 || !colour)
        return false;
    *colour = uint8_t((*colour + 1) % count);
    return true;
}

bool AvatarCatalogScene::IsPlaceholderClothe(const AvatarClothePart& clothe)
{
    const char* mesh = clothe.GetMeshName();
    if (!mesh)
        return false;
    for (const char* name : kCatPlaceholders)
        if (std::strcmp(mesh, name) == 0)
            return true;
    return false;
}

const char* AvatarCatalogScene::BrandFrameLabel(const char* brand)
{
    for (int32_t i = 0; brand && i < 8; ++i)
        if (kCatBrandFrames[i] && std::strcmp(kCatBrandFrames[i], brand) == 0)
            return kCatBrandLabels[i];
    return "none";
}

// ---- movie variables

int32_t AvatarCatalogScene::GetCurrentCategory()
{
    char text[32] = {};
    if (!player || !player->GetVariableText("/:WhatItemCat", text, sizeof text))
        return kNoKind;
    if (std::strcmp(text, "tops") == 0)
        return 3;
    if (std::strcmp(text, "bottoms") == 0)
        return 4;
    if (std::strcmp(text, "shoes") == 0)
        return 6;
    if (std::strcmp(text, "hands") == 0)
        return 5;
    if (std::strcmp(text, "acc") == 0) {
        const int32_t set = avatar ? AvatarWornSet(*avatar) : PooledAvatarEntry::kWornNone;
        // Accessories are two different kinds, chosen by the set the avatar wears: 7 for set 0 and
        // 8 for set 1. With any other set there is no category.
        return set == 0 ? 7 : set == 1 ? 8 : kNoKind;
    }
    return kNoKind;
}

// Asks the movie, not the avatar, so it can differ from the worn set until the clothes are
// applied. Any text other than "bike", or no text, means set 0.
int32_t AvatarCatalogScene::GetClothesSet()
{
    char text[32] = {};
    if (player && player->GetVariableText("/:WhatClothes", text, sizeof text) && std::strcmp(text, "bike") == 0)
        return 1;
    return 0;
}

void AvatarCatalogScene::RefreshItem(int32_t kind)
{
    if (!player || kind < 0 || kind >= kNoKind || !clothesList)
        return;
    const int32_t set = avatar ? AvatarWornSet(*avatar) : PooledAvatarEntry::kWornNone;
    if (const AvatarClothePart* c = GetSelectedClothe(kind)) {
        const char* name = c->GetDisplayName();
        player->SetVariableString("/:CurrentItemText", name ? name : "");
        // The position and the total both include placeholders, so they agree with each other,
        // unlike the category totals of RefreshItemCounts.
        player->SetVariableInt("/:Num_Item", IndexOfPart(clothesList, c, set));
        player->SetVariableInt("/:Nb_Items", CountParts(clothesList, c->gender, kind, brandFilter, set, nullptr));
        player->SetVariableString("/:WhatBrand", BrandFrameLabel(c->GetBrandName()));
        player->SetVariableInt("/:CurrentPrice", c->price);
        player->SetVariableInt("/:Solded", currentColour[kind] && c->IsColourOwned(*currentColour[kind]) ? 1 : 0);
        // Having exactly the price is enough: 500 against a price of 500 leaves 0 and sets 1.
        player->SetVariableInt("/:IsEnoughMoney", Money() - c->price >= 0 ? 1 : 0);
    } else {
        player->SetVariableString("/:CurrentItemText", "");
        player->SetVariableInt("/:Num_Item", 0);
        player->SetVariableInt("/:Nb_Items", 0);
        player->SetVariableString("/:WhatBrand", "none");
        player->SetVariableInt("/:CurrentPrice", 0);
        // With nothing selected the item is shown as already sold, with a price of 0.
        player->SetVariableInt("/:Solded", 1);
        player->SetVariableInt("/:IsEnoughMoney", 0);
    }
    player->SetVariableString("/:StyleDescription", "");
}

void AvatarCatalogScene::RefreshIsDress()
{
    if (!player || !avatar)
        return;
    // Kind 3 is the top. When none is worn the movie variable keeps its previous value.
    if (const AvatarClothePart* top = WornClothe(AvatarWornSet(*avatar), 3))
        player->SetVariableInt("/:IsDress", top->dress ? 1 : 0);
}

void AvatarCatalogScene::RefreshItemCounts()
{
    if (!player || !avatar)
        return;
    const int32_t gender = AvatarGender(*avatar);
    const int32_t set = AvatarWornSet(*avatar);
    const auto count = [&](int32_t kind) {
        int32_t excluded = 0;
        const int32_t n = CountParts(clothesList, gender, kind, brandFilter, set, &excluded);
        return n - excluded;
    };
    player->SetVariableInt("/:Nb_Tops", count(3));
    player->SetVariableInt("/:Nb_Bottoms", count(4));
    player->SetVariableInt("/:Nb_Hands", count(5));
    player->SetVariableInt("/:Nb_Shoes", count(6));
    // Must use the same kinds as GetCurrentCategory does for "acc": 7 for set 0, 8 for set 1.
    if (set == 0 || set == 1)
        player->SetVariableInt("/:Nb_Acc", count(set == 0 ? 7 : 8));
}

void AvatarCatalogScene::SetHelpText(uint64_t id)
{
    if (gpMngFlashLocalize)
        gpMngFlashLocalize->SetVariableFromDB(player, "/:dressing_help", id, countText);
}

// Counts the real parts of the kind, then picks the text by the movie's category. For "hands" a
// count of 4 selects 55545810 and a count of 0 selects 61545810; a category without a row shows
// "Error".
void AvatarCatalogScene::ShowHelp(int32_t kind)
{
    if (!player)
        return;
    int32_t count = 0;
    const int32_t set = avatar ? AvatarWornSet(*avatar) : PooledAvatarEntry::kWornNone;
    if (const AvatarClothePart* c = kind >= 0 && kind <= 8 ? GetSelectedClothe(kind) : nullptr) {
        int32_t excluded = 0;
        count = CountParts(clothesList, c->gender, kind, brandFilter, set, &excluded) - excluded;
    }
    char category[32] = {};
    player->GetVariableText("/:WhatItemCat", category, sizeof category);
    for (const CatHelpRow& row : kCatHelp)
        if (std::strcmp(row.category, category) == 0 && (row.set < 0 || row.set == set)) {
            // The number must be written before SetHelpText, which passes this buffer along with
            // the text id.
            std::snprintf(countText, sizeof countText, "%d", count);
            helpId = count > 0 ? row.some : row.none;
            SetHelpText(helpId);
            return;
        }
    helpId = 0;
    player->SetVariableString("/:dressing_help", "Error");
}

void AvatarCatalogScene::PlaceCameraAtEntity(const Entity& camera)
{
    CameraGame* game = gpCamera ? gpCamera->FindCamera(0, nullptr) : nullptr;
    if (!game)
        return;
    Matrix44 m;
    camera.GetWorldTransform(m);
    // Row 3 of the transform is the position, row 2 the viewing direction and row 1 the up vector.
    // From (1, 2, 3) looking along (0, 0, 1), the target is (1, 2, 4).
    const Vec4 eye = m.row[3];
    const Vec4 target{eye.x + m.row[2].x, eye.y + m.row[2].y, eye.z + m.row[2].z, 1.0f};
    // A camera entity brings its own field of view, fitted to its aspect.
    if (const auto* fixed = dynamic_cast<const EntityCamera*>(&camera))
        game->FitFieldOfView(fixed->aspectRatio, fixed->fieldOfView);
    game->LookAt(eye, m.row[1], target);
}

void AvatarCatalogScene::SelectCamera(const Entity* camera)
{
    if (!gpCamera)
        return;
    if (!camera) {
        gpCamera->SetView(10, 0, 1.0f);
        return;
    }
    // View 0 is selected before placing, since the placement moves the game camera found under
    // index 0.
    gpCamera->SetView(0, 0, 1.0f);
    PlaceCameraAtEntity(*camera);
}

void AvatarCatalogScene::RefreshCounts()
{
    const int32_t set = GetClothesSet();
    // The saved configuration goes on first, for the set chosen in the movie. The cursors and
    // counts are then worked out from the avatar, so running them earlier would use the previous
    // set.
    if (avatar && gpAvatar)
        gpAvatar->ApplyConfiguration(*avatar, PlayerAvatarConfiguration(), set, false, true);
    SyncCursors(avatar);
    RefreshItemCounts();
}

void AvatarCatalogScene::RefreshChangeColour()
{
    if (!player)
        return;
    const int32_t kind = GetCurrentCategory();
    if (kind == kNoKind || !avatar || !avatar->renderObject)
        return;
    // A single variant leaves nothing to cycle, so the button needs at least two.
    player->SetVariableInt("/:IsChangeColor", avatar->renderObject->clothes[kind].variantCount > 1 ? 1 : 0);
}

// ---- messages

bool AvatarCatalogScene::OnFlashMessage(uint32_t message, FlashPlayer*)
{
    // The array type only accepts literals of exactly four characters, so a code of the wrong
    // length does not compile.
    const auto is = [message](const char(&code)[5]) { return message == FlashCode(code); };
    if (is("drhe")) {
        ShowHelp(GetCurrentCategory());
    } else if (is("came")) {
        char name[64] = {};
        if (player)
            player->GetVariableText("/:WhatCam", name, sizeof name);
        const Entity* camera = interiorEntities ? interiorEntities->FindEntity(EntityCodeOf("_CAM"), name) : nullptr;
        SelectCamera(camera);
    } else if (is("clin") || is("neit") || is("prit")) {
        // Opening a category starts from what the avatar wears, not from where browsing last
        // stopped.
        if (is("clin"))
            SyncCursors(avatar);
        const int32_t kind = GetCurrentCategory();
        if (kind < kNoKind)
            Browse(GetClothesSet(), kind, is("clin") ? FlashCode("neit") : message);
        RefreshItem(kind);
        RefreshIsDress();
    } else if (is("drin")) {
        RefreshCounts();
        RefreshIsDress();
    } else if (is("neco")) {
        const int32_t kind = GetCurrentCategory();
        if (kind < kNoKind) {
            const int32_t set = GetClothesSet();
            const AvatarClothePart* worn = WornClothe(set, kind);
            const int32_t count = avatar && avatar->renderObject ? avatar->renderObject->clothes[kind].variantCount : 0;
            // The colour is advanced in place through the pointer, so WearSelected already sees
            // the new value.
            if (worn && currentColour[kind] && count != 0 && CycleColour(worn, currentColour[kind], count))
                WearSelected(set, kind);
        }
        RefreshItem(kind);
    } else if (is("seit")) {
        if (gpAvatar && avatar)
            gpAvatar->StorePlayerConfiguration(*avatar);
        RefreshIsDress();
    } else if (is("nsit")) {
        const int32_t kind = GetCurrentCategory();
        const int32_t set = GetClothesSet();
        if (kind < kNoKind && MechanismCareer() && gpAvatar && avatar && avatar->renderObject) {
            const AvatarConfiguration& saved = PlayerAvatarConfiguration();
            // Puts the saved clothe and colour of this kind back on, undoing a trial, then syncs
            // so that the cursor and colour match again.
            if (const AvatarClothePart* c = gpAvatar->FindClothe(saved.clotheId[set][kind])) {
                avatar->renderObject->RequestClothe(c, saved.color[set][kind], set, false, false);
                SyncCursors(avatar);
            }
        }
        RefreshIsDress();
    } else if (is("buit")) {
        RefreshItem(GetCurrentCategory());
        const int32_t kind = GetCurrentCategory();
        const AvatarClothePart* c = GetSelectedClothe(kind);
        // Nothing can be bought without a selection and a colour; the message still counts as
        // handled.
        if (kind == kNoKind || !c || !currentColour[kind])
            return true;
        const int32_t colour = *currentColour[kind];
        IPlayerData* career = MechanismCareer();
        if (Money() - c->price < 0)
            return true;
        // Only a colour not yet owned is charged: with 500 and a price of 300, the driver keeps
        // 200. A colour already owned skips this and is simply worn.
        if (!c->IsColourOwned(colour) && career) {
            career->GetStatistics().Add(kCatStatClothes, 1);
            Driver& driver = career->GetDriver();
            driver.SetMoney(driver.GetMoney() - c->price);
            driver.Spend(c->price, kCatStatSpentOffset, false);
            if (player)
                player->SetVariableInt("/:Solded", 1);
            // Ownership is kept on the shared clothe entry, which the cursors expose as const. It
            // is set before the achievements are evaluated, so they already see the new colour,
            // statistics and money.
            const_cast<AvatarClothePart*>(c)->SetColourOwned(colour);
            career->GetAchievements().Evaluate(kCatAchievementMask);
        }
        WearSelected(avatar ? AvatarWornSet(*avatar) : 0, kind);
        if (gpAvatar && avatar)
            gpAvatar->StorePlayerConfiguration(*avatar);
    } else if (is("avou")) {
        // The worn clothes are stored before the save is requested, so the player data is up to
        // date by then.
        if (gpAvatar && avatar)
            gpAvatar->StorePlayerConfiguration(*avatar);
        MechanismRequestSave(2);
        if (player)
            player->StopSprite("/");
    } else if (is("enav")) {
        if (gpScenaric)
            gpScenaric->GetTutorial().OnAvatarConfirmed();
    } else {
        // Only an unknown code returns false. A known one returns true even when a missing movie
        // or avatar left nothing to do.
        return false;
    }
    return true;
}
