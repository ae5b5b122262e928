/*
 * Runs the vehicle market of the living room behind a Flash screen. Messages from the movie arrive
 * in OnMessage as four-letter codes; the handlers exchange values with the movie through its
 * variables and change the buy filter, the garage, the player's money and the showroom. Career and
 * database facts come through the current TradeServices table. A purchase or a market sale is
 * applied at once, requests a save and sets a pending flag; Update then lets CompletePending end
 * it once no save is outstanding. BindMovie has to come before SubscribeLists, which registers the
 * lists with the message manager stored there.
 */
#include "game/living/trading_menu.h"

#include "game/freeride/mng_photo_mode.h"

#include "core/logger.h"
#include "core/text_format.h"
#include "flash/audio/flash_sounds.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/flash_popup.h"
#include "flash/mng_flash.h"
#include "flash/mng_flash_localize.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/freeride/mng_photo_mode.h"
#include "game/living/mng_collection.h"
#include "game/mng_logo_display.h"
#include "game/living/trade_services.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/scenaric_bank.h"
#include "player_data/saved_car_reserve.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "render/camera/camera_showcase.h"
#include "render/camera/gs_camera.h"

#include <cstdio>
#include <cstring>

namespace {

// The order fixes the index used everywhere else: 0 and 3 are followed by 1 when they stop, 2
// plays when a car is shown, and 3 plays when that car is left.
constexpr const char* kTradeCinematicNames[4] = {"C_INTRO", "C_INT_L", "C_CAR", "C_CAR_BACK"};
// Bits of a list's flags byte. The first is cleared on both buy lists while the filter panel is
// open, the second is set on the active list while something else takes the input.
constexpr uint8_t kTradeListAutoRepeat = 0x08;
constexpr uint8_t kTradeListInputTaken = 0x10;
constexpr int32_t kTradeOfferedState = 1;
// Two car ids that IsModelSelectable refuses even when their rows exist and are enabled.
constexpr uint32_t kTradeReservedId1 = 666;
constexpr uint32_t kTradeReservedId2 = 999;
// Text hashes, which count only together with a table number: the "all" and help texts are read
// from table 0, the error texts from table 11, and the warning is opened with 11 as well.
constexpr uint64_t kTradeAllText = 58375810;
constexpr uint64_t kTradePurchaseErrorText = 5946604;
constexpr uint64_t kTradeOfferErrorText = 6046604;
constexpr uint64_t kTradeWarningText = 5625604;
constexpr uint64_t kTradeBuyCarsHelp = 59355810;
constexpr uint64_t kTradeBuyBikesHelp = 58355810;
constexpr uint64_t kTradeSellCarsHelp = 56355810;
constexpr uint64_t kTradeSellBikesHelp = 55355810;

void TradeSetView(int32_t view)
{
    if (gpCamera)
        gpCamera->SetView(view, 0, 1.0f);
}

// The photo camera of the showroom: the showcase camera of view 6.
CameraShowcase* TradePhotoCamera()
{
    // The cast gives null when view 6 holds another kind of camera, so callers must test the
    // result.
    return gpCamera ? dynamic_cast<CameraShowcase*>(gpCamera->FindCamera(6, nullptr)) : nullptr;
}

// The help text expanded from a database text with one named number.
void TradeExpandHelp(char* out, size_t size, uint64_t hash, const char* parameter, int32_t value)
{
    // An absent database text leaves an empty string, never the buffer's former content, because
    // callers show the buffer without checking for success.
    out[0] = 0;
    const char* text = TradeText(0, hash);
    if (!text)
        return;
    // Without the localizer the text is shown with its parameter unexpanded. It goes through "%s"
    // so that a percent sign in it is not read as a format.
    if (!gpMngFlashLocalize) {
        std::snprintf(out, size, "%s", text);
        return;
    }
    // The parameter has to be set before Format and is cleared afterwards, so it does not carry
    // over into the next text that is expanded.
    gpMngFlashLocalize->SetParamInt(parameter, value);
    gpMngFlashLocalize->Format(out, size, text);
    gpMngFlashLocalize->ClearParams();
}

// The brand's place in the brand table, the table's size when it is not there.
uint32_t TradeBrandIndex(const char* brand, uint32_t count)
{
    // Names are compared by content, not by pointer. A null brand or an empty brandName entry
    // matches nothing and gives count, which StepBrand takes as "not in the table".
    const auto& nameOf = GetTradeServices().brandName;
    for (uint32_t i = 0; i < count; ++i)
        if (const char* name = nameOf ? nameOf(i) : nullptr; name && brand && std::strcmp(name, brand) == 0)
            return i;
    return count;
}

// Counts the valid cars or bikes in the first kSlots places. A car the database does not know
// answers bike = false and is therefore counted as a car.
int32_t TradeCountVehicles(bool bikes)
{
    const Garage* garage = TradeGarage();
    int32_t n = 0;
    if (garage)
        for (uint32_t i = 0; i < Garage::kSlots; ++i)
            if (garage->slots[i].IsValid() && TradeFindCar(garage->slots[i].GetCarId()).bike == bikes)
                ++n;
    return n;
}

} // namespace

