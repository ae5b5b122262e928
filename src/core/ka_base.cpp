/*
 * Holds a module's identity and its initialised flag, which the derived modules set and clear
 * through the protected setters.
 */
#include "core/ka_base.h"

kaBase::kaBase(const char* name, int32_t major, int32_t minor, int32_t revision)
    : name_(name ? name : ""), version_{major, minor, revision}
{
}

kaBase::kaBase(const kaModuleRecord& record)
    : kaBase(record.name, record.version[0], record.version[1], record.version[2])
{
    // Runs after the delegated constructor, whose members start with the default stamp; both
    // strings must be non-null.
    SetBuildStamp(record.buildDate, record.buildTime);
}

kaBase::~kaBase() = default;

void kaBase::SetBuildStamp(const char* date, const char* time)
{
    buildDate_ = date;
    buildTime_ = time;
}

void kaBase::SetInitialised(bool initialised)
{
    if (initialised)
        flags_ = uint8_t(flags_ | kFlagInitialised);
    else
        flags_ = uint8_t(flags_ & ~kFlagInitialised);
}
