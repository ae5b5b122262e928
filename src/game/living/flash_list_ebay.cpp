/*
 * Fills the market's movie lists from two sources: the shared offer array behind TradeOffers, and
 * the player's garage. Opening a list makes it the owner's active list and registers its observer,
 * whose notifications return through OnEbayNotify; closing undoes both. Offer lists ask for a
 * window of rows, then redraw when a message reports the result. Garage lists collect matching
 * vehicles into parallel tables and sort an index array over them. In both, a selection copies the
 * car into the owner's selected CarDesc first, because the gauges read its id from there.
 */
#include "game/living/flash_list_ebay.h"

#include "core/logger.h"
#include "core/text_format.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "game/living/trade_services.h"
#include "game/living/trading_menu.h"
#include "player_data/saved_car_reserve.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kEbayAutoRepeat = 0x08;
constexpr uint8_t kEbayInputTaken = 0x10;
// A garage slot in this state is drawn red and left out of the count of cars the player still has
// at hand.
constexpr int32_t kEbayOfferedState = 1;
// Tested on the temporary slot alone: it switches on the owned count in the garage list's
// FillLine.
constexpr int32_t kEbayTemporaryState = 5;
constexpr int32_t kEbayStatusState = 4;
constexpr uint64_t kEbayNoOfferText = 59445810;
constexpr uint64_t kEbaySoldText = 57525810;
constexpr uint64_t kEbayUnsoldText = 58845810;

// Rows outside 0 to 127 map to the first offer, so -1 (no row) and 128 both give 0 while 127 stays
// 127.
int32_t EbayOfferIndex(int32_t n) { return n < 0 || n > 127 ? 0 : n; }

// Null means there is no offer array at all. A row out of range yields the first offer instead, so
// a caller that cares must check the row against the list length before calling.
EbayOffer* EbayOfferAt(int32_t n)
{
    EbayList* offers = TradeOffers();
    return offers ? &offers->offers[EbayOfferIndex(n)] : nullptr;
}

// The packed date of an offer (year << 9 | month << 5 | day) as "%02d/%02d/%04d".
void EbayFormatDate(uint32_t packed, char* out, size_t size)
{
    // For example 1028709 is 2009 * 512 + 3 * 32 + 5 and prints as "05/03/2009".
    std::snprintf(out, size, "%02u/%02u/%04u", packed & 31u, (packed >> 5) & 15u, packed >> 9);
}

} // namespace

void FlashListEBayObserver::OnNotify(uint32_t message)
{
    if (list)
        list->OnEbayNotify(message);
}

FlashListEBay::FlashListEBay()
{
    movieLevel = 1;
    flags |= kEbayAutoRepeat | kEbayInputTaken;
}

bool FlashListEBay::OnMessage(const uint32_t* words, FlashPlayer* player)
{
    // A subscription of 0 means the list listens to nothing, so it must be set before messages can
    // get through.
    if (!words || subscription == 0 || words[0] != subscription)
        return false;
    // The first word is the list's own code; the base expects the message that follows it.
    return FlashList::OnMessage(words + 1, player);
}

// Label and validity are separate arguments because they vary independently: the garage draws the
// current car "gold" with 0 but a special one "blue" with 1.
void FlashListEBay::SetLine(int32_t line, const char* label, int32_t valid)
{
    if (!movie)
        return;
    movie->SetVariableInt(LinePath(line, "/:IsValid").c_str(), valid);
    movie->GotoLabel(label, LinePath(line, "").c_str(), false);
}

void FlashListEBay::ShowSelectedOffer(bool withSold)
{
    EbayOffer* offer = EbayOfferAt(SelectedRow());
    if (!owner || !offer)
        return;
    owner->AttachOfferPanel(offer);
    // The copy comes before the panel is attached and the gauges are filled, since both work on
    // this description and would otherwise show the previous car.
    CarDesc* selected = owner->GetSelectedCarDesc();
    *selected = offer->car;
    owner->GetCarSpecsPanel()->AttachNotifier(selected);
    // A marker of -1 means sold. The variable is written for the history lists, which pass
    // withSold as true.
    if (withSold && owner->GetPlayer())
        owner->GetPlayer()->SetVariableInt("/:IsSold", offer->soldMarker == -1 ? 1 : 0);
    FillSelectedCarGauges(owner);
}