// Back to "everything of this kind": -1 and null mean no restriction, and an empty group means all
// groups. The brand is a borrowed pointer from the services, so dropping it frees nothing.
void TradeFilter::Reset(uint8_t vehicleKind)
{
    brand = nullptr;
    reserved = -1;
    model = -1;
    maximumPrice = -1;
    minimumUpgrade = -1;
    kind = vehicleKind;
    sortCode = 0;
    sortDescending = 0;
    group[0] = 0;
}

void TradeDownloads::Clear()
{
    for (auto& entry : entries)
        entry[0] = 0;
    page = pages = count = 0;
}

// Kind 0 is cars and 1 is bikes, the same coding as TradeFilter::kind. The showroom keeps a
// pointer to this menu, and BindMovie and PlayCinematic hand out more, so the object must stay at
// its address.
TradingMenu::TradingMenu()
{
    buyCars.kind = 0;
    buyBikes.kind = 1;
    sellCars.kind = 0;
    sellBikes.kind = 1;
    purchases.purchases = true;
    sales.purchases = false;
    showroom.menu = this;
}

// The draw hook holds this menu as its user pointer and the message manager holds the lists, so
// both must let go before the members die. A bound manager must therefore still exist here.
TradingMenu::~TradingMenu()
{
    gFlashRenderHooks.Unregister(&DrawPhoto);
    SubscribeLists(false);
}

// The panel leaves its former offer first, so that it follows one offer at a time.
void TradingMenu::AttachOfferPanel(Notifiable* offer)
{
    offerPanel.DetachNotifier();
    offerPanel.AttachNotifier(offer);
}

// Stores the movie and the message manager and ties the lists to their filters and tables. The car
// and bike lists of a side share one table path and one filter, so the filter's kind has to match
// the list on screen. The filters are members, which keeps the pointers valid for the life of the
// menu.
void TradingMenu::BindMovie(FlashPlayer* player, MngFlash* messages)
{
    movie = player;
    messageManager = messages;
    buyCars.filter = buyBikes.filter = &buyFilter;
    sellCars.filter = sellBikes.filter = &sellFilter;
    purchases.filter = &purchasesFilter;
    sales.filter = &salesFilter;
    buyCars.Bind(player, "/ss_menu/table/tables/buy_carbike");
    buyBikes.Bind(player, "/ss_menu/table/tables/buy_carbike");
    sellCars.Bind(player, "/ss_menu/table/tables/sell_carbike");
    sellBikes.Bind(player, "/ss_menu/table/tables/sell_carbike");
    purchases.Bind(player, "ss_menu/table/tables/my_purch");
    sales.Bind(player, "ss_menu/table/tables/my_sells");
    // The lists are of different classes; the casts give the braces the one common type that the
    // loop needs.
    for (FlashListEBay* list : {static_cast<FlashListEBay*>(&buyCars), static_cast<FlashListEBay*>(&buyBikes),
                                static_cast<FlashListEBay*>(&sellCars), static_cast<FlashListEBay*>(&sellBikes),
                                static_cast<FlashListEBay*>(&purchases), static_cast<FlashListEBay*>(&sales)})
        list->owner = this;
    carSpecsPanel.movie = player;
    offerPanel.movie = player;
}

// Registers the six lists under their message codes, or takes them out when on is false.
void TradingMenu::SubscribeLists(bool on)
{
    struct Subscription {
        FlashListEBay* list;
        const char* code;
    };
    const Subscription lists[] = {{&buyCars, "ebca"}, {&buyBikes, "ebbi"},   {&sellCars, "seca"},
                                  {&sellBikes, "sebi"}, {&purchases, "ebpu"}, {&sales, "ebse"}};
    for (const Subscription& s : lists) {
        // Removal comes first in both directions, so a second "ebin" without an "ebou" between
        // them does not register a list twice.
        if (messageManager)
            messageManager->RemoveListener(s.list);
        s.list->subscription = 0;
        if (!on)
            continue;
        // FlashCode is given a five-character array, four letters and the terminating zero, as
        // with the literals in OnMessage; s.code is just a pointer, so the letters are copied into
        // such an array.
        char code[5] = {};
        std::memcpy(code, s.code, 4);
        s.list->subscription = FlashCode(code);
        if (messageManager)
            messageManager->AddListener(s.code, s.list);
    }
}

void TradingMenu::DetachPanels()
{
    offerPanel.DetachNotifier();
    carSpecsPanel.DetachNotifier();
}

void TradingMenu::ReleaseShowroom()
{
    if (showroom.IsLoaded())
        showroom.Release();
}

void TradingMenu::Update(float delta)
{
    showroom.Update(delta);
    CompletePending();
}

