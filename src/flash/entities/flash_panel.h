#pragma once
// Info panels: a FlashPanel keeps a group of movie variables in step with one piece of game
// data. It observes the data (a core Notifiable) and rewrites its variables whenever the
// data notifies. The seven panels of the interface show a car's specifications, an auction
// offer, the current car, the money, the news, the online state and the rental state.
//
// The panels observe the career's records: a garage place (car specifications), a trade offer,
// the garage (current and rental car), the driver (money) and the news list or mailbox; what
// the database knows of a car comes from the figures lookup below.

#include "core/notifier.h"
#include "database/db_car_figures.h"

#include <cstdint>
#include <string>

class EbayOffer;
class FlashPlayer;
class GarageSlot;

// The brand logo display of the game modes that have one (null hooks: none): shows a brand's
// logo in a placeholder of a movie (null path: the movie's default "logo") and hides it.
struct FlashLogoHooks {
    void (*show)(FlashPlayer* movie, const char* brand, const char* path) = nullptr;
    void (*hide)(FlashPlayer* movie, const char* path) = nullptr;
};
FlashLogoHooks& GetFlashLogoHooks();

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

// A tuning stage's changes in percent and its own figures.
struct FlashTuningStage {
    float weightPercent = 0.0f, powerPercent = 0.0f, speedPercent = 0.0f;
    bool hasFigures = false;
    float zeroToHundred = 0.0f, topSpeed = 0.0f, brakingDistance = 0.0f, handling = 0.0f;
};

// What the database knows of a car (null: unknown to it). Tests replace the lookup; unset,
// the database answers.
using FlashCarFiguresLookup = const FlashCarFigures* (*)(uint32_t carId);
inline FlashCarFiguresLookup gFlashCarFiguresOf = nullptr;
const FlashCarFigures* FlashCarFiguresOf(uint32_t carId);

class FlashPanelCarSpecs : public FlashPanel {
public:
    using FlashPanel::FlashPanel;
    void Refresh(uint32_t message) override;
    // The "_upg" variables for the car with a tuning stage applied.
    void RefreshUpgrade(const FlashTuningStage& stage);
    void AttachCar(GarageSlot* car);
    // The ratings 0-100 of the figures.
    static int32_t AccelerationRating(float zeroToHundred);
    static int32_t SpeedRating(float topSpeed);
    static int32_t BrakingRating(float brakingDistance);

private:
    void Write(const FlashTuningStage* stage);
    GarageSlot* record = nullptr;
};

// ---- auction offer

class FlashPanelEbayOffer : public FlashPanel {
public:
    using FlashPanel::FlashPanel;
    void Refresh(uint32_t message) override;
    void AttachOffer(EbayOffer* offer);

private:
    EbayOffer* record = nullptr;
};

// ---- the player's current car, money, news, online and rental states

class FlashPanelInfoCurCar : public FlashPanel {
public:
    using FlashPanel::FlashPanel;
    void Refresh(uint32_t message) override;
};

class FlashPanelMoney : public FlashPanel {
public:
    using FlashPanel::FlashPanel;
    void Refresh(uint32_t message) override;
};

class FlashPanelNews : public FlashPanel {
public:
    using FlashPanel::FlashPanel;
    void Refresh(uint32_t message) override;
};

// Observes the player-data service: its online account and the driver's online flag.
class FlashPanelOnline : public FlashPanel {
public:
    explicit FlashPanelOnline(FlashPlayer* player = nullptr);
    ~FlashPanelOnline() override;
    void Refresh(uint32_t message) override;
};
inline FlashPanelOnline* gpFlashPanelOnline = nullptr;

class FlashPanelRental : public FlashPanel {
public:
    using FlashPanel::FlashPanel;
    void Refresh(uint32_t message) override;
};
