#pragma once
// Writes "DataBase/Cameras.bin" images: the view cycle, the camera groups, the reserved
// words and vehicle camera records of every version, with raw words patched in anywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct CameraRecordSpec {
    int32_t version = 100013;
    int32_t groupTag = 9998;
    int32_t type = 0;
    std::string name; // up to 16 bytes; 16 leaves no terminator
    uint32_t showFlags = 0x1D;
    uint32_t vehFlags = 0;
    float fov = 1.0f;
    float aspect = 4.0f / 3.0f;
    float near = 0.5f;
    float far = 40000.0f;
    uint8_t partnerView = 0;
    uint8_t fovDegrees = 68;
    uint8_t fovSpeedLow = 50, fovSpeedHigh = 150, fovLow = 63, fovHigh = 75;
    float chaseSlow[8] = {0, -5.1f, 1.7f, 5.0f, 2.0f, 0, 5.0f, 0.4f};
    float chaseFast[8] = {0, -5.1f, 1.7f, 5.0f, 2.0f, 0, 5.0f, 0.4f};
    float mountPosition[4] = {0, 0, 0, 1};
    float mountTarget[3] = {0, 0, 1};
    float engineShakeRate = 1.0f;   // 100011 and later
    float gTargetUp = 0.0f;         // 100012 and later
    float gHigh = 2.0f, gLow = 0.5f; // 100012 and later
    float gSmoothing = 0.975f;      // 100013
    // Words written over the record last: (offset in the record, value).
    std::vector<std::pair<uint32_t, uint32_t>> rawWords;
};

struct CameraGroupSpec {
    int32_t id = 0;
    std::optional<int32_t> count; // the records' number unless given
    std::vector<CameraRecordSpec> cameras;
};

struct CameraDbSpec {
    std::vector<int32_t> cycle;
    std::vector<CameraGroupSpec> groups; // group 0 first: the built-in group
    std::optional<uint32_t> cycleOffset;      // 8 unless given
    std::optional<uint32_t> groupTableOffset; // 16 + 4N unless given
    // Words written over the image last: (offset, value).
    std::vector<std::pair<uint32_t, uint32_t>> rawWords;
};

std::vector<uint8_t> WriteCameraRecord(const CameraRecordSpec& spec);
std::vector<uint8_t> WriteCameraDb(const CameraDbSpec& spec);

// The sample folder's database: built-in group 9997 and one vehicle group 9998, whose
// chase camera (view 20) is the first cycle view.
CameraDbSpec SampleCameraDbSpec();

} // namespace testsupport