// Ends trades started by Sell and Buy, once the save they requested has been written. The state of
// the saves is read once for both branches, so a save requested by the first does not delay the
// second. An empty savePending entry counts as nothing outstanding, and the trade then ends at the
// next update.
void TradingMenu::CompletePending()
{
    const TradeServices& s = GetTradeServices();
    const bool outstanding = s.savePending && s.savePending();
    // The flag drops before the work, so a trade is ended once. The slot returns from its offered
    // state, and a new save is requested to record that.
    if (salePending && !outstanding) {
        salePending = false;
        UNIMPLEMENTED_ONCE(); // the online market's sale
        CancelOfferedSlot(saleSlot);
        ReportTradeError(kTradeOfferErrorText);
        if (s.requestSave)
            s.requestSave(1);
    }
    if (purchasePending && !outstanding) {
        purchasePending = false;
        UNIMPLEMENTED_ONCE(); // the online market's purchase
        // The price is added to the present balance instead of restoring an old one, so money
        // earned meanwhile is kept: 50000 less a price of 12000 left 38000, and with 500 earned
        // since it becomes 50500. The unsigned sum avoids signed overflow.
        if (s.money && s.setMoney)
            s.setMoney(int32_t(uint32_t(s.money()) + purchasePrice));
        ReportTradeError(kTradePurchaseErrorText);
        if (s.requestSave)
            s.requestSave(1);
    }
}

// Answers true for stop events and false for the others. The null test matters because entries of
// cinematics can be null themselves, and a null argument would otherwise match them.
bool TradingMenu::OnCinematicEvent(int32_t event, EntityCinematic* cinematic)
{
    if (event != kEventStopped)
        return false;
    // Entry 1 follows when 0 or 3 comes to its end. A stop reported by a cinematic that is no
    // longer the current one starts nothing.
    if (cinematic && cinematic == currentCinematic && (cinematic == cinematics[0] || cinematic == cinematics[3]))
        PlayCinematic(cinematics[1]);
    return true;
}

// Makes the given cinematic the current one. A null one returns before StopCurrent, so whatever is
// running goes on undisturbed.
void TradingMenu::PlayCinematic(EntityCinematic* cinematic)
{
    if (!cinematic)
        return;
    if (gpMngCinematics)
        gpMngCinematics->StopCurrent();
    // The listener is set before the start, so that events of this run reach OnCinematicEvent.
    cinematic->listener = this;
    // At the showroom interior's spot, which lies below it as an interior that keeps the world.
    cinematic->PlayAtSpot(showroom.interior.spot, -SceneInterior::kUnderground);
    currentCinematic = cinematic;
}

void TradingMenu::StopCinematic(EntityCinematic* cinematic)
{
    if (cinematic)
        cinematic->Stop(false);
}

// Fills the four entries from the bank, or with null when there is no bank; PlayCinematic and
// StopCinematic accept null. The bank must be set before this call.
void TradingMenu::FindCinematics()
{
    for (int32_t i = 0; i < 4; ++i)
        cinematics[i] = cinematicBank ? cinematicBank->FindCinematic(kTradeCinematicNames[i]) : nullptr;
}

// Second half of ShowHelp for the buy screens: the offer list reports, and the counts are written
// into the help text. Ignored while a list is active.
void TradingMenu::OnNotify(uint32_t)
{
    if (activeList || !movie)
        return;
    // The menu leaves the notifiers at the first report, so one ShowHelp gives at most one answer
    // here.
    EbayList* offers = TradeOffers();
    if (offers)
        offers->RemoveNotifier(this);
    // Read again instead of remembered, because the player may have moved to another entry since
    // ShowHelp registered. An entry outside these three changes nothing.
    char help[64] = {};
    movie->GetVariableText("/:help", help, sizeof help);
    if (std::strcmp(help, "Bcars") == 0)
        TradeExpandHelp(helpText, sizeof helpText, kTradeBuyCarsHelp, "NB_CARS", offeredCars);
    else if (std::strcmp(help, "Bbikes") == 0)
        TradeExpandHelp(helpText, sizeof helpText, kTradeBuyBikesHelp, "NB_BIKES", offeredBikes);
    else if (std::strcmp(help, "Bparts") == 0)
        std::snprintf(helpText, sizeof helpText, "_There are %d parts for sale", offers ? offers->selection[2] : -1);
    else
        return;
    // helpText is a member, so the text handed over still exists after this method returns.
    movie->SetVariableStringRef("/:Etrade_help", helpText);
}

// Keeps the digits of a movie text and drops the rest, which undoes the separators of
// FormatThousands: "12,500" gives 12500. A sign is dropped too, so "-300" gives 300, and a text
// without digits, such as "---", gives 0.
int32_t TradingMenu::ReadNumber(FlashPlayer* movie, const char* variable)
{
    char text[64] = {};
    if (movie)
        movie->GetVariableText(variable, text, sizeof text);
    char digits[32] = {};
    size_t n = 0;
    for (const char* p = text; *p && n < sizeof digits - 1; ++p)
        if (*p >= '0' && *p <= '9')
            digits[n++] = *p;
    return n ? int32_t(std::strtol(digits, nullptr, 10)) : 0;
}

// Keeps the result within 0..127 for use as a subscript. Index 0 also stands for "no row selected"
// and for any state other than the two buy screens, so it does not prove that an offer was chosen.
int32_t TradingMenu::SelectedOfferIndex() const
{
    int32_t index = 0;
    if (state == kTradingBuyCars)
        index = buyCars.SelectedRow();
    else if (state == kTradingBuyBikes)
        index = buyBikes.SelectedRow();
    return index < 0 || index > 127 ? 0 : index;
}

