/*
 * Turns an interface string id into its text or its hashcode through one constant table indexed by
 * the id. The text lookup first asks the database's menu strings under the entry's hashcode, then
 * falls back to the English text of the table. Nothing is cached, so each call goes by what the
 * database holds at that moment.
 */
#include "database/port_strings.h"

#include "core/logger.h"
#include "database/gs_database.h"

namespace {

struct PortString {
    uint64_t hashcode;
    const char* english;
};

// The position is the id, so entries must stand in the order of PortStringId; a swapped pair still
// compiles and shows the wrong text. An entry too few leaves a null English text at the end.
const PortString kPortStrings[PS_Count] = {
    {2026000001, "DISPLAY MODE"},
    {2026000002, "FRAME RATE"},
    {2026000003, "REFLECTIONS"},
    {2026000004, "VSYNC"},
    {61025810, "FULL SCREEN"},
    {2026000005, "BORDERLESS"},
    {2026000006, "WINDOWED"},
    {2026000007, "UNLIMITED"},
    {63275810, "HIGH"},
    {63075810, "DEFAULT"},
    {2026000008, "NIGHT LIGHTS"},
    {57385810, "LOW"},
    {2026000009, "ULTRA"},
    {2026000010, "HDR DISPLAY"},
    {2026000100, "'./ruvane_data/mods' folder is empty!"},
    {2026000101, "Enabled"},
    {2026000102, "Disabled"},
    {2026000103, "Built-in (always on)"},
    {2026000104, "Files"},
    {2026000105, "Mounted on map"},
    {2026000106, "row(s)"},
    {2026000107, "string(s)"},
    {2026000201, "§DEVICE§ detected. Use the §TEMPLATE§ controls preset?"},
    {2026000202, "Also use the §TEMPLATE§ controls preset for §DEVICE§?"},
    {2026000301, "RUVANE"},
    {2026000302, "Controls for Ruvane actions"},
    {2026000303, "Ruvane gameplay options"},
    {2026000304, "Ruvane video options"},
    {2026000305, "QUALITY"},
    {2026000306, "HDR"},
    {2026000307, "PAPER WHITE"},
    {2026000308, "PEAK BRIGHTNESS"},
    {2026000309, "HIGHLIGHTS"},
    {2026000310, "SOFT HIGHLIGHTS"},
    {2026000311, "AUTO"},
    {2026000312, "MODS"},
    {2026000313, "Enable or disable mod packs"},
    {2026000314, "Status"},
};

} // namespace

const char* GetPortString(uint32_t id)
{
    ASSERT(id < PS_Count);
    if (id >= PS_Count)
        return "";
    const PortString& s = kPortStrings[id];
    if (gpDatabase && !gpDatabase->StringList(kDbMenus).Empty()) {
        const char* text = gpDatabase->GetString(kDbMenus, s.hashcode);
        // An empty database text counts as missing, so the option never loses its label to a blank
        // row.
        if (text && *text)
            return text;
    }
    return s.english;
}

uint64_t GetPortStringHashcode(uint32_t id)
{
    ASSERT(id < PS_Count);
    return id < PS_Count ? kPortStrings[id].hashcode : 0;
}
