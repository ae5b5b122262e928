/*
 * Runs a shop scene in which one browsing step is one colour of one clothe of the shop's brand.
 * The current house spot selects the shop row in Init, and its brand code becomes the filter for
 * the catalogue. Movie messages go to AvatarCatalogScene first, then OnFlashMessage adds the
 * shop's own answers. Browse, CountParts and IndexOfPart replace the catalogue's counting so that
 * position and total are measured in colours, and they share the catalogue's per-kind cursors and
 * colours.
 */
#include "game/avatar/gm_goodies.h"

#include "core/logger.h"
#include "database/gs_database.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "game/avatar/avatar_cursors.h"
#include "game/avatar/avatar_parts.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scene_interior.h"
#include "game/scenaric/spots.h"
#include "game_mode_table.h"
#include "world/details/gs_details.h"

namespace {

// Does nothing when the details service is absent or has no detail with this id, so callers need
// no test of their own.
void GdsSetDetail(uint32_t id, bool on)
{
    if (!gpDetails)
        return;
    if (KRVDetail* detail = gpDetails->FindDetail(id))
        detail->SetEnabled(on);
}

constexpr uint32_t kGdsBirds = 0x62697264;  // "bird"
constexpr uint32_t kGdsPapers = 0x70617072; // "papr"

} // namespace

GMGoodies::GMGoodies()
{
    SetFadeFlags(kFadeFlags);
    RegisterManager(&reflection);
    catalogueMode = GM_GOODIES;
    std::snprintf(movieName, sizeof movieName, "SHOPS");
    std::snprintf(startLabel, sizeof startLabel, "goodies");
}

GMGoodies::~GMGoodies() = default;

const ClothesShopRow* GMGoodies::CurrentShop()
{
    const uint8_t* spot = SceneInterior::CurrentHouseSpot();
    if (!spot || !gpDatabase)
        return nullptr;
    return gpDatabase->FindClothesShop(SpotData::Key(spot));
}

bool GMGoodies::Init(EngineInstance* instance)
{
    GameModeWorldBase::Init(instance);
    if (const ClothesShopRow* shop = CurrentShop()) {
        // Set before the catalogue's Init; IndexOfPart returns 0 while there is no filter. A
        // non-null row also proves gpDatabase is present, since CurrentShop returns null without
        // it.
        brandFilter = shop->brandCode;
        const BrandRow* brand = gpDatabase->FindBrandByCode(shop->brandCode);
        LOG_DEBUG("Clothes shop '%s': brand '%s', title '%s', bike gear %d\n", shop->name ? shop->name : "",
                  shop->brandCode ? shop->brandCode : "", brand && brand->title ? brand->title : "",
                  (shop->flags & ClothesShopRow::kFlagBikeGear) ? 1 : 0);
    } else {
        LOG_DEBUG("Clothes shop: no shop row for the current spot\n");
    }
    AvatarCatalogScene::Init(instance);
    music.playRequested = 1;
    return true;
}

void GMGoodies::Start()
{
    GameModeScene::Start();
    std::snprintf(movieName, sizeof movieName, "SHOPS");
    std::snprintf(startLabel, sizeof startLabel, "goodies");
    AvatarCatalogScene::Start();
    // Both details stay off while the mode runs. Stop turns them on without looking at their state
    // before Start.
    GdsSetDetail(kGdsBirds, false);
    GdsSetDetail(kGdsPapers, false);
}

void GMGoodies::Update(float delta, float time)
{
    GameModeScene::Update(delta, time);
    AvatarCatalogScene::Update(delta, time);
}

// Undoes Start in reverse order: details, catalogue, then the base scene.
void GMGoodies::Stop()
{
    GdsSetDetail(kGdsBirds, true);
    GdsSetDetail(kGdsPapers, true);
    AvatarCatalogScene::Stop();
    GameModeScene::Stop();
}

void GMGoodies::Release()
{
    AvatarCatalogScene::Release();
    GameModeWorldBase::Release();
}

void GMGoodies::OnInteriorReady()
{
    AvatarCatalogScene::OnInteriorReady();
    // The shop's intro and loop are the cinematics of the interior's scenario bank.
    if (ScenaricBank* entities = InteriorEntities())
        InstallSpotCinematics(interior.spot, *entities);
}