// Null outside the two sell screens; Sell relies on that to refuse.
FlashListEBayGarage* TradingMenu::SellList()
{
    if (state == kTradingSellCars)
        return &sellCars;
    if (state == kTradingSellBikes)
        return &sellBikes;
    return nullptr;
}

// Checks the money first and the garage second, then takes the price and leaves the rest to
// CompletePending. IsBidOk tells the movie the outcome: "0" refused, "2" accepted and waiting.
void TradingMenu::Buy()
{
    EbayList* offers = TradeOffers();
    if (!movie || !offers)
        return;
    const TradeServices& s = GetTradeServices();
    const EbayOffer& offer = offers->offers[SelectedOfferIndex()];
    const uint32_t price = uint32_t(offer.price);
    Garage* garage = TradeGarage();
    // The slot is only a test for room. It is neither reserved nor filled here.
    const int32_t slot = garage ? garage->FindFreeSlot(0, -1) : -1;
    const uint32_t money = uint32_t(s.money ? s.money() : 0);
    if (money < price) {
        movie->SetVariableString("/:m_Message", "NOT ENOUGH MONEY");
        movie->SetVariableString("/:IsBidOk", "0");
        return;
    }
    if (slot < 0) {
        movie->SetVariableString("/:m_Message", "NO PLACE IN GARAGE");
        movie->SetVariableString("/:IsBidOk", "0");
        return;
    }
    char text[32];
    // The raised bid count is for display; the offer itself is not changed.
    movie->SetVariableString("/:BuyPrice", FormatThousands(text, int32_t(price)));
    std::snprintf(text, sizeof text, "%d", offer.bids + 1);
    movie->SetVariableString("/:CurrentNbBid", text);
    movie->SetVariableString("/:IsBidOk", "2");
    // The price is remembered because the refund must equal what was taken, even if the offer list
    // changes before the save is written.
    purchasePending = true;
    purchasePrice = price;
    // Stays 0 while the trade is pending; ReportTradeError sets it back to 1.
    movie->SetVariableInt("/:connect_ok", 0);
    if (s.setMoney)
        s.setMoney(int32_t(money - price));
    if (s.requestSave)
        s.requestSave(1);
}

// Sells a car for its resale value at once, without a pending stage. The car is found by serial,
// and false means that no valid slot among the first kSlots has it.
bool TradingMenu::SellGarageCar(uint32_t uniqueId)
{
    Garage* garage = TradeGarage();
    if (!garage)
        return false;
    for (uint32_t i = 0; i < Garage::kSlots; ++i) {
        GarageSlot& slot = garage->slots[i];
        if (!slot.IsValid() || slot.serial != uniqueId)
            continue;
        const TradeServices& s = GetTradeServices();
        // Has to be worked out before Clear, since it needs the slot's car id and options. The
        // cast drops the fraction: 12345.9 pays 12345.
        const int32_t resale =
            s.resalePrice ? int32_t(s.resalePrice(slot.GetCarId(), slot.colourIndex, slot.rimIndex, slot.interiorIndex))
                          : 0;
        if (s.money && s.setMoney)
            s.setMoney(s.money() + resale);
        if (s.countSale)
            s.countSale(resale);
        // The place stays with its house; only the car leaves it.
        slot.Clear();
        slot.flags = 0;
        // The count is refreshed before Notify, so listeners that read the garage find the new
        // number.
        garage->RefreshCount();
        if (s.requestSave)
            s.requestSave(2);
        garage->Notify(2);
        return true;
    }
    return false;
}

// Sells the selected garage car by one of two routes: "direct" goes through SellGarageCar at the
// resale value and ignores the asking price, while any other choice offers the slot at the asking
// price and waits for the save.
void TradingMenu::Sell()
{
    FlashListEBayGarage* list = SellList();
    Garage* garage = TradeGarage();
    // Only the sell screens have a selected garage car.
    if (!movie || !list || !garage)
        return;
    const int32_t asking = ReadNumber(movie, "/:SalePrice");
    char whereTo[32] = {};
    movie->GetVariableText("/:WhereTo3", whereTo, sizeof whereTo);
    // Rows of the list are not garage slots. A negative slot means that the row has no car.
    const int32_t lineSlot = list->SlotOfRow(list->SelectedRow());
    if (lineSlot < 0)
        return;
    const uint32_t uniqueId = garage->slots[lineSlot].serial;
    // The car sold is the one of that unique id; without one nothing is offered or sold.
    int32_t slot = -1;
    for (uint32_t i = 0; i < Garage::kAllSlots && slot < 0; ++i)
        if (garage->slots[i].IsValid() && garage->slots[i].serial == uniqueId)
            slot = int32_t(i);
    if (slot < 0)
        return;
    if (std::strcmp(whereTo, "direct") == 0) {
        SellGarageCar(uniqueId);
        movie->SetVariableInt("/:error_trading", 0);
        movie->SetVariableString("/:error_msg", "");
        movie->SetVariableInt("/:connect_ok", 1);
        return;
    }
    // The slot number is kept so that CompletePending can take this same place out of its offered
    // state.
    salePending = true;
    saleSlot = slot;
    movie->SetVariableInt("/:connect_ok", 0);
    GarageSlot& offered = garage->slots[slot];
    // The marks of an offered slot are all flag bits set and the offered state; CancelOfferedSlot
    // takes both back. Listeners hear of the state only when it really changes.
    offered.flags = 0xFFFFFFFFu;
    if (offered.state != kTradeOfferedState) {
        offered.state = kTradeOfferedState;
        offered.Notify(0);
    }
    offered.SetValue(uint32_t(asking));
    const TradeServices& s = GetTradeServices();
    if (s.requestSave)
        s.requestSave(1);
}

