#pragma once
// The shop logics: what differs between the kinds of shop the shop mode runs. The mode builds
// one logic from the kind of the spot it was entered through (car and bike dealers, the
// after-market shop, paint shops and rental agencies) and hands it the "SHOPS" movie once the
// interior is ready; the logic lists the cars on show, answers the movie's messages and sells
// through the player data. Money and garage changes go through IPlayerData only.

#include "core/matrix44.h"
#include "core/notifier.h"
#include "game/cinematic/cinematic_player.h"
#include "game/shop/flash_list_trade_in.h"
#include "game/vehicle/car_desc.h"
#include "render/camera/camera_framing.h"

#include <cstdint>
#include <memory>

class CarState;
class EntityCinematic;
class FlashDrawTarget;
class FlashPlayer;
class FlashSprite;
struct FlashRenderState;
class GMShop;
class IPlayerData;
class SavedCarReserve;

// What the logics read of the career and the database; tests answer their own. Null members
// take the career of the player data service and the database.
struct ShopServices {
    IPlayerData* (*career)() = nullptr;
    float (*carPrice)(uint32_t carId, int32_t colour, int32_t rim, int32_t interior) = nullptr;
    bool (*isBike)(uint32_t carId) = nullptr;
    // -1: the car has no database row.
    int32_t (*colourCount)(uint32_t carId) = nullptr;
    int32_t (*rimCount)(uint32_t carId) = nullptr;
    int32_t (*interiorCount)(uint32_t carId, int32_t colour) = nullptr;
    // Whether the shop offers its car slot (0..14); the current spot's shop row otherwise.
    bool (*shopOffers)(int32_t slot) = nullptr;
};
ShopServices& GetShopServices();
IPlayerData* ShopCareer();
// The career's car reserve, null without a career.
SavedCarReserve* ShopReserve();
float ShopCarPrice(uint32_t carId, int32_t colour, int32_t rim, int32_t interior);
// The resale price a trade-in brings.
float ShopCarPriceHalf(uint32_t carId, int32_t colour, int32_t rim, int32_t interior);
bool ShopCarIsBike(uint32_t carId);
int32_t ShopColourCount(uint32_t carId);
int32_t ShopRimCount(uint32_t carId);
int32_t ShopInteriorCount(uint32_t carId, int32_t colour);
int32_t ShopMoney();

// A price or count the movie shows as text: its decimal digits (separators and currency signs
// left out, at most 31 kept) as a number; a value beyond the int range gives INT32_MAX.
int32_t ShopDigitsToInt(const char* text);
// The rental time in seconds of the movie's minutes; false (nothing to rent) for minutes that
// are not positive or whose seconds do not fit an int.
bool ShopRentalSeconds(int32_t minutes, int32_t& seconds);
// A rental price: 5 times the truncated share of the car price (single precision).
int32_t ShopRentalPrice(float carPrice, float share);
// Colour 1 from colour 0 (and 3 from 2): red, green and blue each 100 lower, at least 0, the
// alpha kept (colours are 0xAABBGGRR, the bytes R, G, B, A in memory).
uint32_t ShopShadeColour(uint32_t colour);

class ShopLogic {
public:
    enum Kind : int32_t { kKindDealer = 0, kKindPaint = 1, kKindRental = 2 };

    virtual ~ShopLogic() = default;
    virtual int32_t GetKind() const = 0;
    virtual void Start() = 0;
    virtual void Stop() {}
    virtual void Update(float delta, float time) = 0;
    virtual bool GetCarList(int32_t carIds[128]) = 0;
    virtual bool CanUpdate(const int32_t* /*carIds*/) { return true; }
    virtual bool IsReservationShop() const { return false; }
    virtual void AfterCarouselBuilt() {}
    virtual int32_t GetOptionStep() const { return 0; }
    virtual bool OnCinematicEvent(int32_t /*event*/, EntityCinematic* /*cinematic*/) { return false; }
    virtual bool OnFlashMessage(uint32_t message, FlashPlayer* movie) = 0;
    virtual void OnCarSelected(int32_t /*index*/) {}

    // Takes the player's car out of the world (the shops show their own cars).
    static void RemovePlayerCar();
    static void SetWorldDetails(bool on);
    // The cars of the current spot's shop row (15 slots; -1 where a car is not offered); false
    // without a spot or shop row.
    bool GetShopCarIds(int32_t carIds[128]);
    // The player's current garage car, null without a career.
    static CarDesc* GetCurrentCarDesc();
    void SetOptionTitle(uint64_t hashcode);

