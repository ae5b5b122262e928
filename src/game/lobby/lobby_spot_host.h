#pragma once
// What the lobby tells its spot manager: no map owner or cursor of its own, where the map
// camera shows a marker, and the map screens' picture banks, so that the current spot shows
// its own picture and not the fallback.

#include "game/map/map_projection.h"
#include "game/map/map_spot_pictures.h"
#include "game/scenaric/mng_spots.h"
#include "render/camera/camera_gps.h"
#include "render/camera/gs_camera.h"

class LobbySpotHost : public SpotMapHost {
public:
    SpotPictureSource* Pictures() override { return &pictures; }
    // The markers lie where the map camera shows them (nowhere without it): the map cursor
    // finds the spot under it so.
    bool ProjectToScreen(const Vec4& point, float out[2]) const override
    {
        const auto* camera =
            gpCamera ? dynamic_cast<const CameraGPS*>(gpCamera->FindCamera(GSCamera::kGpsCameraId, nullptr)) : nullptr;
        if (!camera) {
            out[0] = out[1] = -1.0f;
            return false;
        }
        return ProjectWorldToScreen(point, camera, &out[0], &out[1]);
    }

    MapSpotPictures pictures;
};