// Takes back the marks that Sell put on a slot. The range test covers kAllSlots, the same range in
// which Sell searches; a slot outside it is ignored.
void TradingMenu::CancelOfferedSlot(int32_t slot)
{
    Garage* garage = TradeGarage();
    if (!garage || slot < 0 || slot >= int32_t(Garage::kAllSlots))
        return;
    GarageSlot& offered = garage->slots[slot];
    offered.flags = 0;
    if (offered.state != CarDesc::kStateAssigned) {
        offered.state = CarDesc::kStateAssigned;
        offered.Notify(0);
    }
}

// Releases the movie from waiting and hands it the error. The message is set before error_trading,
// so the text is in place when the flag goes up. An absent text shows as empty.
void TradingMenu::ReportTradeError(uint64_t hash)
{
    if (!movie)
        return;
    movie->SetVariableInt("/:connect_ok", 1);
    const char* text = TradeText(11, hash);
    movie->SetVariableString("/:error_msg", text ? text : "");
    movie->SetVariableInt("/:error_trading", 1);
}

// Fills the help line for the chosen entry. Sell entries are counted in the garage and shown at
// once; buy entries register this menu with the offer list, and OnNotify writes the text later.
void TradingMenu::ShowHelp()
{
    if (!movie)
        return;
    movie->SetVariableString("/:Etrade_help", "");
    EbayList* offers = TradeOffers();
    // Leaving first means that the menu is registered at most once, and that an entry other than
    // the buy ones no longer gets a late answer.
    if (offers)
        offers->RemoveNotifier(this);
    char help[64] = {};
    movie->GetVariableText("/:help", help, sizeof help);
    const bool buyCarsHelp = std::strcmp(help, "Bcars") == 0;
    if (buyCarsHelp || std::strcmp(help, "Bbikes") == 0) {
        if (offers)
            offers->AddNotifier(this);
        // Choosing a buy entry discards the whole former filter, brand and prices included.
        buyFilter.Reset(buyCarsHelp ? 0 : 1);
        UNIMPLEMENTED_ONCE(); // the online market's count of offers
    } else if (std::strcmp(help, "Scars") == 0 || std::strcmp(help, "Sbikes") == 0) {
        // The second letter tells the two apart: 'b' in "Sbikes", 'c' in "Scars".
        const bool bikes = help[1] == 'b';
        TradeExpandHelp(helpText, sizeof helpText, bikes ? kTradeSellBikesHelp : kTradeSellCarsHelp,
                        bikes ? "NB_BIKES" : "NB_CARS", TradeCountVehicles(bikes));
        movie->SetVariableStringRef("/:Etrade_help", helpText);
    } else if (std::strcmp(help, "Sparts") == 0) {
        movie->SetVariableString("/:Etrade_help", "parts not done");
    }
}

// Moves the brand filter through the qualifying brands, with "all" (null) between the last and the
// first. With five brands of which 1 and 3 qualify, forward goes all, 1, 3, all. From 3 backward,
// find(2, -1) gives 1, and the next step gives all.
void TradingMenu::StepBrand(bool forward)
{
    const TradeServices& s = GetTradeServices();
    // Signed 64 bits, because the backward walk needs -1 as its stop and count - 1 must be
    // negative for an empty table.
    const int64_t count = s.brandCount ? s.brandCount() : 0;
    // The first qualifying brand from `from` on in the step's direction, before `stop`.
    auto find = [&](int64_t from, int64_t stop) -> const char* {
        for (int64_t i = from; forward ? i < stop : i > stop; i += forward ? 1 : -1)
            if (s.brandQualifies && s.brandQualifies(uint32_t(i), buyFilter.kind))
                return s.brandName ? s.brandName(uint32_t(i)) : nullptr;
        return nullptr;
    };
    if (!buyFilter.brand) {
        // From "all" the backward walk stops before the table's first entry.
        if (const char* found = forward ? find(0, count) : find(count - 1, 0))
            buyFilter.brand = found;
    } else if (const int64_t at = TradeBrandIndex(buyFilter.brand, uint32_t(count)); at < count) {
        buyFilter.brand = forward ? find(at + 1, count) : find(at - 1, -1);
    }
    // A model belongs to one brand, so it cannot outlive the change of brand.
    buyFilter.model = -1;
    ShowFilter();
}

// Decides which cars the model step may stop at: those of the filter's kind, and of its brand when
// one is set. Brand names are compared by content, and a car without a brand name fails once a
// brand is set.
bool TradingMenu::IsModelSelectable(uint32_t carId) const
{
    const TradeCar car = TradeFindCar(carId);
    return car.exists && car.enabled && carId != kTradeReservedId1 && carId != kTradeReservedId2 && !car.special &&
           car.bike == (buyFilter.kind != 0) &&
           (!buyFilter.brand || (car.brandName && std::strcmp(car.brandName, buyFilter.brand) == 0));
}

