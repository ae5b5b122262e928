#pragma once
// The list screens of the market: the offers of other players (cars, bikes), the player's
// purchases and sales, and the player's own cars and bikes to be sold. All are movie lists
// of the trading menu. The offer list of the career is never filled (the online market is
// inert), so the offer and history lists stay empty; the garage lists collect, filter and
// sort the player's vehicles and drive the details beside the list.

#include "core/notifier.h"
#include "flash/entities/flash_list.h"

#include <cstdint>

class FlashListEBay;
class FlashPlayer;
class IEbayListOwner;
struct TradeFilter;

// Forwards the notifications of the career records a list watches to the list.
class FlashListEBayObserver : public Notifier {
public:
    explicit FlashListEBayObserver(FlashListEBay* owner) : list(owner) {}
    void OnNotify(uint32_t message) override;

private:
    FlashListEBay* list;
};

class FlashListEBay : public FlashList {
public:
    FlashListEBay();

    // The list protocol arrives as "<code>:<message>" under the list's subscription code.
    bool OnMessage(const uint32_t* words, FlashPlayer* player) override;
    virtual void Refresh() {}
    virtual void OnEbayNotify(uint32_t message) = 0;
    void Sort(int32_t, FlashPlayer*) override {}

    // Sets "%s/line%d/:IsValid" and sends the line to the label.
    void SetLine(int32_t line, const char* label, int32_t valid);
    // The offer of the selected line into the owner's panels and selected car.
    void ShowSelectedOffer(bool withSold);

    FlashListEBayObserver observer{this};
    TradeFilter* filter = nullptr;
    uint8_t kind = 0;
    IEbayListOwner* owner = nullptr;
    uint32_t subscription = 0;
};

class FlashListEBayOffers : public FlashListEBay {
public:
    void Update(float elapsed, float now) override;
    int32_t getListLength() override { return offerCount; }
    void Open() override;
    void Close() override;
    void Sort(int32_t column, FlashPlayer* sender) override;
    void FillLine(int32_t row, int32_t line) override;
    void OnSelectionChanged() override;
    void Refresh() override;
    void OnEbayNotify(uint32_t message) override;

    // Asks the online market for the lines around the selection (inert).
    void Request(bool force, bool clear);

    bool loading = false;
    int32_t requestedFirst = -1;
    int32_t requestedCount = -1;
    int32_t offerCount = 0;
    bool selectionPending = false;
    float selectionTimer = 0.0f;
    int32_t lastRequested = -1;
    float requestTimer = 0.0f;

protected:
    // The state of this list in the owner: 1 or 2 for the offers, 5 or 6 for the histories.
    virtual int32_t OwnState() const { return kind ? 2 : 1; }
    virtual bool IsHistory() const { return false; }
    virtual float OnlineRequest();
};

class FlashListEBayHistory : public FlashListEBayOffers {
public:
    void Open() override;
    void Sort(int32_t column, FlashPlayer* sender) override;
    void FillLine(int32_t row, int32_t line) override;

    bool purchases = false;

protected:
    int32_t OwnState() const override { return purchases ? 5 : 6; }
    bool IsHistory() const override { return true; }
    float OnlineRequest() override;
};

class FlashListEBayGarage : public FlashListEBay {
public:
    static constexpr int32_t kCapacity = 640;

    void Update(float elapsed, float now) override;
    int32_t getListLength() override { return filter ? collected : 0; }
    void Open() override;
    void Close() override;
    void Sort(int32_t column, FlashPlayer* sender) override;
    void FillLine(int32_t row, int32_t line) override;
    void OnSelectionChanged() override;
    void Refresh() override { Rebuild(); }
    void OnEbayNotify(uint32_t) override { Rebuild(); }

    int32_t Collect();
    void Rebuild();
    void ShowSelection();
    // The garage slot of the list's row; -1 when the row shows no car.
    int32_t SlotOfRow(int32_t row) const;

    int32_t order[kCapacity] = {};
    int32_t slotOf[kCapacity] = {};
    // The car row's facts by collected index: whether there is one, its model name and type.
    bool hasRow[kCapacity] = {};
    const char* modelOf[kCapacity] = {};
    const char* typeOf[kCapacity] = {};
    int32_t priceOf[kCapacity] = {};
    int32_t collected = 0;
    float updateTimer = 0.0f;
};

// The four gauges of a car row under a movie path ("%s/group", "%s/g_speed", ...).
void FillCarGauges(FlashPlayer* movie, const char* path, uint32_t carId);
// The gauges of the owner's selected car under "/data/datas_base".
void FillSelectedCarGauges(IEbayListOwner* owner);
