// Reads arbitrary bytes as both stored forms of an avatar configuration (the compact record
// of the career save and the named-field ".avt" image), and checks that a configuration read
// from the compact form writes back to the same fields.

#include "core/ka_store.h"
#include "core/logger.h"
#include "game/avatar/avatar_configuration.h"

#include <cstdint>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GetLogSettings().silent = true;
    std::vector<uint8_t> image(data, data + size);

    AvatarConfiguration named;
    kaStore fields;
    fields.set_buffer(image.data(), uint32_t(image.size()));
    (void)named.ReadFields(fields);
    Check(fields.get_cursor() <= fields.get_size());

    AvatarConfiguration compact;
    kaStore record;
    record.set_buffer(image.data(), uint32_t(image.size()));
    if (compact.ReadCompact(record)) {
        kaStore out;
        compact.WriteCompact(out);
        std::vector<uint8_t> written(out.get_buffer(), out.get_buffer() + out.get_size());
        kaStore again;
        again.set_buffer(written.data(), uint32_t(written.size()));
        AvatarConfiguration back;
        Check(back.ReadCompact(again));
        Check(back.Equals(compact) && back.motoClothes == compact.motoClothes);
    }
    return 0;
}
