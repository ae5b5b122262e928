// Car descriptions: CarDesc::Load of any store content, then Save and Load again, which must
// give the same record.
#include "core/ka_store.h"
#include "game/vehicle/car_desc.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    kaStore store;
    for (size_t i = 0; i < size; ++i)
        store.push_byte(data[i]);
    store.seek(0);
    CarDesc desc;
    desc.Load(store);
    kaStore saved;
    desc.Save(saved);
    saved.seek(0);
    CarDesc again;
    again.Load(saved);
    if (std::memcmp(again.carIdBlock, desc.carIdBlock, 8) != 0 || again.colourIndex != desc.colourIndex ||
        again.rimIndex != desc.rimIndex || again.interiorIndex != desc.interiorIndex || again.serial != desc.serial)
        std::abort();
    return 0;
}
