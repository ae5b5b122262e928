/*
 * Serialises editor payloads and wraps them in two chained checksums. Numbers go out big-endian,
 * apart from the entity block's offset and size, which are patched in at the end. The small value
 * helpers produce the byte vectors that records and attributes carry as their data.
 */
#include "support/ige_writer.h"

#include "support/byte_writer.h"

#include <zlib.h>

#include <cstring>

namespace testsupport {

// The first character lands in the top byte, so "MDSC" gives 0x4D445343. The uint8_t casts keep
// characters above 0x7F from sign-extending over their neighbours.
uint32_t IgeCode(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
           uint8_t(code[3]);
}

std::vector<uint8_t> IgeI32(int32_t value)
{
    ByteWriter w;
    w.U32BE(uint32_t(value));
    return w.bytes;
}

std::vector<uint8_t> IgeText64(const std::string& text)
{
    // Longer text is cut at 64 bytes, and text of 64 or more leaves no terminating zero.
    std::vector<uint8_t> bytes(64, 0);
    std::memcpy(bytes.data(), text.data(), std::min<size_t>(text.size(), 64));
    return bytes;
}

std::vector<uint8_t> IgeMatrix(const float (&m)[16])
{
    ByteWriter w;
    for (float f : m)
        w.F32BE(f);
    return w.bytes;
}

std::vector<uint8_t> WriteIgePayload(const IgePayload& payload)
{
    ByteWriter w;
    w.Text(payload.firstFormat ? "MDSC" : "MDWV");
    w.U32LE(0);
    if (!payload.firstFormat)
        w.U32BE(payload.version);
    w.U32BE(uint32_t(payload.records.size()));
    for (size_t i = 0; i < payload.records.size(); ++i) {
        const IgeRecord& r = payload.records[i];
        w.U32BE(r.id);
        if (payload.firstFormat) {
            // The first record, and a later one whose since is 0, goes out as id and payload
            // alone.
            if (i > 0 && r.since != 0)
                w.U16BE(r.since).U16BE(uint16_t(r.payload.size()));
        } else {
            w.U16BE(r.since).U16BE(uint16_t(r.payload.size())).U32BE(r.toggle);
        }
        w.Bytes(r.payload);
    }
    // Without an entity block the offset field at byte 4 keeps its zero.
    if (!payload.entityBlock)
        return w.bytes;
    const size_t block = w.Size();
    w.Text("ENTI").U32LE(0).U32BE(uint32_t(payload.entities.size()));
    for (const IgeEntity& e : payload.entities) {
        w.Text(e.type.substr(0, 4));
        if (e.type == "CHPT")
            w.U32BE(uint32_t(e.kind));
        w.U32BE(uint32_t(e.attributes.size()));
        for (const IgeAttribute& a : e.attributes) {
            w.U32BE(a.id);
            if (a.since)
                w.U16BE(a.since).U16BE(uint16_t(a.data.size()));
            w.Bytes(a.data);
        }
    }
    std::vector<uint8_t> bytes = w.bytes;
    // The size counts from the "ENTI" tag itself, so a block without entities is 12 bytes long.
    const uint32_t offset = uint32_t(block), blockSize = uint32_t(bytes.size() - block);
    std::memcpy(bytes.data() + 4, &offset, 4);
    std::memcpy(bytes.data() + block + 4, &blockSize, 4);
    return bytes;
}

std::vector<uint8_t> WrapIgeSave(const std::vector<uint8_t>& payload, IgeDamage damage)
{
    std::vector<uint8_t> file(8 + payload.size());
    std::memcpy(file.data() + 8, payload.data(), payload.size());
    uint32_t inner = uint32_t(crc32(0, payload.data(), uInt(payload.size())));
    if (damage == IgeDamage::Inner)
        inner ^= 1;
    std::memcpy(file.data() + 4, &inner, 4);
    // The outer checksum covers the inner one as stored. It is computed after any inner damage, so
    // it still matches then and the inner value is the only mismatch.
    uint32_t outer = uint32_t(crc32(0, file.data() + 4, uInt(file.size() - 4)));
    if (damage == IgeDamage::Outer)
        outer ^= 1;
    std::memcpy(file.data(), &outer, 4);
    return file;
}

} // namespace testsupport