    FlashPlayer* movie = nullptr;
    GMShop* owner = nullptr;
};

// The logic of a spot record's kind and sub-kind (null spot: a dealer); null for a kind no
// logic serves.
std::unique_ptr<ShopLogic> CreateShopLogic(const uint8_t* spot);

class ShopLogicDealer : public ShopLogic {
public:
    static constexpr int32_t kTradeInEntries = 640;
    static constexpr int32_t kColourKeys = 20;

    // Hears the garage: 1 a car was bought into a place, 2 a car was sold.
    class GarageWatcher : public Notifier {
    public:
        explicit GarageWatcher(ShopLogicDealer* logic) : dealer(logic) {}
        void OnNotify(uint32_t message) override;
        ShopLogicDealer* dealer;
    };

    ShopLogicDealer();
    ~ShopLogicDealer() override;

    int32_t GetKind() const override { return kKindDealer; }
    void Start() override;
    void Stop() override;
    void Update(float, float) override {}
    bool GetCarList(int32_t carIds[128]) override;
    bool CanUpdate(const int32_t* carIds) override;
    bool IsReservationShop() const override { return reservationShop; }
    int32_t GetOptionStep() const override { return optionStep; }
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    void OnCarSelected(int32_t index) override;

    // The step the option screens go to from `from` (1 car, 2 wheels, 3 paint, 4 interior,
    // 5 confirmation).
    static int32_t NextOptionStep(int32_t from, bool forward, bool bike, bool interiors);
    void SetOptionStep(bool forward);
    void EnterOptions();
    bool HasInteriorChoice() const;

    virtual bool IsTradeInSelected(int32_t garageSlot) const;
    virtual void RefreshFunds();
    // The garage place of a list line (line index + first visible line, as the movie sends
    // them); -1 for a line outside the list or an empty line.
    int32_t TradeInSlotAt(int32_t line, int32_t firstVisible) const;
    void AddTradeIn();
    void RemoveTradeIn();
    int32_t TradeInValue() const;
    int32_t AvailableFunds();
    void TryBuy();
    void OnGarageNotify(uint32_t message);

    int32_t CountSelected() const;
    int32_t TakeFirstSelected();

    // The swatches of the paint (3) and interior (4) steps: the render hooks "color1" ..
    // "colorN" of the movie's "buy/colors/colorN" squares, and for paint each colour's name key.
    void BuildColourSwatches(int32_t step);
    static void DrawColourSwatch(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user,
                                 FlashRenderState* state, const char* name);
    // An interior's swatch: its two colours on either side of the square's diagonal.
    static void DrawInteriorSwatch(const ShopLogicDealer& dealer, int32_t n, const float rect[4],
                                   FlashDrawTarget* context, FlashRenderState* state);
    int32_t swatchCount = 0;
    int32_t swatchStep = 0;
    uint64_t colourKeys[kColourKeys] = {};
    int32_t purchaseSlot = -1;
    int32_t tradeIns[kTradeInEntries];
    FlashListTradeIn tradeInList;
    int32_t optionStep = 0;
    GarageWatcher watcher{this};
    bool reservationShop = false;
    bool watching = false;
    // The trade-in list hears the movie's "repr" messages while the dealer runs.
    bool tradeInListening = false;

private:
    // The next trade-in sold, or the purchase once none is left.
    void SellOrBuy(bool afterSale);
    void ApplyTradeInSlotRule();
    void WriteAffordable(bool affordable, int32_t funds, bool fromRemove);
    int32_t ConfiguredPrice() const;
};

class ShopLogicPaint : public ShopLogic {
public:
    static constexpr int32_t kDefaultPrice = 50000;

    class CinematicInterface : public CinematicPlayer {
    public:
        explicit CinematicInterface(ShopLogicPaint* logic) : paint(logic) {}
        bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;
        // "capa": the paint is stored into the player's car.
        bool OnCinematicMessage(EntityCinematic* cinematic, const char* text) override;
        ShopLogicPaint* paint;
    };

    ShopLogicPaint();
    ~ShopLogicPaint() override;

    int32_t GetKind() const override { return kKindPaint; }
    void Start() override;
    void Stop() override;
    void Update(float delta, float time) override;
    bool GetCarList(int32_t carIds[128]) override;
    // The paint booth's three doors ("Door_ECP_A_01" to "_03" of the world's actors) go 10
    // up (raise) or down.
    static void MoveDoors(bool raise);
    bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;