// Moves to the next selectable car in database order; past the last one the filter returns to
// "all" (-1). With ids 10, 20, 30 and 20 not selectable, 10 leads to 30 and 30 leads to all. From
// "all" with nothing selectable, nothing changes.
void TradingMenu::NextModel()
{
    const TradeServices& s = GetTradeServices();
    const uint32_t rows = s.carRowCount ? s.carRowCount() : 0;
    auto idOf = [&](uint32_t i) { return s.carRowId ? s.carRowId(i) : 0u; };
    uint32_t from = 0;
    if (buyFilter.model != -1) {
        int32_t at = -1;
        for (uint32_t i = 0; i < rows && at < 0; ++i)
            if (idOf(i) == uint32_t(buyFilter.model))
                at = int32_t(i);
        if (at < 0)
            return; // a model that no longer exists stays
        // Starts behind the current row, otherwise the same model would be found again.
        from = uint32_t(at) + 1;
    }
    int32_t next = -1;
    for (uint32_t i = from; i < rows && next == -1; ++i)
        if (IsModelSelectable(idOf(i)))
            next = int32_t(idOf(i));
    if (next == -1 && buyFilter.model == -1)
        return;
    buyFilter.model = next;
    ShowFilter();
}

// The mirror of NextModel: from "all" it starts at the last row, and before the first selectable
// car it returns to "all".
void TradingMenu::PreviousModel()
{
    const TradeServices& s = GetTradeServices();
    const uint32_t rows = s.carRowCount ? s.carRowCount() : 0;
    auto idOf = [&](uint32_t i) { return s.carRowId ? s.carRowId(i) : 0u; };
    uint32_t before = rows;
    if (buyFilter.model != -1) {
        // rows + 1 marks "not found", because rows itself already means starting from the end.
        before = rows + 1;
        for (uint32_t i = 0; i < rows && before == rows + 1; ++i)
            if (idOf(i) == uint32_t(buyFilter.model))
                before = i;
        if (before == rows + 1)
            return;
    }
    int32_t previous = -1;
    // The test comes before the decrement, so the unsigned index cannot wrap: before = 2 tries
    // rows 1 and 0, and before = 0 tries none.
    for (uint32_t i = before; i-- > 0 && previous == -1;)
        if (IsModelSelectable(idOf(i)))
            previous = int32_t(idOf(i));
    buyFilter.model = previous;
    ShowFilter();
}

// Writes the whole buy filter to the movie. The brand appears either as a logo or as the "all"
// text, and the other one is cleared each time.
void TradingMenu::ShowFilter()
{
    if (!movie)
        return;
    const char* all = TradeText(0, kTradeAllText);
    if (!buyFilter.brand) {
        movie->SetVariableString("/:v_All", all ? all : "");
        if (gpMngLogoDisplay)
            gpMngLogoDisplay->HideBrandLogo(movie, "/ss_menu/table/filtres/gauge_1/pict");
    } else {
        movie->SetVariableString("/:v_All", "");
        if (gpMngLogoDisplay)
            gpMngLogoDisplay->ShowBrandLogo(movie, buyFilter.brand, "/ss_menu/table/filtres/gauge_1/pict");
    }
    const char* modelVariables[3] = {"/:modele", "/:NameTemp", "/ss_menu/table/filtres/gauge_2/:param"};
    if (buyFilter.model == -1) {
        for (const char* v : modelVariables)
            movie->SetVariableString(v, all ? all : "");
    } else {
        const char* name = TradeFindCar(uint32_t(buyFilter.model)).modelName;
        for (const char* v : modelVariables)
            movie->SetVariableStringRef(v, name ? name : "");
    }
    // No minimum is shown as 1. "fiou" reads this variable back, so an untouched panel returns 1,
    // not -1.
    movie->SetVariableInt("/:up_min", buyFilter.minimumUpgrade == -1 ? 1 : buyFilter.minimumUpgrade);
    // "---" stands for no maximum; ReadNumber finds no digit in it and returns 0, which "fiou"
    // turns back into -1.
    char price[32] = "---";
    if (buyFilter.maximumPrice != -1)
        FormatThousands(price, buyFilter.maximumPrice);
    // "/:NameTemp" received the model name above and is overwritten here, so the price is what
    // remains in it.
    for (const char* v : {"/:NameTemp", "/:pr_max", "/ss_menu/table/filtres/gauge_4/:param"})
        movie->SetVariableString(v, price);
}

// Shows a page of three entries. The page is counted from 0 inside and from 1 in the movie. Both
// texts of a row are emptied first, so a short page keeps nothing from the one before.
void TradingMenu::ShowDownloadPage()
{
    if (!movie)
        return;
    movie->SetVariableInt("/:num_page_download", downloads.page + 1);
    movie->SetVariableInt("/:nb_pages_download", downloads.pages);
    for (int32_t k = 1; k <= 3; ++k) {
        char variable[32];
        std::snprintf(variable, sizeof variable, "/:download_des_%02d", k);
        movie->SetVariableString(variable, "");
        std::snprintf(variable, sizeof variable, "/:download_type_%02d", k);
        movie->SetVariableString(variable, "");
        // Entry of row k: on page 2, row 1 is entry 2 * 3 + 1 - 1 = 6.
        if (downloads.page * 3 + k - 1 < downloads.count)
            UNIMPLEMENTED_ONCE(); // the online downloads' entry
    }
}

