#pragma once
// GSPlayerData: the player-data service as far as its neighbours read it so far: the garage
// slot of the car the player drives now. The career save that fills the garage comes with
// the profiles; until then nothing installs the service.

class GarageSlot;

class GSPlayerData {
public:
    // The garage slot of the current car, or null when the player has none.
    GarageSlot* GetCurrentCarSlot() const { return currentCarSlot; }
    void SetCurrentCarSlot(GarageSlot* slot) { currentCarSlot = slot; }

private:
    GarageSlot* currentCarSlot = nullptr;
};

// The player-data service; null while it does not exist.
inline GSPlayerData* gpPlayerData = nullptr;
