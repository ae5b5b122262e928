/*
 * Lays out tyre profiles and torque tables as raw bytes at fixed offsets. A tyre bank wraps one
 * profile per entry, and the enciphered torque blob is the plain one, padded and then enciphered
 * in place.
 */
#include "vehicle_data_writer.h"

#include "bnk_writer.h"
#include "xtea_cipher.h"

#include <cstring>
#include <string>

namespace testsupport {

namespace {

template <class T>
void PutLe(std::vector<uint8_t>& out, size_t at, T v)
{
    std::memcpy(out.data() + at, &v, sizeof v);
}

} // namespace

std::vector<uint8_t> WriteTyreProfile(const TyreProfileSpec& s)
{
    // The fields fill bytes 16 to 383 without a gap: 11 floats from 24 end at 68, 15 more end at
    // 128, and each table of 32 takes 128 bytes.
    std::vector<uint8_t> out(384, 0);
    PutLe(out, 16, s.loadCurveCount);
    PutLe(out, 20, s.loadCurveMaxLoad);
    std::memcpy(out.data() + 24, s.b, sizeof s.b);
    std::memcpy(out.data() + 68, s.a, sizeof s.a);
    std::memcpy(out.data() + 128, s.slipAngleScale, sizeof s.slipAngleScale);
    std::memcpy(out.data() + 256, s.slipRatioScale, sizeof s.slipRatioScale);
    return out;
}

std::vector<uint8_t> WriteTyreBank(const std::vector<TyreProfileSpec>& profiles)
{
    std::vector<BnkEntrySpec> entries;
    for (size_t i = 0; i < profiles.size(); ++i) {
        BnkEntrySpec e;
        e.path = "Physics\\Tyre" + std::to_string(i) + ".tir";
        e.type = 11;
        e.subtype = 2;
        e.data = WriteTyreProfile(profiles[i]);
        entries.push_back(std::move(e));
    }
    return WriteBnk(entries);
}

std::vector<uint8_t> WriteTorqueBlob(const std::vector<std::pair<float, float>>& points, int32_t count)
{
    std::vector<uint8_t> out(4 + 8 * points.size(), 0);
    // PutLe writes as many bytes as its argument's type has. The cast keeps the whole expression
    // at int32_t; a 64-bit size_t would write past the count's four bytes.
    PutLe(out, 0, count < 0 ? int32_t(points.size()) : count);
    for (size_t i = 0; i < points.size(); ++i) {
        PutLe(out, 4 + 8 * i, points[i].first);
        PutLe(out, 8 + 8 * i, points[i].second);
    }
    return out;
}

std::vector<uint8_t> WriteEncipheredTorqueBlob(const std::vector<std::pair<float, float>>& points)
{
    std::vector<uint8_t> out = WriteTorqueBlob(points);
    // The blob is 4 + 8n bytes long, so four zero bytes always fill the last block: two points
    // take 20 bytes, padded to 24.
    out.resize((out.size() + 7) / 8 * 8, 0);
    ChainEncipher(out, kTestDataBankKey);
    return out;
}

} // namespace testsupport
