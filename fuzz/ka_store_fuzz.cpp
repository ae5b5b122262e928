// Pops every kind of value out of an arbitrary store image, and drives an owned and a lent
// store through arbitrary pushes and seeks, checking that the cursor never leaves the data.

#include "core/ka_store.h"
#include "core/logger.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Two passes run over the same input. The first lends a copy of it to a store and pops values from
// it; the second pushes into an owned store and a small lent one, then pops from both. PopOne and
// PushOne pick an operation by a byte of the input, draw its arguments from the same provider and
// check the cursor and sizes afterwards, so a broken bound traps right at the operation that
// caused it.
void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void CheckInvariants(const kaStore& s)
{
    // Equality is allowed: a cursor at the size means that everything has been read.
    Check(s.get_cursor() <= s.get_size());
    Check(s.get_size() <= s.get_capacity());
}

void PopOne(kaStore& s, uint8_t op, FuzzedDataProvider& in)
{
    char text[64];
    uint8_t bytes[64];
    uint8_t nestedMemory[32];
    // Operations 0 to 10 pop a value, 11 to 13 move the cursor or begin a read. For example, 255 %
    // 14 is 3, a pop_uint.
    switch (op % 14) {
    case 0: (void)s.pop_byte(); break;
    case 1: (void)s.pop_ushort(); break;
    case 2: (void)s.pop_int(); break;
    case 3: (void)s.pop_uint(); break;
    case 4: (void)s.pop_ulong(); break;
    case 5: (void)s.pop_ulonglong(); break;
    case 6: (void)s.pop_float(); break;
    case 7: (void)s.pop_double(); break;
    case 8: {
        // At most 63, which leaves the last byte of text free for a terminator.
        const uint32_t max = in.ConsumeIntegralInRange<uint32_t>(0, sizeof text - 1);
        Check(s.pop_string_noalloc(text, max) <= max);
        break;
    }
    case 9: {
        const uint32_t max = in.ConsumeIntegralInRange<uint32_t>(0, sizeof bytes);
        Check(s.pop_buffer_noalloc(in.ConsumeBool() ? bytes : nullptr, max) <= max);
        break;
    }
    case 10: {
        kaStore nested;
        nested.set_buffer(nestedMemory, in.ConsumeIntegralInRange<uint32_t>(0, sizeof nestedMemory));
        if (s.pop_object_noalloc(nested))
            while (nested.can_read())
                (void)nested.pop_byte();
        // Checked even when the pop fails, so a refused object must also leave the nested store
        // consistent.
        CheckInvariants(nested);
        break;
    }
    case 11: (void)s.seek(in.ConsumeIntegral<uint16_t>()); break;
    case 12: (void)s.begin_read(in.ConsumeIntegral<uint16_t>()); break;
    default: (void)s.begin_read(s.get_type_id()); break;
    }
    CheckInvariants(s);
}

void PushOne(kaStore& s, uint8_t op, FuzzedDataProvider& in)
{
    switch (op % 12) {
    case 0: s.push_byte(in.ConsumeIntegral<uint8_t>()); break;
    case 1: s.push_ushort(in.ConsumeIntegral<uint16_t>()); break;
    case 2: s.push_int(in.ConsumeIntegral<uint32_t>()); break;
    case 3: s.push_ulonglong(in.ConsumeIntegral<uint64_t>()); break;
    case 4: s.push_float(in.ConsumeFloatingPoint<float>()); break;
    case 5: s.push_double(in.ConsumeFloatingPoint<double>()); break;
    case 6: s.push_string(in.ConsumeRandomLengthString(300).c_str()); break;
    case 7: {
        // ConsumeBytes returns fewer bytes than asked for when the input runs short, so the push
        // takes its size from the vector.
        std::vector<uint8_t> b = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 300));
        s.push_buffer(b.data(), uint32_t(b.size()));
        break;
    }
    case 8: {
        kaStore other;
        other.begin_write(in.ConsumeIntegral<uint16_t>());
        other.push_string(in.ConsumeRandomLengthString(40).c_str());
        // Pushing the store into itself makes the source the same object that is being written.
        s.push_object(in.ConsumeBool() ? other : s);
        break;
    }
    case 9: (void)s.seek(in.ConsumeIntegral<uint16_t>()); break;
    case 10: (void)s.rewind_to_end(); break;
    default: s.begin_write(in.ConsumeIntegral<uint16_t>()); break;
    }
    CheckInvariants(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GetLogSettings().silent = true; // failures are logged per pop; keep the runs fast

    // 1. The whole input as a lent store image.
    {
        std::vector<uint8_t> image(data, data + size);
        kaStore s;
        s.set_buffer(image.data(), uint32_t(image.size()));
        // The provider takes integers from the end of the input, so the operations come from the
        // tail while the pops start at the head of the image.
        FuzzedDataProvider ops(data, size);
        for (int i = 0; i < 64 && ops.remaining_bytes(); ++i)
            PopOne(s, ops.ConsumeIntegral<uint8_t>(), ops);
    }

    // 2. Pushes into an owned store and into a small lent block, then reading back.
    FuzzedDataProvider in(data, size);
    kaStore owned;
    // Between 0 and 64 bytes, so that pushes soon run out of room. The block is declared before
    // the store that borrows it and so outlives it.
    std::vector<uint8_t> memory(in.ConsumeIntegralInRange<size_t>(0, 64));
    kaStore lent;
    lent.set_buffer(memory.data(), uint32_t(memory.size()));
    owned.begin_write(1);
    lent.begin_write(1);
    for (int i = 0; i < 64 && in.remaining_bytes(); ++i) {
        const uint8_t op = in.ConsumeIntegral<uint8_t>();
        // The top bit picks the store, the rest the operation: 0x85 is a push_double into the lent
        // one.
        PushOne(op & 0x80 ? lent : owned, op & 0x7F, in);
    }
    for (kaStore* s : {&owned, &lent}) {
        (void)s->begin_read(s->get_type_id());
        // A fresh provider for each store, so both are read back from the start of the same
        // operation bytes.
        FuzzedDataProvider again(data, size);
        // The remainder of 11 leaves only the pops, without seeks or restarts. Each round uses up
        // at least one input byte, so the loop ends.
        while (s->can_read() && again.remaining_bytes())
            PopOne(*s, again.ConsumeIntegral<uint8_t>() % 11, again);
    }
    return 0;
}
