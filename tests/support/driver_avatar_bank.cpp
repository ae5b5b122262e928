/*
 * The one template and its record are members of the bank's own struct, so ReleaseAll runs in the
 * destructor body while both still exist.
 */
#include "support/driver_avatar_bank.h"

#include "support/scenario_bank_writer.h"

#include <cstring>

namespace testsupport {

DriverAvatarBank::DriverAvatarBank()
{
    const uint32_t code = ScenaricAvatarBank::TemplateTypeOf(EntityAvatar::kKindPlayerDriver);
    std::memcpy(record, &code, 4);
    driverTemplate.record = record;
    SetArrayElements(avatars.entities, {{1, &driverTemplate}});
}

DriverAvatarBank::~DriverAvatarBank()
{
    avatars.ReleaseAll();
}

} // namespace testsupport
