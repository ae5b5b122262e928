/*
 * Serves one picture at a time from two banks, with the kind of the last accepted request deciding
 * which bank Completed and Picture ask. A caller loads, polls Completed, then takes Picture, which
 * may still be null.
 */
#include "game/map/map_spot_pictures.h"

MapSpotPictures::MapSpotPictures() = default;

MapSpotPictures::~MapSpotPictures()
{
    Unload();
}

bool MapSpotPictures::Loading() const
{
    return houses.GetState() == HousePictureBank::kStateLoading ||
           screenshots.GetState() == MapScreenshotBank::kStateLoading;
}

bool MapSpotPictures::LoadHouse(const char* identifier)
{
    // The buffer is made on the first house request and must reach the bank before Load; Unload
    // keeps it for later houses.
    if (!houseBuffer) {
        houseBuffer = std::make_unique<HouseBuffer>();
        houses.SetImageBuffer(houseBuffer->bytes);
    }
    last = kNone;
    if (!houses.Load(identifier, nullptr, nullptr))
        return false;
    last = kHouse;
    return true;
}

bool MapSpotPictures::LoadScreenshot(const char* name, int32_t kind)
{
    // Cleared before the attempt, so a refused request leaves Completed false and Picture null.
    last = kNone;
    if (!screenshots.Load(name, kind, nullptr, nullptr))
        return false;
    last = kScreenshot;
    return true;
}

bool MapSpotPictures::Completed() const
{
    // A bank that could not bind its files ends empty: completed without a picture.
    switch (last) {
    case kHouse: return houses.GetState() != HousePictureBank::kStateLoading;
    case kScreenshot: return screenshots.GetState() != MapScreenshotBank::kStateLoading;
    default: return false;
    }
}

Material* MapSpotPictures::Picture() const
{
    switch (last) {
    case kHouse: return houses.FindMaterial("IMG_EXT");
    case kScreenshot: return screenshots.GetMaterial();
    default: return nullptr;
    }
}

void MapSpotPictures::Unload()
{
    houses.Unload();
    screenshots.Unload();
    last = kNone;
}