// ---- offers of other players

float FlashListEBayOffers::OnlineRequest()
{
    // The result loads requestTimer. With 0, the next Update that has a positive elapsed time lets
    // the timer expire.
    UNIMPLEMENTED_ONCE(); // the online market's offer request
    return 0.0f;
}

// Without force, a request for the row asked last is dropped. With clear, the list is emptied at
// once, before an answer arrives; without it the rows on screen stay until then.
void FlashListEBayOffers::Request(bool force, bool clear)
{
    const int32_t selected = SelectedRow();
    if (selected == lastRequested && !force)
        return;
    loading = true;
    requestedFirst = 0;
    requestedCount = 32;
    if (clear) {
        offerCount = 0;
        if (movie)
            movie->SetVariableInt("/:TradeEmptyArray", 1);
    }
    // Noted even when there is no filter, so that Update does not take the same row for a new
    // selection.
    lastRequested = selected;
    if (!filter)
        return;
    filter->kind = kind;
    if (!IsHistory())
        UNIMPLEMENTED_ONCE(); // the online market's count request
    // The call is virtual: the histories send their own request through the same path.
    requestTimer = OnlineRequest();
}

void FlashListEBayOffers::Open()
{
    // The base opens the list with a length of one; Request(true, true) at the end of this method
    // sets it to 0.
    offerCount = 1;
    FlashList::Open();
    if (owner) {
        owner->SetState(OwnState());
        owner->SetActiveList(this);
    }
    if (EbayList* offers = TradeOffers()) {
        offers->AddNotifier(&observer);
        offers->Reset(true);
    }
    if (!IsHistory())
        requestedFirst = requestedCount = -1;
    RefreshLines();
    // The forced request below covers the current selection, so a delayed one left from earlier
    // must not follow it.
    selectionPending = false;
    Request(true, true);
}

void FlashListEBayOffers::Close()
{
    if (owner)
        owner->SetActiveList(nullptr);
    // Pairs with AddNotifier in Open; a closed list gets no more offer notifications.
    if (EbayList* offers = TradeOffers())
        offers->RemoveNotifier(&observer);
    flags &= uint8_t(~kOpen);
}

// Repeats the end of Open for a list that is already open, without registering the observer a
// second time.
void FlashListEBayOffers::Refresh()
{
    if (EbayList* offers = TradeOffers())
        offers->Reset(true);
    RefreshLines();
    selectionPending = false;
    Request(true, true);
}

void FlashListEBayOffers::Sort(int32_t column, FlashPlayer*)
{
    if (EbayList* offers = TradeOffers())
        offers->Reset(true);
    requestedFirst = requestedCount = -1;
    RefreshLines();
    // With -1 here, the pending selection counts as changed for a row of 0 or more, so Update asks
    // again even though the selected row is the same.
    lastRequested = -1;
    selectionPending = true;
    UNIMPLEMENTED_ONCE(); // the online market's sorted request
    if (filter) {
        static const int32_t codes[3] = {0, 3, 1};
        // A column outside 0 to 2 keeps the former sort code; only the direction is then updated.
        if (column >= 0 && column < 3)
            filter->sortCode = codes[column];
        // Holds the flag's bit value, not 1, so test it for non-zero.
        filter->sortDescending = uint8_t(flags & kSortToggled);
    }
    OnSelectionChanged();
}

void FlashListEBayHistory::Sort(int32_t column, FlashPlayer* sender)
{
    // The base Sort writes a code from its own three-column table, so the old one is saved here to
    // be restored for a column outside 0 to 3.
    const int32_t keep = filter ? filter->sortCode : 0;
    FlashListEBayOffers::Sort(column, sender);
    if (!filter)
        return;
    static const int32_t purchaseCodes[4] = {0, 3, 1, 2};
    static const int32_t saleCodes[4] = {4, 0, 1, 2};
    // In the sales list column 1 first gets 3 from the base and then 0 from saleCodes; in the
    // purchases list it stays 3.
    filter->sortCode = column >= 0 && column < 4 ? (purchases ? purchaseCodes : saleCodes)[column] : keep;
}

// The details change at once from the offer already in the array, while the request itself waits
// for Update.
void FlashListEBayOffers::OnSelectionChanged()
{
    selectionPending = true;
    UNIMPLEMENTED_ONCE(); // the online market's offer details
    selectionTimer = 0.0f;
    ShowSelectedOffer(IsHistory());
}

