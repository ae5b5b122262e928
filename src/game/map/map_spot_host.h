#pragma once
// What the map mode tells its spot manager: the GPS map camera and its zoom, the projections
// of the map's 3D view, the mode's free cursor and map viewer, and the menu direction held.

#include "game/map/map_spot_pictures.h"
#include "game/scenaric/mng_spots.h"

class GMMap;

class MapSpotHost : public SpotMapHost {
public:
    explicit MapSpotHost(GMMap& map) : map(map) {}

    bool HasOwner() const override { return true; }
    bool HasCamera() const override;
    int32_t ZoomLevel() const override;
    int32_t TargetZoomLevel() const override;
    float ZoomBlend() const override;
    bool CameraMoving() const override;
    Vec4 CameraPosition() const override;
    Vec4 CameraRight() const override;
    Vec4 CameraUp() const override;
    bool ProjectToScreen(const Vec4& point, float out[2]) const override;
    bool ProjectToMovie(const Vec4& point, float out[2]) const override;
    void MovieSize(float out[2]) const override;
    Vec4 CursorWorldPoint() const override;
    bool InFreeCursor() const override;
    void EnterFreeCursor() override;
    void LeaveFreeCursor() override;
    bool HasViewer() const override { return true; }
    bool ViewerMoving() const override;
    void RecentreOn(const Vec4& point, float seconds) override;
    int32_t HeldDirection() const override;
    bool InputEnabled() const override;
    void PlaySound(const char* name) override;
    const char* DistrictName(float x, float y, float z) const override;
    SpotPictureSource* Pictures() override { return &pictures; }

    MapSpotPictures pictures;

private:
    GMMap& map;
};