// Static, as a hook function; the menu comes back through the user pointer given at registration.
// The picture is read at each draw, so a new photoPicture appears without registering again.
void TradingMenu::DrawPhoto(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState*,
                            const char*)
{
    auto* menu = static_cast<TradingMenu*>(user);
    DrawLivingPicture(context, menu->movie, "/ss_menu/frame/frame/lurephoto", menu->photoPicture);
}

// Dispatches the movie's messages. True means that the code is known here, even when its handler
// did nothing for lack of a movie or offer list; false is left for unknown codes.
bool TradingMenu::OnMessage(uint32_t code)
{
    switch (code) {
    case FlashCode("ebin"):
        // A showroom that is still loaded keeps its cinematics from the earlier entry. On loading,
        // the bank must be set before FindCinematics searches it.
        if (!showroom.IsLoaded()) {
            showroom.Load();
            if (showroom.IsLoaded())
                SetCinematicBank(&showroom.interior.GetScenario());
            FindCinematics();
        }
        if (gpFlashSounds)
            gpFlashSounds->playFrontEndMusic(false);
        SubscribeLists(true);
        showroom.FadeIn();
        if (movie) {
            const auto& locked = GetTradeServices().isLocked;
            // An empty isLocked entry counts as unlocked, so bikes can then be traded.
            movie->SetVariableUInt("/:NoBikeTrade", locked && locked(kBikeTradeFeature) ? 1u : 0u);
        }
        return true;
    case FlashCode("ebou"):
        if (gpFlashSounds)
            gpFlashSounds->playFrontEndMusic(false);
        // Without this, an offer count arriving late would still reach OnNotify after the screen
        // was left.
        if (EbayList* offers = TradeOffers())
            offers->RemoveNotifier(this);
        SubscribeLists(false);
        showroom.FadeOut();
        return true;
    case FlashCode("help"): ShowHelp(); return true;
    case FlashCode("buyc"): Buy(); return true;
    // Tests a purchase without making it, with the checks of Buy in the same order: "2" too little
    // money, "1" possible, "0" no room.
    case FlashCode("tbuy"): {
        EbayList* offers = TradeOffers();
        if (!movie || !offers)
            return true;
        const TradeServices& s = GetTradeServices();
        const uint32_t price = uint32_t(offers->offers[SelectedOfferIndex()].price);
        const uint32_t money = uint32_t(s.money ? s.money() : 0);
        Garage* garage = TradeGarage();
        const bool room = garage && garage->FindFreeSlot(0, -1) >= 0;
        movie->SetVariableString("/:test_buy", money < price ? "2" : room ? "1" : "0");
        return true;
    }
    case FlashCode("sell"): Sell(); return true;
    case FlashCode("remo"):
        if (state == kTradingSales) {
            EbayList* offers = TradeOffers();
            const int32_t row = sales.SelectedRow();
            if (offers && offers->offers[row < 0 || row > 127 ? 0 : row].offerId != -1)
                UNIMPLEMENTED_ONCE(); // the online market's withdrawal
            if (activeList)
                activeList->Refresh();
        }
        return true;
    case FlashCode("ebda"):
        // Car id 0 means that no car is selected; the message is then accepted without effect.
        if (selectedCar.GetCarId() != 0) {
            showroom.ShowCar(selectedCar.GetCarId(), selectedCar.colourIndex, selectedCar.rimIndex,
                             selectedCar.interiorIndex, selectedCar.paintMode, selectedCar.customColours);
            StopCinematic(cinematics[3]);
            StopCinematic(cinematics[1]);
            PlayCinematic(cinematics[2]);
        }
        return true;
    case FlashCode("ebdb"):
    case FlashCode("bsok"):
        // When this one stops, OnCinematicEvent goes on with entry 1.
        PlayCinematic(cinematics[3]);
        showroom.ClearCar();
        return true;
    case FlashCode("ssmn"):
    case FlashCode("chbr"):
    case FlashCode("bids"): return true;
    case FlashCode("pcd0"):
        gFlashPopup.Open(0, kTradeWarningText, 11, nullptr, nullptr, nullptr, 0, nullptr, false, true,
                         FlashPopup::kWarning);
        return true;
    case FlashCode("fiin"):
        // The copy is what "fica" puts back when the panel is cancelled.
        savedFilter = buyFilter;
        ShowFilter();
        buyCars.flags &= uint8_t(~kTradeListAutoRepeat);
        buyBikes.flags &= uint8_t(~kTradeListAutoRepeat);
        return true;
    case FlashCode("fiou"): {
        if (movie) {
            buyFilter.minimumUpgrade = movie->GetVariableInt("/:up_min");
            const int32_t price = ReadNumber(movie, "/ss_menu/table/filtres/gauge_4/:param");
            // A maximum of 0 would exclude everything, so 0 or an empty field means no limit.
            buyFilter.maximumPrice = price == 0 ? -1 : price;
            char group[16] = {};
            movie->GetVariableText("/:group_filter", group, sizeof group);
            // The two "all" names lift the group restriction; of any other name the first two
            // characters are kept, so "a1_cars" would give "a1".
            if (std::strcmp(group, "all_cars") == 0 || std::strcmp(group, "all_bikes") == 0)
                buyFilter.group[0] = 0;
            else
                std::snprintf(buyFilter.group, sizeof buyFilter.group, "%.2s", group);
        }
        if (activeList)
            activeList->Refresh();
        buyCars.flags |= kTradeListAutoRepeat;
        buyBikes.flags |= kTradeListAutoRepeat;
        return true;
    }
    case FlashCode("fica"):
        buyFilter = savedFilter;
        if (activeList)
            activeList->Refresh();
        return true;
    case FlashCode("rsfi"): buyFilter.Reset(0); return true;
    case FlashCode("nebr"): StepBrand(true); return true;
    case FlashCode("prbr"): StepBrand(false); return true;
    case FlashCode("albr"):
        buyFilter.brand = nullptr;
        buyFilter.reserved = -1;
        ShowFilter();
        return true;
    case FlashCode("nemo"): NextModel(); return true;
    case FlashCode("prmo"): PreviousModel(); return true;
    case FlashCode("almo"):
        buyFilter.model = -1;
        ShowFilter();
        return true;
    case FlashCode("bpof"):
    case FlashCode("daou"):
        if (activeList)
            activeList->flags |= kTradeListInputTaken;
        return true;
    case FlashCode("bpon"):
    case FlashCode("dain"):
        if (activeList)
            activeList->flags &= uint8_t(~kTradeListInputTaken);
        return true;
    case FlashCode("doin"):
        UNIMPLEMENTED_ONCE(); // the online downloads
        downloads.pages = 1;
        downloads.count = 0;
        downloads.page = 0;
        ShowDownloadPage();
        return true;
    case FlashCode("nedo"):
        // The page stays within 0..pages - 1; at either end the same page is shown again.
        if (downloads.page + 1 < downloads.pages)
            ++downloads.page;
        ShowDownloadPage();
        return true;
    case FlashCode("prdo"):
        if (downloads.page > 0)
            --downloads.page;
        ShowDownloadPage();
        return true;
    case FlashCode("doou"): ClearDownloads(); return true;
    case FlashCode("phsh"):
        if (CameraShowcase* camera = TradePhotoCamera())
            camera->inputFlags = uint8_t(camera->inputFlags | CameraShowcase::kInputEnabled);
        TradeSetView(10);
        // Unregistered first, so opening the photo view repeatedly leaves a single hook.
        gFlashRenderHooks.Unregister(&DrawPhoto);
        gFlashRenderHooks.Register("lurephoto", &DrawPhoto, this);
        return true;
    case FlashCode("phcl"):
        if (CameraShowcase* camera = TradePhotoCamera())
            camera->inputFlags = uint8_t(camera->inputFlags & ~CameraShowcase::kInputEnabled);
        // Taken once the camera no longer accepts input; null without a collection.
        photoPicture = gpMngCollection ? gpMngCollection->GetFirstPhotoMaterial() : nullptr;
        return true;
    case FlashCode("phsa"):
        if (movie) {
            movie->SetVariableInt("/ss_menu/frame/:photo_ok", 1);
            movie->GotoLabel("close_photo", "/ss_menu/frame", true);
        }
        // Saving ends like cancelling: both return to view 6 and remove the photo hook.
        [[fallthrough]];
    case FlashCode("phca"):
        TradeSetView(6);
        gFlashRenderHooks.Unregister(&DrawPhoto);
        return true;
    case FlashCode("phin"):
        // Photo mode's own camera set-up, kept closer to the shown car.
        SetupCarPhotoCamera(nullptr, true, true, 20.0f, false, 0, 1.0f, false, showroom.parkedCars.GetCarState(0));
        showroom.SetRandomCarsVisible(false);
        return true;
    case FlashCode("phou"):
        TradeSetView(10);
        // Brings back the cars that "phin" hid for the photo.
        showroom.SetRandomCarsVisible(true);
        return true;
    case FlashCode("psin"):
        if (gpMngCollection) {
            if (movie)
                movie->SetVariableInt("/:nbphotos", gpMngCollection->CountPhotos());
            // One function draws all four pictures; it is removed first so that entering again
            // does not register it twice.
            gFlashRenderHooks.Unregister(&MngCollection::DrawSelectorPhoto);
            for (const char* name : {"ph1", "ph2", "ph3", "ph4"})
                gFlashRenderHooks.Register(name, &MngCollection::DrawSelectorPhoto, gpMngCollection);
            gpMngCollection->windowStart = -1;
            gpMngCollection->ShowFromIndex(0);
        }
        return true;
    case FlashCode("psch"):
        if (gpMngCollection && movie)
            gpMngCollection->ShowFromIndex(movie->GetVariableInt("/:index_photo") - 1);
        return true;
    case FlashCode("psou"):
        if (gpMngCollection) {
            gpMngCollection->windowStart = -1;
            gFlashRenderHooks.Unregister(&MngCollection::DrawSelectorPhoto);
        }
        return true;
    default: return false;
    }
}