void FlashListEBayOffers::Update(float elapsed, float now)
{
    FlashList::Update(elapsed, now);
    // The base list is updated in any case, but the request timers stand still while the owner
    // shows another list.
    if (!owner || owner->GetState() != OwnState())
        return;
    if (selectionPending) {
        selectionTimer -= elapsed;
        if (selectionTimer < 0.0f) {
            selectionPending = false;
            const int32_t selected = SelectedRow();
            // Several selection changes between two updates end in one request, and coming back to
            // the row asked last ends in none.
            if (selected != lastRequested) {
                lastRequested = selected;
                loading = true;
                requestedFirst = 0;
                requestedCount = 32;
                if (filter) {
                    filter->kind = kind;
                    requestTimer = OnlineRequest();
                }
            }
        }
    }
    // When this timer runs out the request is repeated with force but without clearing, so the
    // rows do not vanish during a periodic refresh.
    requestTimer -= elapsed;
    if (requestTimer < 0.0f)
        Request(true, false);
}

void FlashListEBayOffers::OnEbayNotify(uint32_t message)
{
    EbayList* offers = TradeOffers();
    if (!offers)
        return;
    // The selection array carries the first row, the row count and the total. Message 1 announces
    // the total; message 2 says that the rows of the window can be drawn.
    const int32_t count = offers->selection[2];
    if (message == 2) {
        requestedFirst = offers->selection[0];
        requestedCount = offers->selection[1];
        offerCount = count;
        if (movie && count == 0)
            movie->SetVariableInt("/:TradeEmptyArray", 1);
        ShowSelectedOffer(IsHistory());
        RefreshLines();
    } else if (message == 1 && loading) {
        // These two values are not totals. The return leaves loading set, so a later message 1 is
        // still accepted.
        if (count == -1 || count == -2) {
            if (IsHistory()) {
                if (movie)
                    movie->SetVariableInt("/:TradeEmptyArray", 0);
                RefreshLines();
            }
            return;
        }
        loading = false;
        offerCount = count;
        if (count > 0) {
            if (movie)
                movie->SetVariableInt("/:TradeEmptyArray", 0);
            // With a window of 32, a total of 10 gives 9 and a total of 50 leaves 32.
            requestedCount = std::min(requestedCount, count - 1);
            if (filter) {
                filter->kind = kind;
                UNIMPLEMENTED_ONCE(); // the online market's data request
            }
        } else {
            if (movie)
                movie->SetVariableInt("/:TradeEmptyArray", 1);
            // No rows are asked for in this case, so the lines are redrawn here; otherwise the
            // redraw is left to message 2.
            requestedCount = 0;
            RefreshLines();
        }
    }
}

void FlashListEBayOffers::FillLine(int32_t row, int32_t line)
{
    if (row >= getListLength()) {
        SetLineState(kLineEmpty, line);
        return;
    }
    const EbayOffer* offer = EbayOfferAt(row);
    if (!offer)
        return;
    // A row inside the list length may still hold no offer. All its columns are blanked, because a
    // line keeps the texts of the row it showed before.
    if (offer->offerId == -1) {
        SetLine(line, "disabled", 0);
        SetLineText(line, "name", TradeText(0, kEbayNoOfferText));
        SetLineText(line, "type", "");
        SetLineText(line, "price", "");
        if (IsHistory()) {
            SetLineText(line, "date", "");
            SetLineText(line, "status", "");
        }
        return;
    }
    const Driver* driver = TradeDriver();
    // The player's own offer stands out in red among the offers of others. The histories skip this
    // test.
    if (!IsHistory() && driver && uint32_t(offer->sellerId) == driver->id)
        SetLineState(kLineRed, line);
    else
        SetLine(line, "normal", 1);
    const TradeCar car = TradeFindCar(offer->car.GetCarId());
    SetLineText(line, "name", car.modelName);
    SetLineText(line, "type", car.typeText);
    char price[32];
    SetLineText(line, "price", FormatThousands(price, offer->price));
    // The date column belongs to the histories; their status column is filled by the derived
    // FillLine after this method returns.
    if (IsHistory()) {
        char date[32];
        EbayFormatDate(offer->date, date, sizeof date);
        SetLineText(line, "date", date);
    }
}

