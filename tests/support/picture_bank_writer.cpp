/*
 * Builds a bank in memory from a bitmap and, when a name is given, a material entry ahead of it.
 */
#include "support/picture_bank_writer.h"

#include "core/name_hash.h"
#include "support/bnk_writer.h"
#include "support/render_file_writer.h"

namespace testsupport {

std::vector<uint8_t> WritePictureBank(const char* material)
{
    Bitmap2DBSpec bitmap;
    bitmap.name = "picture";
    if (!material)
        return WriteBnk({{"picture.2db", 1, 3, Write2DB(bitmap)}});
    Native2DMSpec spec;
    Native2DMSlotSet set;
    set.slots.resize(1);
    // Hashes the same text as bitmap.name above; change both together.
    set.slots[0].hashcode = ComputeNameKey("picture");
    spec.sets = {set};
    Native2DMLayer layer;
    layer.sets = {0};
    spec.layers = {layer};
    spec.materials = {{ComputeNameKey(material), {0}, {}, {}}};
    return WriteBnk({{"picture.2dm", 1, 2, WriteNative2DM(spec).bytes}, {"picture.2db", 1, 3, Write2DB(bitmap)}});
}

} // namespace testsupport
