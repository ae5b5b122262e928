/*
 * Copies game data into the variables of a Flash movie, as formatted text and small integers. A
 * source is attached through AttachNotifier, AttachCar or AttachOffer; its notifications arrive in
 * OnNotify, which calls the panel's Refresh, and that reads the data afresh and rewrites the
 * variables. The car and offer panels keep a typed record pointer beside the source, while the
 * others find the source's type by dynamic_cast at each refresh. With the movie or the data
 * missing, a refresh writes nothing and the movie keeps its earlier values. Metric and imperial
 * readings go out in pairs, to names ending in _m and _i.
 */
#include "flash/entities/flash_panel.h"

#include "core/logger.h"
#include "core/text_format.h"
#include "database/gs_database.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/mng_flash_localize.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_car_reserve.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "player_data/saved_mailbox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Used for both the odometer and the top speed, so the two imperial readings stay consistent.
constexpr double kPanelMilesPerKm = 0.621504;
constexpr double kPanelPoundsPerKg = 2.2046226218487757;
constexpr double kPanelFootPoundsPerNm = 0.737463;
// Ids of cars whose four rating bars are forced to 0 in Write; their texts are written as for
// other cars.
constexpr uint32_t kPanelSpecialCars[2] = {999, 666};

// Falls back to an empty string without a database or a text, so the result can go straight to a
// %s or a movie variable.
const char* PanelText(uint64_t hashcode, int32_t table = 0)
{
    const char* text = gpDatabase ? gpDatabase->GetString(table, hashcode) : nullptr;
    return text ? text : "";
}

// Drops the fraction before limiting to 0-100, so 59.9 shows as 59 and a negative result as 0.
int32_t PanelRating(double value)
{
    return std::clamp(int32_t(std::trunc(value)), 0, 100);
}

// "_upg" after the name in upgrade mode.
std::string PanelName(const char* name, bool upgrade)
{
    return upgrade ? std::string(name) + "_upg" : std::string(name);
}

// The format must take a double and then a string, in that order, since it is passed on unchecked.
// Text beyond 159 characters is cut.
void PanelFormat(FlashPlayer* movie, const std::string& name, const char* format, double figure, const char* unit)
{
    char text[160];
    std::snprintf(text, sizeof text, format, figure, unit);
    movie->SetVariableString(name.c_str(), text);
}

void PanelFormatInt(FlashPlayer* movie, const std::string& name, int32_t figure, const char* unit)
{
    char text[160];
    std::snprintf(text, sizeof text, "%d %s", int(figure), unit);
    movie->SetVariableString(name.c_str(), text);
}

} // namespace

// Runs while the Notifier base is still alive, so the source can still be told to drop this panel.
FlashPanel::~FlashPanel()
{
    DetachNotifier();
}

// Lets go of the old source first, so attaching the same one again does not register the panel
// twice. No variable is written here: the new data shows after the next Refresh, called directly
// or through a notification.
void FlashPanel::AttachNotifier(Notifiable* newSource)
{
    DetachNotifier();
    source = newSource;
    if (source)
        source->AddNotifier(this);
}

void FlashPanel::DetachNotifier()
{
    // A source that was destroyed first has already let go of the panel.
    const std::vector<Notifiable*>& observed = GetNotifiables();
    // The pointer is only compared as an address until it is found in the list, so a source that
    // is already gone is not dereferenced.
    if (source && std::find(observed.begin(), observed.end(), source) != observed.end())
        source->RemoveNotifier(this);
    source = nullptr;
}

// ---- car specifications

int32_t FlashPanelCarSpecs::AccelerationRating(float zeroToHundred)
{
    return PanelRating((double(zeroToHundred) - 9.0) * -14.814815);
}

// Rises from 0 at 190 to 100 at 440; 300 gives 110 * 0.4 = 44.
int32_t FlashPanelCarSpecs::SpeedRating(float topSpeed)
{
    return PanelRating((double(topSpeed) - 190.0) * 0.4);
}

// A shorter distance rates higher: 170 or more gives 0, 96 gives 100, and 120 gives -50 *
// -1.3513514 = 67.57, shown as 67.
int32_t FlashPanelCarSpecs::BrakingRating(float brakingDistance)
{
    return PanelRating((double(brakingDistance) - 170.0) * -1.3513514);
}

// One shared set, created on the first call with both hooks null. The reference is writable, so a
// game mode installs its functions by assigning to it.
FlashLogoHooks& GetFlashLogoHooks()
{
    static FlashLogoHooks hooks;
    return hooks;
}

// The message is ignored: any notification rewrites the whole sheet.
void FlashPanelCarSpecs::Refresh(uint32_t)
{
    Write(nullptr);
}