// ---- purchases and sales

float FlashListEBayHistory::OnlineRequest()
{
    UNIMPLEMENTED_ONCE(); // the online market's history request
    return 0.0f;
}

void FlashListEBayHistory::Open() { FlashListEBayOffers::Open(); }

void FlashListEBayHistory::FillLine(int32_t row, int32_t line)
{
    FlashListEBayOffers::FillLine(row, line);
    // Rows past the end were already emptied by the base, so null simply ends the work. Purchases
    // stop here too, as the status is written for sales alone.
    const EbayOffer* offer = row < getListLength() ? EbayOfferAt(row) : nullptr;
    if (!offer || offer->offerId == -1 || purchases)
        return;
    SetLineText(line, "status", TradeText(0, offer->soldMarker == -1 ? kEbaySoldText : kEbayUnsoldText));
}

// ---- the player's own vehicles

int32_t FlashListEBayGarage::Collect()
{
    // Copies the facts of each vehicle that passes the filter into the parallel tables and returns
    // how many there are. An index below that result refers to the same vehicle in all the tables.
    Garage* garage = TradeGarage();
    if (!filter || !garage)
        return 0;
    const TradeServices& services = GetTradeServices();
    const int32_t total = uint16_t(garage->count);
    int32_t n = 0;
    uint32_t scan = 0;
    for (int32_t j = 0; j < total; ++j) {
        // The count gives the number of vehicles, not the last slot used. With vehicles in slots
        // 0, 2 and 5, three rounds visit exactly those and skip the gaps.
        while (scan < Garage::kAllSlots && !garage->slots[scan].IsValid())
            ++scan;
        const uint32_t slot = scan < Garage::kAllSlots ? scan++ : 0;
        const GarageSlot& car = garage->slots[slot];
        const uint32_t id = car.GetCarId();
        const TradeCar row = TradeFindCar(id);
        // A kind of 0 keeps cars; any other value keeps bikes.
        if (row.bike != (kind != 0))
            continue;
        // A null brand lets all through. Once a brand is set, a vehicle without a brand name is
        // dropped.
        if (filter->brand && (!row.brandName || std::strcmp(filter->brand, row.brandName) != 0))
            continue;
        if (filter->model != -1 && uint32_t(filter->model) != id)
            continue;
        if (filter->maximumPrice != -1) {
            // The limit applies to the resale price, although the list's price column shows
            // carPrice. Without the service, -1 passes any limit of 0 or more.
            const float resale = services.resalePrice ?
                                     services.resalePrice(id, car.colourIndex, car.rimIndex, car.interiorIndex) :
                                     -1.0f;
            if (resale > float(filter->maximumPrice))
                continue;
        }
        // The tables hold 640 cars: a car past them is never written.
        if (n >= kCapacity)
            break;
        slotOf[n] = garage->IndexOfUniqueId(car);
        hasRow[n] = row.exists;
        modelOf[n] = row.modelName;
        // Null for a vehicle that has no row; the sort and FillLine both allow for it.
        typeOf[n] = row.exists ? row.typeText : nullptr;
        priceOf[n] = services.carPrice ?
                         int32_t(services.carPrice(id, car.colourIndex, car.rimIndex, car.interiorIndex)) :
                         0;
        ++n;
    }
    return n;
}

void FlashListEBayGarage::Rebuild()
{
    // The whole array is reset, not just the used part: ShowSelection relies on entries past the
    // collected rows holding their own index, which it then rejects.
    for (int32_t i = 0; i < kCapacity; ++i)
        order[i] = i;
    collected = std::min(Collect(), kCapacity);
    if (movie)
        movie->SetVariableInt("/:TradeEmptyArray", collected == 0 ? 1 : 0);
    const bool descending = (flags & kSortToggled) != 0;
    auto greaterOrEqual = [this](int32_t a, int32_t b, bool& comparable) {
        comparable = true;
        switch (column) {
        case 0: return std::strcmp(modelOf[a] ? modelOf[a] : "", modelOf[b] ? modelOf[b] : "") >= 0;
        case 1: return priceOf[a] >= priceOf[b];
        case 2:
            // A missing row or type counts as greater or equal, which keeps null out of strcmp.
            if (!hasRow[a] || !typeOf[a] || !typeOf[b])
                return true;
            return std::strcmp(typeOf[a], typeOf[b]) >= 0;
        default: comparable = false; return false;
        }
    };
    // An exchange sort that moves entries of order and leaves the tables in place, so a row must
    // go through order[row] to reach its vehicle.
    for (int32_t q = 0; q + 1 < collected; ++q)
        for (int32_t k = q + 1; k < collected; ++k) {
            bool comparable = false;
            const bool ge = greaterOrEqual(order[q], order[k], comparable);
            // For prices 300 and 100 the comparison is true: ascending swaps them, descending
            // leaves them. Equal values swap in ascending order, so ties do not keep their
            // collected order.
            if (comparable && ge != descending)
                std::swap(order[q], order[k]);
        }
}