    // The rate of the car price a paint job costs in a paint mode; 0 for no known mode.
    static float PaintRate(int32_t mode);
    // The price of a job: the car price times the rate, at most 50000; 50000 for a price that
    // truncates to 0 or is negative. False for a mode without a rate.
    static bool PaintPrice(float carPrice, int32_t mode, int32_t& price);
    // The paint mode a "/:paintColor" text gives; the mode unchanged for another text.
    static int32_t PaintModeOfText(const char* text, bool fourColours, int32_t mode);
    void RefreshPaintPrice();
    void CheckMoney();
    int32_t ShowPaintName();
    void Pay();
    // Stores a palette colour in the edited slot and recomputes the derived colour.
    void StoreCustomColour(uint32_t colour);
    void StepColourSlot(int32_t step);
    void OnCapa();
    void RestoreStartingInterior();
    // The painting cinematic started over: the car as it came in, with the interior chosen.
    void OnRestart();
    // The booth's car takes the edited colour: deluxe, the palette's colour stored into the
    // edited slot (and the derived one) and painted; normal, colour `index` of the car with,
    // on request, an interior of that colour drawn at random.
    void ApplyColour(int32_t index, bool randomInterior);
    // The paint mode and the four custom colours onto the player's car display.
    void ApplyCustomPaint();
    // The player's car stands on the interior's first car place; its display shows the
    // current garage car and tells how many paint layers it has.
    void PlaceCarInBooth();
    // The display shows interior `interior` of colour `colour` of the car.
    void ShowInteriorOf(int32_t colour, int32_t interior);
    // The swatches: "color1".."colorN" over "/paint/color_paint/colorN" with the car's
    // colours, and "colorSelected" over "/paint/colorSelected" with the palette's colour.
    static void DrawColourSwatch(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user,
                                 FlashRenderState* state, const char* name);
    static void DrawSelectedColour(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user,
                                   FlashRenderState* state, const char* name);
    // The radius that frames a car: the longest of its box's three axes (a unit box: 1).
    static float FramingRadius(const Matrix44& box);
    // The showcase camera (view 6) frames the player's car (or the given one) in its photo
    // mode 3; without a car's display nothing.
    void FrameCar(const CarState* car = nullptr);
    CameraFramingTarget framingTarget;

    CinematicInterface cinematicInterface{this};
    EntityCinematic* paintCinematic = nullptr;
    const uint8_t* spot = nullptr;
    bool threeColours = false;
    bool fourColours = false;
    int32_t carId = -1;
    int32_t colourIndex = 0;
    int32_t startingInterior = -1;
    bool confirmed = false;
    uint32_t randomState = 12345;
    int32_t colourSlot = 0;
    uint32_t customColours[4] = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    int32_t paintMode = 0;
    bool resyncCursor = false;
    bool deluxe = false;
    int32_t colourCount = 2;
};

class ShopLogicRental : public ShopLogic {
public:
    static constexpr float kShortShare = 0.02f;
    static constexpr float kLongShare = 0.04f;

    int32_t GetKind() const override { return kKindRental; }
    void Start() override;
    void Update(float, float) override {}
    bool GetCarList(int32_t carIds[128]) override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    void OnCarSelected(int32_t index) override;
    int32_t SelectedPrice() const;
    void Rent();
};

class ShopLogicTuning : public ShopLogic {
public:
    static constexpr int32_t kMaxBrands = 8;

    class CinematicInterface : public CinematicPlayer {
    public:
        explicit CinematicInterface(ShopLogicTuning* logic) : tuning(logic) {}
        bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;
        ShopLogicTuning* tuning;
    };

    ~ShopLogicTuning() override;

    int32_t GetKind() const override { return kKindDealer; }
    void Start() override;
    void Stop() override;
    void Update(float, float) override {}
    bool GetCarList(int32_t carIds[128]) override;
    void AfterCarouselBuilt() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;

    // The n-th valid pack of the current shop that applies to the player's car; null when none.
    const uint8_t* FindPack(int32_t n) const;
    void FillPage();
    void PreviewStage();
    // "nupg": the stage bought through the player data (levels 1 to 3 only with the money).
    void BuyStage(const uint8_t* pack, int32_t level);
    const uint8_t* ShopRow() const;
    // Collects distinct brands (at most 8, in order); answers the 1-based place of a brand,
    // 0 when it is not among them (a ninth brand is neither kept nor found).
    static int32_t CollectBrand(uint64_t brands[kMaxBrands], int32_t& count, uint64_t brand);

    CinematicInterface cinematicInterface{this};
    CarDesc preview;
    const uint8_t* spot = nullptr;
    EntityCinematic* carIn = nullptr;
    EntityCinematic* carLoop = nullptr;
};