void FlashPanelCarSpecs::RefreshUpgrade(const FlashTuningStage& stage)
{
    Write(&stage);
}

// The result can be null for an unknown car, so callers must test it.
const FlashCarFigures* FlashCarFiguresOf(uint32_t carId)
{
    return gFlashCarFiguresOf ? gFlashCarFiguresOf(carId) : DatabaseCarFiguresOf(carId);
}

// Write reads record and not source, so a change of car has to go through here to keep the two
// together. Passing null makes later refreshes do nothing.
void FlashPanelCarSpecs::AttachCar(GarageSlot* car)
{
    AttachNotifier(car);
    record = car;
}

void FlashPanelEbayOffer::AttachOffer(EbayOffer* offer)
{
    AttachNotifier(offer);
    record = offer;
}

// Fills the sheet in one of two modes. A null stage writes everything under the plain names; a
// stage writes only what tuning can change, under the names PanelName extends with "_upg", so the
// movie can show both sets side by side. The odometer is the exception, written under the same
// names in both modes.
void FlashPanelCarSpecs::Write(const FlashTuningStage* stage)
{
    MngFlashLocalize* localize = gpMngFlashLocalize;
    const uint32_t carId = record ? record->GetCarId() : 0;
    const FlashCarFigures* figures = record ? FlashCarFiguresOf(carId) : nullptr;
    // Checked before the first write, so a missing part leaves the old sheet whole and not half
    // replaced.
    if (!localize || !movie || !record || !figures)
        return;
    const FlashCarFigures& car = *figures;
    const bool upgrade = stage != nullptr;
    const bool special =
        std::find(std::begin(kPanelSpecialCars), std::end(kPanelSpecialCars), carId) != std::end(kPanelSpecialCars);
    // The car's mileage (km) is its description's distance.
    const float distanceKm = record->extraFloat;
    char text[64];

    // These two names do not follow the "_upg" pattern, so PanelName cannot build them.
    movie->SetVariableString(upgrade ? "/:newCarName" : "/:Current_car", car.displayName.c_str());
    movie->SetVariableString(PanelName("/:cur_group", upgrade).c_str(), car.group.c_str());

    // The odometer in whole km (or miles) and the first decimal.
    const double distances[2] = {double(distanceKm), double(distanceKm) * kPanelMilesPerKm};
    const char* const wholeNames[2] = {"/:Km_m", "/:Km_i"};
    const char* const tenthNames[2] = {"/:Centaine_m", "/:Centaine_i"};
    // Both parts are cut and not rounded, which keeps the decimal within 0-9. For 100.5 km the
    // metric pair is "00000100" and "5"; in miles it is 62.461, giving "00000062" and "4".
    for (int i = 0; i < 2; ++i) {
        const double whole = std::floor(distances[i]);
        std::snprintf(text, sizeof text, "%08d", int(whole));
        movie->SetVariableString(wholeNames[i], text);
        std::snprintf(text, sizeof text, "%01d", int((distances[i] - whole) * 10.0));
        movie->SetVariableString(tenthNames[i], text);
    }

    // Facts a tuning stage does not alter are left out in upgrade mode, where the plain variables
    // keep what the last Refresh wrote.
    if (!upgrade) {
        movie->SetVariableString("/:carBrand", car.brand.c_str());
        // The movie gets a stage from 0 to 3, whatever the record holds.
        movie->SetVariableInt("/:cur_upgrade", std::clamp(record->GetTuningStage(), 0, 3));
        movie->SetVariableString("/:state_Vehicle", car.bike ? "bike" : "car");
        movie->SetVariableInt("/:IsWindows", car.windowsAbsent ? 0 : 1);
        movie->SetVariableInt("/:IsDoors", car.doors ? 1 : 0);
        // A price of zero or less counts as no price.
        if (car.price > 0)
            movie->SetVariableString("/:CurrentPrice", FormatThousands(text, car.price));
        else
            movie->SetVariableString("/:CurrentPrice", "--");
        movie->SetVariableString("/:cur_category", car.category.c_str());
        movie->SetVariableString("/:cur_engine", car.engine.c_str());
        PanelFormatInt(movie, "/:cur_torque_m", car.torque, PanelText(6309587));
        // The conversion drops the fraction: 400 becomes 294.985 and shows as 294.
        PanelFormatInt(movie, "/:cur_torque_i", int32_t(car.torque * kPanelFootPoundsPerNm), PanelText(5729587));
        // Guards the division by power; without a power figure both ratio variables keep their
        // earlier text. A weight of 1500 and a power of 300 give "5.000" in metric and 3306.93 /
        // 300 = "11.023" in imperial, each followed by two unit texts joined with a slash.
        if (car.power > 0) {
            char unit[128];
            std::snprintf(unit, sizeof unit, "%s/%s", PanelText(5719587), PanelText(5419587));
            PanelFormat(movie, "/:cur_bhp_t_m", "%.3f %s", double(car.weight) / car.power, unit);
            std::snprintf(unit, sizeof unit, "%s/%s", PanelText(6129587), PanelText(5829587));
            PanelFormat(movie, "/:cur_bhp_t_i", "%.3f %s", double(car.weight) * kPanelPoundsPerKg / car.power, unit);
        }
    }

    int32_t weight = car.weight, power = car.power;
    // The percentages are signed changes to the standard figures. A weight of 1500 at -10 becomes
    // 1500 * 90 * 0.01 = 1350, and a power of 300 at +20 becomes 360.
    if (stage) {
        weight = int32_t(weight * (100.0 + stage->weightPercent) * 0.01);
        power = int32_t(power * (100.0 + stage->powerPercent) * 0.01);
    }
    PanelFormatInt(movie, PanelName("/:cur_weight_m", upgrade), weight, PanelText(5719587));
    // Converted from the weight already cut to a whole number: 1350 gives 2976.24, shown as 2976.
    PanelFormatInt(movie, PanelName("/:cur_weight_i", upgrade), int32_t(weight * kPanelPoundsPerKg),
                   PanelText(6129587));
    PanelFormatInt(movie, PanelName("/:cur_power_m", upgrade), power, PanelText(5829587));
    // Power has the same number and unit in both systems; the movie still needs both variables
    // filled.
    PanelFormatInt(movie, PanelName("/:cur_power_i", upgrade), power, PanelText(5829587));

    // The stage brings its own time here and not a percentage. It is used even when hasFigures is
    // false; a time of zero or less leaves the old text in place.
    const float zeroToHundred = stage ? stage->zeroToHundred : car.zeroToHundred;
    if (zeroToHundred > 0.0f) {
        PanelFormat(movie, PanelName("/:cur_0_100_m", upgrade), "%.1f %s", zeroToHundred, PanelText(5939587));
        PanelFormat(movie, PanelName("/:cur_0_100_i", upgrade), "%.1f %s", zeroToHundred, PanelText(5939587));
    }

    // The text takes the standard speed changed by the percentage, while the speed bar at the end
    // takes the stage's own topSpeed.
    const double speed = stage ? car.topSpeed * (100.0 + stage->speedPercent) * 0.01 : car.topSpeed;
    // The speed is a named parameter of the localised text, so it must be set before each
    // FormatText call. A speed of 250 goes in as 250 for the first text and as 155 (155.376 cut)
    // for the second.
    localize->SetParamInt("SPEED", int32_t(speed));
    char formatted[MngFlashLocalize::kSlotTextSize];
    localize->FormatText(formatted, sizeof formatted, 62245810);
    movie->SetVariableString(PanelName("/:cur_max_speed_m", upgrade).c_str(), formatted);
    localize->SetParamInt("SPEED", int32_t(speed * kPanelMilesPerKm));
    localize->FormatText(formatted, sizeof formatted, 63245810);
    movie->SetVariableString(PanelName("/:cur_max_speed_i", upgrade).c_str(), formatted);
    // The localiser is shared, so the parameter is emptied to keep this car's speed out of later
    // texts.
    localize->SetParam("SPEED", "");

    if (!upgrade) {
        movie->SetVariableString("/:cur_localisation", car.localisation.c_str());
        movie->SetVariableString("/:cur_layout", car.localisation.c_str());
        movie->SetVariableString("/:cur_type", car.type.c_str());
        PanelFormatInt(movie, "/:cur_displacement_m", car.displacement, PanelText(5449587));
        PanelFormatInt(movie, "/:cur_displacement_i", car.displacement, PanelText(5449587));
        movie->SetVariableString("/:cur_balance", car.balance.c_str());
        movie->SetVariableString("/:cur_drive", car.balance.c_str());
        movie->SetVariableString("/:cur_gearbox", car.gearbox.c_str());
        movie->SetVariableString("/:cur_brakes_front_m", car.frontBrakes.c_str());
        movie->SetVariableString("/:cur_brakes_front_i", car.frontBrakes.c_str());
        movie->SetVariableString("/:cur_brakes_rear_m", car.rearBrakes.c_str());
        movie->SetVariableString("/:cur_brakes_rear_i", car.rearBrakes.c_str());
        // The car figures are not consulted for these fields, so they get a fixed text.
        for (const char* name : {"/:cur_turbo", "/:cur_interior", "/:cur_abs", "/:cur_susp_f", "/:cur_susp_r"})
            movie->SetVariableString(name, "n/a");
        const char* const tyreNames[2] = {"/:cur_tires_dim_f", "/:cur_tires_dim_r"};
        // Index 0 is the front pair of tyres and 1 the rear, matching the order of tyreNames.
        for (int i = 0; i < 2; ++i) {
            if (car.hasTyres)
                std::snprintf(text, sizeof text, "%d/%d/%d", car.tyres[i][0], car.tyres[i][1], car.tyres[i][2]);
            else
                std::snprintf(text, sizeof text, "n/a");
            movie->SetVariableString(tyreNames[i], text);
        }
        PanelFormatInt(movie, "/:cur_red_line_m", car.redLine, PanelText(5549587));
        PanelFormatInt(movie, "/:cur_red_line_i", car.redLine, PanelText(5549587));
        // A quarter-mile figure of exactly 0 means there is none. The value is a time, so both
        // systems show the same text.
        for (const char* name : {"/:cur_q_mile_i", "/:cur_q_mile_m"}) {
            if (car.quarterMile != 0.0f)
                PanelFormat(movie, name, "%.1f %s", car.quarterMile, PanelText(5939587));
            else
                movie->SetVariableString(name, "n/a");
        }
        // The six dimensions are shown as two blocks of three lines: entries 0 to 2 in the first,
        // 3 to 5 in the second.
        for (int i = 0; i < 2; ++i) {
            std::snprintf(text, sizeof text, "%d mm\n%d mm\n%dmn", car.dimensions[3 * i], car.dimensions[3 * i + 1],
                          car.dimensions[3 * i + 2]);
            movie->SetVariableString(i == 0 ? "/:l_dim_01" : "/:l_dim_02", text);
        }
        if (GetFlashLogoHooks().show)
            GetFlashLogoHooks().show(movie, car.brand.c_str(), nullptr);
    }

    // Without figures of its own a stage cannot be rated, so its bars keep their last values; the
    // texts above have already been written.
    if (stage && !stage->hasFigures)
        return;
    const float accel = stage ? stage->zeroToHundred : car.zeroToHundred;
    const float top = stage ? stage->topSpeed : car.topSpeed;
    const float braking = stage ? stage->brakingDistance : car.brakingDistance;
    const float handling = stage ? stage->handling : car.handling;
    movie->SetVariableInt(PanelName("/:cur_accel", upgrade).c_str(), special ? 0 : AccelerationRating(accel));
    movie->SetVariableInt(PanelName("/:cur_speed", upgrade).c_str(), special ? 0 : SpeedRating(top));
    // Handling is already on the 0-100 scale, so it is only cut and limited, with no conversion
    // like the other three.
    movie->SetVariableInt(PanelName("/:cur_handling", upgrade).c_str(), special ? 0 : PanelRating(handling));
    movie->SetVariableInt(PanelName("/:cur_braking", upgrade).c_str(), special ? 0 : BrakingRating(braking));
}

