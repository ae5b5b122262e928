/*
 * Builds a bank's entries in a fixed order and hands them to WriteBnk: the material file if asked
 * for, then the bitmaps, then the token text unless it is empty.
 */
#include "support/gauge_bank_writer.h"

#include "core/name_hash.h"
#include "support/bnk_writer.h"
#include "support/render_file_writer.h"

namespace testsupport {

std::vector<uint8_t> WriteGaugeBank(const GaugeBankSpec& spec)
{
    std::vector<BnkEntrySpec> entries;
    if (spec.withMaterialFile) {
        Native2DMSpec m;
        Native2DMSlotSet set;
        set.slots.resize(1);
        set.slots[0].hashcode = ComputeNameKey("gauge");
        m.sets = {set};
        Native2DMLayer layer;
        layer.sets = {0};
        m.layers = {layer};
        for (const std::string& name : spec.materials)
            m.materials.push_back({ComputeNameKey(name.c_str()), {0}, {}, {}});
        entries.push_back({"gauges.2dm", 1, 2, WriteNative2DM(m).bytes});
    }
    // With `bitmaps` at 2 the entries are gauge0.2db and gauge1.2db, while the bitmap inside each
    // is named "gauge", the name the material file's slot hashes.
    for (uint32_t i = 0; i < spec.bitmaps; ++i) {
        Bitmap2DBSpec bitmap;
        bitmap.name = "gauge";
        entries.push_back({"gauge" + std::to_string(i) + ".2db", 1, 3, Write2DB(bitmap)});
    }
    if (!spec.tokens.empty())
        entries.push_back({"gauges.txt", 3, 4, std::vector<uint8_t>(spec.tokens.begin(), spec.tokens.end())});
    return WriteBnk(entries);
}

} // namespace testsupport