int32_t FlashListEBayGarage::SlotOfRow(int32_t row) const
{
    if (row < 0 || row >= collected)
        return -1;
    // With order {2, 0, 1} and slotOf {4, 7, 9}, row 0 leads to slot 9.
    return slotOf[order[row]];
}

void FlashListEBayGarage::FillLine(int32_t row, int32_t line)
{
    if (row >= getListLength()) {
        SetLineState(kLineEmpty, line);
        return;
    }
    Garage* garage = TradeGarage();
    if (!filter || !garage)
        return;
    // Stays -1 unless the temporary slot is in use, so the rule below that marks a last remaining
    // car red cannot apply by accident.
    int32_t owned = -1;
    if (garage->slots[Garage::kTemporarySlot].state == kEbayTemporaryState) {
        owned = 0;
        for (uint32_t i = 0; i < Garage::kSlots; ++i)
            owned += garage->slots[i].IsValid() && garage->slots[i].state != kEbayOfferedState ? 1 : 0;
    }
    const int32_t index = order[row];
    const GarageSlot& car = garage->slots[slotOf[index]];
    const Driver* driver = TradeDriver();
    // The bounds test must come before the slot is indexed. Cars are matched by serial, so two of
    // the same model are told apart.
    const bool current = driver && driver->currentCar < Garage::kAllSlots &&
                         garage->slots[driver->currentCar].serial == car.serial;
    const TradeCar facts = TradeFindCar(car.GetCarId());
    // The order of the cases is the priority: the current car is gold even if special, and a
    // special one is blue even if it is on offer.
    if (current)
        SetLine(line, "gold", 0);
    else if (facts.special)
        SetLine(line, "blue", 1);
    else if (car.state == kEbayOfferedState || car.state == CarDesc::kStateEmpty || owned == 1)
        SetLineState(kLineRed, line);
    else
        SetLine(line, "normal", 1);
    if (movie)
        movie->GotoFrame(driver && driver->IsValid() && current ? 1 : 0, LinePath(line, "/current_car").c_str(), false);
    SetLineVariable(line, "name", modelOf[index] ? modelOf[index] : "");
    SetLineText(line, "type", facts.exists && facts.typeText ? facts.typeText : "");
    const auto& stage = GetTradeServices().tuningStage;
    char text[32];
    // The stage is multiplied by 5 and cut to a whole number, so a stage of 2 shows "10"; without
    // the service it shows "0".
    std::snprintf(text, sizeof text, "%d", int(float(stage ? stage(car) : 0) * 5.0f));
    SetLineText(line, "upgrade", text);
    SetLineText(line, "price", FormatThousands(text, priceOf[index]));
    if (movie)
        movie->GotoFrame(car.state == kEbayStatusState ? 1 : 0, LinePath(line, "/status").c_str(), false);
}

void FlashListEBayGarage::ShowSelection()
{
    Garage* garage = TradeGarage();
    const int32_t row = SelectedRow();
    // The last test rejects a row below the capacity but past the collected vehicles, whose slotOf
    // entry may be left from an earlier, longer list.
    if (!owner || !garage || row < 0 || row >= kCapacity || order[row] >= collected)
        return;
    const GarageSlot& car = garage->slots[slotOf[order[row]]];
    CarDesc* selected = owner->GetSelectedCarDesc();
    *selected = car;
    owner->GetCarSpecsPanel()->AttachNotifier(selected);
    FillSelectedCarGauges(owner);
    FlashPlayer* player = owner->GetPlayer();
    const TradeServices& services = GetTradeServices();
    if (!player)
        return;
    const uint32_t id = car.GetCarId();
    char text[32];
    // A missing price service shows as 0 here, unlike the -1 that Collect uses to pass its limit.
    const float price = services.carPrice ? services.carPrice(id, car.colourIndex, car.rimIndex, car.interiorIndex) : 0;
    player->SetVariableString("/:BuyPrice", FormatThousands(text, int32_t(price)));
    const float resale =
        services.resalePrice ? services.resalePrice(id, car.colourIndex, car.rimIndex, car.interiorIndex) : 0;
    player->SetVariableString("/:SalePrice", FormatThousands(text, int32_t(resale)));
}

