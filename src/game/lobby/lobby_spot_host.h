#pragma once
// What the lobby tells its spot manager: no map owner, camera or cursor, but the map screens'
// picture banks, so that the current spot shows its own picture and not the fallback.

#include "game/map/map_spot_pictures.h"
#include "game/scenaric/mng_spots.h"

class LobbySpotHost : public SpotMapHost {
public:
    SpotPictureSource* Pictures() override { return &pictures; }

    MapSpotPictures pictures;
};
