#pragma once
// CarDesc: one car the player owns or is offered (model, colour, rims, interior, custom paint,
// after-market pack and a few career values), one record of the career save. Its car id and
// one career value are kept enciphered in memory with the save key; every change notifies
// the attached observers (the panels that show the car).

#include "core/notifier.h"

#include <cstdint>

class kaStore;
struct VehicleEntry;

class CarDesc : public Notifiable {
public:
    static constexpr int32_t kStateAssigned = 0;
    static constexpr int32_t kStateEmpty = 2;

    CarDesc();
    CarDesc(const CarDesc& other);
    CarDesc& operator=(const CarDesc& other);
    ~CarDesc() override;

    virtual bool IsValid() const { return state != kStateEmpty; }

    void Clear();
    void Assign(uint32_t carId, int32_t colour, int32_t rim, int32_t interior, uint32_t serialNumber);
    uint32_t GetCarId() const;
    void SetCarIdValue(uint32_t carId);
    void SetCarId(uint32_t carId);
    void ResetToCar(uint32_t carId);
    uint32_t GetValue() const;
    void SetValue(uint32_t value);
    void SetColour(int32_t index);
    // A missing optional colour (null) is stored with all bits set.
    void SetCustomPaint(int32_t mode, const uint8_t colour1[4], const uint8_t colour2[4],
                        const uint8_t* colour3 = nullptr, const uint8_t* colour4 = nullptr);
    // Null: no pack.
    void SetAfterMarketPack(const uint8_t* packRow);
    // The stage (1 to 3) of the installed pack among the car's stages, 0 when none.
    int32_t GetTuningStage(int32_t* outValue = nullptr) const;

    void Load(kaStore& store);
    void Save(kaStore& store) const;

    uint32_t serial = 0xFFFFFFFFu;
    uint8_t carIdBlock[8] = {};
    int32_t state = kStateEmpty;
    const VehicleEntry* vehicleEntry = nullptr;
    uint8_t valueBlock[8] = {};
    int32_t paintMode = 0;
    int32_t colourIndex = -1;
    uint8_t customColours[4][4] = {};
    int32_t rimIndex = -1;
    int32_t interiorIndex = -1;
    int32_t extraInt = 0;
    float extraFloat = 0.0f;
    double extraDouble = 0.0;
    uint64_t afterMarketPack = UINT64_MAX;

private:
    void CopyFields(const CarDesc& other);
    // The car id enciphered, assigned state, its entry, the value 0 and no custom paint.
    void AssignCar(uint32_t carId);
};