// ---- auction offer

void FlashPanelEbayOffer::Refresh(uint32_t)
{
    if (!movie || !record)
        return;
    // An offer without a car stands for car id 0xFFFF.
    const uint32_t carId = record->car.IsValid() ? record->car.GetCarId() : 0xFFFF;
    // Clears the name, price and seller so that the previous offer's car does not stay in the
    // movie.
    if (carId == 0xFFFF) {
        for (const char* name : {"/:CarName", "/:CurrentPrice", "/:CurrentSeller"})
            movie->SetVariableString(name, "");
        return;
    }
    char text[32];
    const FlashCarFigures* figures = FlashCarFiguresOf(carId);
    // A car unknown to the database gets an empty name, but the price and seller are still
    // written.
    movie->SetVariableString("/:CarName", figures ? figures->displayName.c_str() : "");
    movie->SetVariableString("/:BuyPrice", FormatThousands(text, record->price));
    // The record's seller field has a fixed size and may fill it without a terminator; the extra
    // zero byte here always ends the string.
    char seller[sizeof record->seller + 1] = {};
    std::memcpy(seller, record->seller, sizeof record->seller);
    movie->SetVariableString("/:CurrentSeller", seller);
    movie->SetVariableString("/:SellType", "???");
}

// ---- current car

void FlashPanelInfoCurCar::Refresh(uint32_t)
{
    const auto* garage = dynamic_cast<const Garage*>(source);
    if (!movie || !garage)
        return;
    // An index outside the garage stands for no current car and must not be used on the slots
    // array.
    const uint32_t index = garage->CurrentCarSlot();
    const GarageSlot* slot = index < Garage::kAllSlots ? &garage->slots[index] : nullptr;
    const bool hasCar = slot && slot->IsValid();
    // State 5 (a rental) keeps the car shown while none is current.
    const bool specialState = slot && slot->state == Garage::kStateRental;
    // Past this test slot cannot be null, because both flags require it.
    if (!hasCar && !specialState) {
        movie->SetVariableString("/:player_car", "");
        return;
    }
    const FlashCarFigures* figures = FlashCarFiguresOf(slot->GetCarId());
    // An unknown car leaves the previous name, group and stage in the movie.
    if (!figures)
        return;
    movie->SetVariableString("/:player_car", figures->displayName.c_str());
    movie->SetVariableString("/:player_group", figures->group.c_str());
    movie->SetVariableInt("/:player_cur_upgrade", std::clamp(slot->GetTuningStage(), 0, 3));
}