void GMGoodies::Browse(int32_t set, int32_t kind, uint32_t message)
{
    // A kind needs both a cursor and a colour, because the steps below dereference the two.
    if (kind < 0 || kind >= kNoKind || !currentCursor[kind] || !currentColour[kind])
        return;
    AvatarPartCursor* cursor = currentCursor[kind];
    uint8_t& colour = *currentColour[kind];
    const AvatarClothePart* selected = GetSelectedClothe(kind);
    if (message == FlashCode("neit")) {
        // Colours run out before the clothe changes: with 3 colours the steps are 0, 1, 2, then
        // the next clothe with its colour reset.
        if (colour + 1 < (selected ? selected->GetColourCount() : 0)) {
            ++colour;
        } else {
            cursor->Next();
            ResetColour(GetSelectedClothe(kind), &colour);
        }
    } else if (message == FlashCode("prit")) {
        if (colour > 0) {
            --colour;
        } else {
            cursor->Previous();
            // Going back enters the previous clothe at its last colour, so it retraces the forward
            // path: 3 colours give 2, and none gives 0.
            const AvatarClothePart* previous = GetSelectedClothe(kind);
            const int32_t count = previous ? previous->GetColourCount() : 0;
            colour = uint8_t(count > 0 ? count - 1 : 0);
        }
    } else {
        // Any other message keeps the chosen colour unless a different clothe is worn in this
        // slot.
        const AvatarClothePart* worn = WornClothe(set, kind);
        if (worn && worn != selected)
            ResetColour(selected, &colour);
    }
    WearSelected(set, kind);
}

// Totals the colours of the matching clothes. When the caller asks for excluded, a placeholder
// adds one to both numbers: clothes of 3 and 2 colours plus a placeholder give 6, with 1 excluded.
int32_t GMGoodies::CountParts(const PartPool* list, int32_t gender, int32_t kind, const char* brand, int32_t set,
                              int32_t* excluded)
{
    if (excluded)
        *excluded = 0;
    if (!brand || !list)
        return 0;
    AvatarBrandClotheCursor cursor(*list, gender, kind, set, brand);
    cursor.Reset();
    if (cursor.first < 0)
        return 0;
    int32_t sum = 0;
    for (; !cursor.IsAtEnd(); cursor.Next()) {
        const AvatarDBEntry* e = cursor.Current();
        if (!e || !cursor.Matches(*e))
            continue;
        const auto& c = *static_cast<const AvatarClothePart*>(e);
        if (excluded && IsPlaceholderClothe(c)) {
            ++sum;
            ++*excluded;
        } else {
            sum += c.GetColourCount();
        }
    }
    return sum;
}

// Gives the 1-based position of the clothe in its current colour: after a clothe of 3 colours,
// colour 1 of the next is 3 + 1 + 1 = 5. A clothe that is not found yields the whole sum, and
// missing input yields 0.
int32_t GMGoodies::IndexOfPart(const PartPool* list, const AvatarClothePart* clothe, int32_t set)
{
    if (!list || !clothe || !brandFilter)
        return 0;
    AvatarBrandClotheCursor cursor(*list, clothe->gender, clothe->slot, set, brandFilter);
    cursor.Reset();
    if (cursor.first < 0)
        return 0;
    int32_t sum = 0;
    for (; !cursor.IsAtEnd(); cursor.Next()) {
        const AvatarDBEntry* e = cursor.Current();
        if (!e || !cursor.Matches(*e))
            continue;
        if (e == clothe) {
            const int32_t kind = clothe->slot;
            const int32_t colour = kind >= 0 && kind < kKinds && currentColour[kind] ? *currentColour[kind] : 0;
            return sum + colour + 1;
        }
        sum += static_cast<const AvatarClothePart*>(e)->GetColourCount();
    }
    return sum;
}

bool GMGoodies::OnFlashMessage(uint32_t message, FlashPlayer* movie)
{
    AvatarCatalogScene::OnFlashMessage(message, movie);
    const auto is = [message](const char(&code)[5]) { return message == FlashCode(code); };
    if (is("sbdd")) {
        const ClothesShopRow* shop = CurrentShop();
        if (shop && player) {
            if (shop->flags & ClothesShopRow::kFlagBikeGear)
                player->SetVariableString("/:WhatClothes", "bike");
            // Written first so that it remains when the brand has no row or no title.
            player->SetVariableString("/:Title", "Error");
            if (const BrandRow* brand = gpDatabase ? gpDatabase->FindBrandByCode(shop->brandCode) : nullptr)
                if (brand->title)
                    player->SetVariableString("/:Title", brand->title);
        }
        return false;
    }
    if (is("buit")) {
        if (player) {
            const int32_t price = player->GetVariableInt("/:CurrentPrice");
            const int32_t money = player->GetVariableInt("/:money");
            const int32_t bought = player->GetVariableInt("/:IsItemBought");
            // The movie gets 1 when the money covers the price, equality included, and the item is
            // not bought yet.
            player->SetVariableInt("/:IsBuyOK", price <= money && bought == 0 ? 1 : 0);
        }
        return true;
    }
    // The catalogue has already received these four codes above; here they are only reported as
    // handled.
    return is("clin") || is("tryo") || is("neit") || is("prit");
}
