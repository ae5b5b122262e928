#pragma once
// TradingMenu: the car and bike market of the living room. It binds the six list screens of
// the "HOME" movie, reads the filter screen, sells the player's vehicles to the dealer for
// their resale value, puts the selected car on show in the showroom and keeps the photo
// frame fed by the album. The market of other players is inert: no offer ever arrives, and
// a purchase or an offer to other players ends in an error after its save, with the money,
// the garage and the car's state restored.

#include "core/notifier.h"
#include "flash/entities/flash_panel.h"
#include "game/cinematic/cinematic_player.h"
#include "game/living/flash_list_ebay.h"
#include "game/living/trading_showroom.h"
#include "game/vehicle/car_desc.h"

#include <cstdint>

class EntityCinematic;
class FlashDrawTarget;
struct FlashRenderState;
class FlashSprite;
class MngFlash;
struct ScenaricBank;

enum TradingState : int32_t {
    kTradingNone = 0,
    kTradingBuyCars = 1,
    kTradingBuyBikes = 2,
    kTradingSellCars = 3,
    kTradingSellBikes = 4,
    kTradingPurchases = 5,
    kTradingSales = 6,
};

// The filter of one list family. A null brand means all brands; otherwise it is the brand's
// name text of the database, compared with a car's brand name.
struct TradeFilter {
    const char* brand = nullptr;
    int64_t reserved = -1;
    int32_t model = -1;
    int32_t maximumPrice = -1;
    int32_t minimumUpgrade = -1;
    uint8_t kind = 0;
    int32_t sortCode = 0;
    uint8_t sortDescending = 0;
    char group[3] = {};

    void Reset(uint8_t vehicleKind);
};

struct TradeDownloads {
    char entries[3][384] = {};
    int32_t page = 0;
    int32_t pages = 0;
    int32_t count = 0;

    void Clear();
};

// How a list reaches the menu that owns it.
class IEbayListOwner {
public:
    virtual ~IEbayListOwner() = default;
    virtual FlashPlayer* GetPlayer() = 0;
    virtual int32_t GetState() = 0;
    virtual void SetState(int32_t state) = 0;
    virtual void SetActiveList(FlashListEBay* list) = 0;
    virtual CarDesc* GetSelectedCarDesc() = 0;
    virtual FlashPanelCarSpecs* GetCarSpecsPanel() = 0;
    virtual void AttachOfferPanel(Notifiable* offer) = 0;
    virtual void DetachOfferPanel() = 0;
};

class TradingMenu : public Notifier, public CinematicPlayer, public IEbayListOwner {
public:
    // Feature id of the bike market's lock, and the showroom cinematics' height offset.
    static constexpr uint32_t kBikeTradeFeature = 6237472;
    static constexpr float kCinematicHeightOffset = -50.0f;

    TradingMenu();
    ~TradingMenu() override;

    // Notifier: the offer list of the career (which nothing makes notify).
    void OnNotify(uint32_t message) override;
    // CinematicPlayer
    bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;

    // IEbayListOwner
    FlashPlayer* GetPlayer() override { return movie; }
    int32_t GetState() override { return state; }
    void SetState(int32_t value) override { state = value; }
    void SetActiveList(FlashListEBay* list) override { activeList = list; }
    CarDesc* GetSelectedCarDesc() override { return &selectedCar; }
    FlashPanelCarSpecs* GetCarSpecsPanel() override { return &carSpecsPanel; }
    void AttachOfferPanel(Notifiable* offer) override;
    void DetachOfferPanel() override { offerPanel.DetachNotifier(); }

    // The living mode's side: the movie and message manager at its start, every message it
    // does not handle itself, each frame, its stop and its release.
    void BindMovie(FlashPlayer* player, MngFlash* messages);
    bool OnMessage(uint32_t code);
    void Update(float delta);
    void DetachPanels();
    void ReleaseShowroom();

    // Digits of a movie variable's text read as a decimal number (0 when none).
    static int32_t ReadNumber(FlashPlayer* movie, const char* variable);
    void Buy();
    void Sell();
    void ShowHelp();
    // "nebr" and "prbr": the next or previous qualifying brand, or all.
    void StepBrand(bool forward);
    void NextModel();
    void PreviousModel();
    bool IsModelSelectable(uint32_t carId) const;
    void ShowFilter();
    void ShowDownloadPage();
    void ClearDownloads() { downloads.Clear(); }
    void ReportTradeError(uint64_t hash);
    void CancelOfferedSlot(int32_t slot);
    void PlayCinematic(EntityCinematic* cinematic);
    static void StopCinematic(EntityCinematic* cinematic);
    // The dealer buys the garage car of that unique id for its resale value; false when no
    // place 0..639 holds it.
    static bool SellGarageCar(uint32_t uniqueId);
    // The showroom's interior bank, whose cinematics the market plays (null without one).
    void SetCinematicBank(const ScenaricBank* bank) { cinematicBank = bank; }

    static void DrawPhoto(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user,
                          FlashRenderState* state, const char* spriteName);

    CarDesc selectedCar;
    FlashPanelCarSpecs carSpecsPanel;
    FlashPanelEbayOffer offerPanel;
    void* photoPicture = nullptr;
    TradeFilter buyFilter;
    TradeFilter sellFilter;
    TradeFilter purchasesFilter;
    TradeFilter salesFilter;
    TradeFilter savedFilter;
    FlashPlayer* movie = nullptr;
    FlashListEBayOffers buyCars;
    FlashListEBayOffers buyBikes;
    FlashListEBayGarage sellCars;
    FlashListEBayGarage sellBikes;
    FlashListEBayHistory purchases;
    FlashListEBayHistory sales;
    MngFlash* messageManager = nullptr;
    // "C_INTRO", "C_INT_L", "C_CAR", "C_CAR_BACK".
    EntityCinematic* cinematics[4] = {};
    EntityCinematic* currentCinematic = nullptr;
    int32_t state = kTradingNone;
    FlashListEBay* activeList = nullptr;
    TradingShowroom showroom;
    void* owner = nullptr;
    int32_t offeredCars = 0;
    int32_t offeredBikes = 0;
    char helpText[64] = {};
    bool salePending = false;
    int32_t saleSlot = 0;
    bool purchasePending = false;
    uint32_t purchasePrice = 0;
    TradeDownloads downloads;

private:
    // The offer a purchase takes: the selected line of the open buy list, else entry 0.
    int32_t SelectedOfferIndex() const;
    FlashListEBayGarage* SellList();
    void SubscribeLists(bool on);
    void FindCinematics();
    void CompletePending();

    const ScenaricBank* cinematicBank = nullptr;
};