// ---- money, news, online, rental

void FlashPanelMoney::Refresh(uint32_t)
{
    const auto* driver = dynamic_cast<const Driver*>(source);
    if (!movie || !driver)
        return;
    char text[32];
    movie->SetVariableString("/:money", FormatThousands(text, driver->GetMoney()));
    movie->SetVariableInt("/:coupon", driver->GetCoupons());
}

void FlashPanelNews::Refresh(uint32_t)
{
    // The career's news list, or the mailbox, whose visible messages are the news.
    int32_t count = -1;
    if (const auto* news = dynamic_cast<const SavedNewsList*>(source))
        count = int32_t(news->countA + news->countB);
    else if (const auto* mailbox = dynamic_cast<const SavedMailbox*>(source))
        count = mailbox->CountVisible();
    // A count of -1 means the source was neither type. Zero is a real count and is written, so the
    // movie learns that the news is gone.
    if (!movie || count < 0)
        return;
    // One help text is for an empty list, the other for one or more items.
    if (gpMngFlashLocalize)
        movie->SetVariableString("v_NewsHelp", PanelText(count == 0 ? 57815810 : 56815810));
    movie->SetVariableInt("/:nb_news", count);
}

// The newest panel becomes the global one, replacing any earlier panel.
FlashPanelOnline::FlashPanelOnline(FlashPlayer* player) : FlashPanel(player)
{
    gpFlashPanelOnline = this;
}

