#pragma once
// Writer of synthetic game-mode editor files (".IGE"): hand-built first-format ("MDSC") and
// second-format ("MDWV") payloads with their entity blocks, the save-context wrapper with
// either checksum damaged, and truncations.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct IgeRecord {
    uint32_t id = 0;
    uint16_t since = 514;
    std::vector<uint8_t> payload;
    uint8_t toggle = 0;
};

struct IgeAttribute {
    uint32_t id = 0;
    uint16_t since = 0; // non-zero: a 4-byte header of since-version and size
    std::vector<uint8_t> data;
};

struct IgeEntity {
    std::string type = "_ENT";
    int32_t kind = 0; // written after "CHPT"
    std::vector<IgeAttribute> attributes;
};

struct IgePayload {
    bool firstFormat = false;
    uint32_t version = 535;
    // First format: the first record is the version record, written without header.
    std::vector<IgeRecord> records;
    bool entityBlock = true;
    std::vector<IgeEntity> entities;
};

uint32_t IgeCode(const char (&code)[5]);
std::vector<uint8_t> IgeI32(int32_t value);
std::vector<uint8_t> IgeText64(const std::string& text);
std::vector<uint8_t> IgeMatrix(const float (&m)[16]);

std::vector<uint8_t> WriteIgePayload(const IgePayload& payload);

enum class IgeDamage { None, Outer, Inner };
// Both CRC-32 values (zlib's) little-endian in front of the payload.
std::vector<uint8_t> WrapIgeSave(const std::vector<uint8_t>& payload, IgeDamage damage = IgeDamage::None);

} // namespace testsupport