void FlashListEBayGarage::OnSelectionChanged()
{
    if (!owner)
        return;
    // The offer panel may still be bound to a row of an offer list, while the selection here is a
    // vehicle of the player's.
    owner->DetachOfferPanel();
    ShowSelection();
}

void FlashListEBayGarage::Open()
{
    if (owner) {
        // Must be the same state that Update tests, or the list's timer would not run.
        owner->SetState(kind ? kTradingSellBikes : kTradingSellCars);
        owner->SetActiveList(this);
    }
    UNIMPLEMENTED_ONCE(); // the online market's price update
    updateTimer = 0.0f;
    // Runs before the base opens the list, because getListLength returns the number collected
    // here.
    Rebuild();
    FlashList::Open();
    // Garage and driver share one observer; a notification from either collects and sorts the rows
    // again.
    if (Garage* garage = TradeGarage())
        garage->AddNotifier(&observer);
    if (Driver* driver = TradeDriver())
        driver->AddNotifier(&observer);
    if (owner)
        ShowSelection();
}

void FlashListEBayGarage::Close()
{
    if (owner)
        owner->SetActiveList(nullptr);
    if (Driver* driver = TradeDriver())
        driver->RemoveNotifier(&observer);
    if (Garage* garage = TradeGarage())
        garage->RemoveNotifier(&observer);
    flags &= uint8_t(~kOpen);
}

void FlashListEBayGarage::Sort(int32_t, FlashPlayer*)
{
    // The arguments are not needed, as Rebuild reads the column and direction the base keeps. The
    // selected row may now hold another vehicle, hence the selection step at the end.
    Rebuild();
    RefreshLines();
    OnSelectionChanged();
}

void FlashListEBayGarage::Update(float elapsed, float now)
{
    FlashList::Update(elapsed, now);
    if (!owner || owner->GetState() != (kind ? kTradingSellBikes : kTradingSellCars))
        return;
    updateTimer -= elapsed;
    if (updateTimer < 0.0f) {
        UNIMPLEMENTED_ONCE(); // the online market's price update
        updateTimer = 0.0f;
    }
}

// ---- gauges

void FillCarGauges(FlashPlayer* movie, const char* path, uint32_t carId)
{
    if (!movie || !path)
        return;
    // An unknown car leaves the gauges as they were.
    const TradeCar car = TradeFindCar(carId);
    if (!car.exists)
        return;
    char target[160];
    std::snprintf(target, sizeof target, "%s/group", path);
    movie->GotoLabel(car.typeText ? car.typeText : "", target, false);
    for (const char* gauge : {"speed", "accel", "handling", "braking"}) {
        char variable[64];
        std::snprintf(variable, sizeof variable, "/:cur_%s", gauge);
        // The values come from the movie, not from carId, so the "/:cur_" variables must already
        // describe this car. Under "/data/datas_base" the speed goes to
        // "/data/datas_base/g_speed/gauge" and "/data/datas_base/g_speed/:value".
        const int32_t value = movie->GetVariableInt(variable);
        std::snprintf(target, sizeof target, "%s/g_%s/gauge", path, gauge);
        if (movie->HasSprite(target))
            movie->SetSpriteProperty(target, 2, float(value));
        std::snprintf(target, sizeof target, "%s/g_%s/:value", path, gauge);
        movie->SetVariableInt(target, value);
    }
}

void FillSelectedCarGauges(IEbayListOwner* owner)
{
    if (!owner || !owner->GetPlayer())
        return;
    // Reads the owner's copy, so a caller must have stored the new car there first.
    const uint32_t id = owner->GetSelectedCarDesc()->GetCarId();
    if (!TradeFindCar(id).exists)
        return;
    FillCarGauges(owner->GetPlayer(), "/data/datas_base", id);
}