FlashPanelOnline::~FlashPanelOnline()
{
    // Clears the global pointer only if it still names this panel, so destroying an older panel
    // does not drop a newer one.
    if (gpFlashPanelOnline == this)
        gpFlashPanelOnline = nullptr;
}

void FlashPanelOnline::Refresh(uint32_t)
{
    const auto* playerData = dynamic_cast<const GSPlayerData*>(source);
    if (!movie || !playerData)
        return;
    // Two separate facts: the account chooses the message text, while the driver's flag sets the
    // online state.
    const bool onlineAccount = playerData->IsOnlineAccount();
    const bool online = playerData->Get() && playerData->Get()->GetDriver().online;
    // Null while this movie is not loaded; the panel's own movie is then the only one written.
    FlashPlayer* config = gpFlash ? gpFlash->GetLoadedMovie("CONFIGPC") : nullptr;
    if (gpMngFlashLocalize) {
        const char* text = gpDatabase ? gpDatabase->GetString(11, onlineAccount ? 5725604 : 5825604) : nullptr;
        movie->SetVariableString("/:FreeMessage", text ? text : " ");
        if (config)
            config->SetVariableString("/:FreeMessage", text ? text : " ");
    }
    movie->SetVariableInt("/:state_Online", online ? 1 : 0);
    // A non-null config implies gpFlash is set. Unlike the message above, the state reaches the
    // second movie only while its kInputLock setting is on.
    if (config && gpFlash->IsMovieEnabled("CONFIGPC", GSFlash::kInputLock))
        config->SetVariableInt("/:state_Online", online ? 1 : 0);
    // Fixed values that do not depend on the source.
    movie->SetVariableString("/:state_Etrade", "0");
    movie->SetVariableInt("/:state_FamilySettings", 1);
}

void FlashPanelRental::Refresh(uint32_t)
{
    const auto* garage = dynamic_cast<const Garage*>(source);
    if (!movie || !garage)
        return;
    const GarageSlot& temporary = garage->slots[Garage::kTemporarySlot];
    // Needs a valid car as well as the rental state, whereas FlashPanelInfoCurCar accepts the
    // state alone.
    movie->SetVariableInt("/:state_Renting", temporary.IsValid() && temporary.state == Garage::kStateRental ? 1 : 0);
}
