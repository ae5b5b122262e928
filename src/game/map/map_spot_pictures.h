#pragma once
// The pictures the map screens show for the current spot: a house's from its house picture
// bank, the others' from the map screenshot bank of their kind.

#include "game/estates/realtor_catalogue.h"
#include "game/map/map_screenshot.h"
#include "game/scenaric/mng_spots.h"

#include <cstdint>
#include <memory>

class MapSpotPictures : public SpotPictureSource {
public:
    MapSpotPictures();
    ~MapSpotPictures() override;

    bool Loading() const override;
    bool LoadHouse(const char* identifier) override;
    bool LoadScreenshot(const char* name, int32_t kind) override;
    bool Completed() const override;
    Material* Picture() const override;
    void Unload() override;

    HousePictureBank houses;
    MapScreenshotBank screenshots;

private:
    struct alignas(16) HouseBuffer {
        uint8_t bytes[HousePictureBank::kBufferSize];
    };
    enum Last : int32_t { kNone, kHouse, kScreenshot };
    std::unique_ptr<HouseBuffer> houseBuffer;
    int32_t last = kNone;
};
