#pragma once
// A scenario avatar bank whose only template is the player's driver: a record header with the
// driver's template type code, so that acquiring kind 1 makes a live copy of it.

#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/scenaric_avatar_bank.h"

#include <cstdint>

namespace testsupport {

struct DriverAvatarBank {
    DriverAvatarBank();
    ~DriverAvatarBank();
    DriverAvatarBank(const DriverAvatarBank&) = delete;
    DriverAvatarBank& operator=(const DriverAvatarBank&) = delete;

    uint8_t record[52] = {};
    EntityDriver driverTemplate;
    ScenaricAvatarBank avatars;
};

} // namespace testsupport
