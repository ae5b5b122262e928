#pragma once
// Info panels: a FlashPanel keeps a group of movie variables in step with one piece of game
// data. It observes the data (a core Notifiable) and rewrites its variables whenever the
// data notifies. The seven panels of the interface show a car's specifications, an auction
// offer, the current car, the money, the news, the online state and the rental state.
//
// The records the panels observe belong to the player data and the garage; until those
// exist, each panel observes the small record declared beside it, which holds exactly what
// the panel shows.

#include "core/notifier.h"

#include <cstdint>
#include <string>

class FlashPlayer;

class FlashPanel : public Notifier {
public:
    explicit FlashPanel(FlashPlayer* player = nullptr) : movie(player) {}
    ~FlashPanel() override;
    void OnNotify(uint32_t message) override { Refresh(message); }
    virtual void Refresh(uint32_t message) = 0;

    // Detaches from the old source, then observes the new one (null: none).
    void AttachNotifier(Notifiable* newSource);
    void DetachNotifier();
    Notifiable* GetSource() const { return source; }

    FlashPlayer* movie = nullptr;

protected:
    Notifiable* source = nullptr;
};

// ---- car specifications

// What the database knows of a car, as the car details panel shows it.
struct FlashCarFigures {
    std::string displayName, group, brand, category, engine, localisation, type, balance, gearbox;
    std::string frontBrakes, rearBrakes, windowKind;
    bool bike = false;
    bool doors = true;
    bool windowsAbsent = false;
    int32_t price = 0;
    float zeroToHundred = 0.0f; // s, 0 when unknown
    float topSpeed = 0.0f;      // km/h
    float brakingDistance = 0.0f;
    float handling = 0.0f;
    int32_t power = 0, torque = 0, weight = 0, displacement = 0, redLine = 0;
    float quarterMile = 0.0f;
    bool hasTyres = false;
    int32_t tyres[2][3] = {};
    int32_t dimensions[6] = {};
};

// A tuning stage's changes in percent and its own figures.
struct FlashTuningStage {
    float weightPercent = 0.0f, powerPercent = 0.0f, speedPercent = 0.0f;
    bool hasFigures = false;
    float zeroToHundred = 0.0f, topSpeed = 0.0f, brakingDistance = 0.0f, handling = 0.0f;
};

// A car of the garage: which car, how far it was driven and its tuning.
class FlashCarRecord : public Notifiable {
public:
    uint32_t carId = 0;
    float distanceKm = 0.0f;
    int32_t tuningStage = 0;
    const FlashCarFigures* figures = nullptr; // null: unknown to the database
};

class FlashPanelCarSpecs : public FlashPanel {
public:
    using FlashPanel::FlashPanel;
    void Refresh(uint32_t message) override;
    // The "_upg" variables for the car with a tuning stage applied.
    void RefreshUpgrade(const FlashTuningStage& stage);
    void AttachCar(FlashCarRecord* car)
    {
        AttachNotifier(car);
        record = car;
    }
    // The ratings 0-100 of the figures.
    static int32_t AccelerationRating(float zeroToHundred);
    static int32_t SpeedRating(float topSpeed);
    static int32_t BrakingRating(float brakingDistance);

private:
    void Write(const FlashTuningStage* stage);
    FlashCarRecord* record = nullptr;
};

// ---- auction offer

class FlashAuctionOffer : public Notifiable {
public:
    uint32_t carId = 0xFFFF; // 0xFFFF: no car
    int32_t price = 0;
    std::string seller;
    const FlashCarFigures* figures = nullptr;
};

class FlashPanelEbayOffer : public FlashPanel {
public:
    using FlashPanel::FlashPanel;
    void Refresh(uint32_t message) override;
    void AttachOffer(FlashAuctionOffer* offer)
    {
        AttachNotifier(offer);
        record = offer;
    }

private:
    FlashAuctionOffer* record = nullptr;
};

// ---- the player's current car, money, news, online and rental states

class FlashGarageRecord : public Notifiable {
public:
    bool hasCar = false;
    bool specialState = false; // state 5: the car is kept while none is current
    int32_t tuningStage = 0;
    const FlashCarFigures* figures = nullptr;
};

class FlashPanelInfoCurCar : public FlashPanel {
public:
    using FlashPanel::FlashPanel;
    void Refresh(uint32_t message) override;
};

class FlashMoneyRecord : public Notifiable {
public:
    int32_t money = 0;
    int32_t coupons = 0;
};

class FlashPanelMoney : public FlashPanel {
public:
    using FlashPanel::FlashPanel;
    void Refresh(uint32_t message) override;
};

class FlashNewsRecord : public Notifiable {
public:
    int32_t count = 0;
};

class FlashPanelNews : public FlashPanel {
public:
    using FlashPanel::FlashPanel;
    void Refresh(uint32_t message) override;
};

class FlashOnlineRecord : public Notifiable {
public:
    bool onlineAccount = false;
    bool online = false;
};

class FlashPanelOnline : public FlashPanel {
public:
    explicit FlashPanelOnline(FlashPlayer* player = nullptr);
    ~FlashPanelOnline() override;
    void Refresh(uint32_t message) override;
};
inline FlashPanelOnline* gpFlashPanelOnline = nullptr;

class FlashRentalRecord : public Notifiable {
public:
    bool renting = false;
};

class FlashPanelRental : public FlashPanel {
public:
    using FlashPanel::FlashPanel;
    void Refresh(uint32_t message) override;
};
