#pragma once
// Writers of the vehicle model's inputs: tyre profile entries (384 bytes) and a
// "Physics/tires.bnk" of them, and engine torque blobs, plain or as an enciphered car data
// entry.

#include <cstdint>
#include <utility>
#include <vector>

namespace testsupport {

// A tyre profile; the defaults are the model's placeholder values.
struct TyreProfileSpec {
    int32_t loadCurveCount = 2;
    float loadCurveMaxLoad = 8000.0f;
    float b[11] = {1.5f, 0.0f, 1000.0f, 0.0f, 173.0f, 0.0f, 0.0f, 0.0f, 0.97f, 0.0f, 0.0f};
    float a[15] = {1.3f, 0.0f, 600.0f, 900.0f, 2.0f, 0.0f, 0.0f, 0.97f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float slipAngleScale[32] = {1.0f, 1.0f};
    float slipRatioScale[32] = {1.0f, 1.0f};
};

std::vector<uint8_t> WriteTyreProfile(const TyreProfileSpec& spec);
// A bank of type 11, subtype 2 entries named "Physics\Tyre<n>.tir".
std::vector<uint8_t> WriteTyreBank(const std::vector<TyreProfileSpec>& profiles);

// A point count, then the (speed, torque) pairs; count overrides the written count.
std::vector<uint8_t> WriteTorqueBlob(const std::vector<std::pair<float, float>>& points, int32_t count = -1);
// The same blob padded to whole 8-byte blocks and chain-enciphered with the test data key.
std::vector<uint8_t> WriteEncipheredTorqueBlob(const std::vector<std::pair<float, float>>& points);

} // namespace testsupport
