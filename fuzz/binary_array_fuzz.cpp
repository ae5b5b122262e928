// Serialised object arrays: nested arrays read through element readers that consume a
// few bytes or read a child array, as the scenario banks' readers do.
#include "filesystem/bank.h"

#include <cstring>
#include <memory>

namespace {

// Element reader whose next word picks the element's form: a low byte of 0xA7 opens a child array,
// anything else consumes 0 to 31 bytes.
class FuzzArray : public BinaryArray {
public:
    std::vector<std::unique_ptr<FuzzArray>> children;
    uint64_t sum = 0;
    void* ReadElement(BinaryArrayReader& reader, void* context) override
    {
        if (reader.Remaining() < 4)
            return nullptr;
        uint32_t v;
        std::memcpy(&v, reader.position, 4);
        if ((v & 0xFF) == 0xA7) {
            reader.position += 4;
            children.push_back(std::make_unique<FuzzArray>());
            // The child advances the same reader, so the parent's next element starts where the
            // child stopped. Holding children by pointer keeps their addresses stable as the
            // vector grows.
            children.back()->Read(reader, context);
            return children.back().get();
        }
        // The word 0x00000512 gives 5 bytes, counted from the word's own start because position
        // has not moved.
        size_t take = (v >> 8) & 0x1F;
        if (take > reader.Remaining())
            take = reader.Remaining();
        for (size_t i = 0; i < take; ++i)
            sum += reader.position[i];
        reader.position += take;
        return this;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::vector<uint8_t> copy(data, data + size);
    FuzzArray array;
    BinaryArrayReader reader(copy.data(), copy.size());
    array.Read(reader, nullptr);
    if (reader.position < reader.begin || reader.position > reader.end || reader.depth != 0)
        __builtin_trap();
    // Each element needs an eight-byte slot inside the copy, so three elements need 24 bytes from
    // slots onward.
    if (array.slots && (array.slots < copy.data() || array.slots + 8 * array.elements.size() > copy.data() + copy.size()))
        __builtin_trap();
    return 0;
}
