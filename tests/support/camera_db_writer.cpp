/*
 * Builds camera database images in memory: a counted list of views, a counted table of groups, a
 * run of reserved words and then the camera records, group after group. Each record starts
 * zero-filled at the size its version asks for, and its fields are put at fixed offsets. Both the
 * record and the whole image apply their raw words last, so that a test can overwrite whatever was
 * laid down before.
 */
#include "support/camera_db_writer.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

// The size grows with the version so that later fields have room: gSmoothing at 0x274 ends at byte
// 632, which only versions above 100012 reach.
size_t CameraRecordBytes(int32_t version)
{
    if (version > 100012)
        return 632;
    if (version == 100012)
        return 628;
    if (version == 100011)
        return 600;
    return 564;
}

// A word that would not fit whole is dropped, so a raw word past the end neither grows the buffer
// nor fails.
void PutCameraWord(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    if (at + 4 <= b.size())
        std::memcpy(b.data() + at, &v, 4);
}

void PutCameraFloat(std::vector<uint8_t>& b, size_t at, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutCameraWord(b, at, v);
}

} // namespace

std::vector<uint8_t> WriteCameraRecord(const CameraRecordSpec& s)
{
    std::vector<uint8_t> r(CameraRecordBytes(s.version), 0);
    PutCameraFloat(r, 0x004, s.fov);
    PutCameraFloat(r, 0x008, s.aspect);
    for (int i = 0; i < 4; ++i) { // identity view and world
        // A step of 20 bytes is one row of four floats plus one float, which walks the diagonal:
        // 0x018, 0x02C, 0x040, 0x054.
        PutCameraFloat(r, 0x018 + size_t(i) * 20, 1.0f);
        PutCameraFloat(r, 0x058 + size_t(i) * 20, 1.0f);
    }
    PutCameraFloat(r, 0x0A0, 1000.0f);
    PutCameraFloat(r, 0x0A4, 1.0f / s.aspect);
    PutCameraWord(r, 0x0B8, uint32_t(s.version));
    PutCameraWord(r, 0x0BC, uint32_t(s.groupTag));
    PutCameraWord(r, 0x0C0, uint32_t(s.type));
    // A longer name is cut at 16 bytes, as showFlags begins right behind it at 0x0D4; a shorter
    // one keeps the zeros of the fresh record.
    std::memcpy(r.data() + 0x0C4, s.name.data(), std::min<size_t>(s.name.size(), 16));
    PutCameraWord(r, 0x0D4, s.showFlags);
    for (size_t at : {0x0D8, 0x0E8, 0x0F8, 0x108})
        PutCameraFloat(r, at + 12, 1.0f);
    PutCameraFloat(r, 0x118 + 4, 1.0f); // up
    PutCameraWord(r, 0x138, s.vehFlags);
    r[0x141] = s.fovDegrees;
    r[0x142] = s.partnerView;
    PutCameraFloat(r, 0x14C, s.near);
    PutCameraFloat(r, 0x150, s.far);
    for (int i = 0; i < 8; ++i) {
        PutCameraFloat(r, 0x154 + size_t(i) * 4, s.chaseSlow[i]);
        PutCameraFloat(r, 0x174 + size_t(i) * 4, s.chaseFast[i]);
    }
    for (int i = 0; i < 4; ++i)
        PutCameraFloat(r, 0x194 + size_t(i) * 4, s.mountPosition[i]);
    for (int i = 0; i < 3; ++i)
        PutCameraFloat(r, 0x1A4 + size_t(i) * 4, s.mountTarget[i]);
    r[0x1E8] = s.fovSpeedLow;
    r[0x1E9] = s.fovSpeedHigh;
    r[0x1EA] = s.fovLow;
    r[0x1EB] = s.fovHigh;
    if (s.version >= 100011)
        PutCameraFloat(r, 0x230, s.engineShakeRate);
    if (s.version >= 100012) {
        PutCameraFloat(r, 0x260, s.gTargetUp);
        PutCameraFloat(r, 0x268, s.gHigh);
        PutCameraFloat(r, 0x26C, s.gLow);
    }
    if (s.version > 100012)
        PutCameraFloat(r, 0x274, s.gSmoothing);
    for (const auto& [at, value] : s.rawWords)
        PutCameraWord(r, at, value);
    return r;
}

std::vector<uint8_t> WriteCameraDb(const CameraDbSpec& s)
{
    const uint32_t n = uint32_t(s.cycle.size());
    const uint32_t g = uint32_t(s.groups.size());
    // The counts and offsets take 16 bytes, a view 4 and a group row 12: 4 views and 3 groups give
    // 16 + 16 + 36 = 68 bytes before the reserved words.
    std::vector<uint8_t> b(16 + 4 * size_t(n) + 12 * size_t(g), 0);
    PutCameraWord(b, 0, n);
    PutCameraWord(b, 4, s.cycleOffset.value_or(8));
    for (uint32_t i = 0; i < n; ++i)
        PutCameraWord(b, 8 + 4 * size_t(i), uint32_t(s.cycle[i]));
    const uint32_t table = 16 + 4 * n;
    PutCameraWord(b, 8 + 4 * size_t(n), g);
    // A given offset changes just this stored word; the table itself stays at 16 + 4N.
    PutCameraWord(b, 12 + 4 * size_t(n), s.groupTableOffset.value_or(table));
    size_t cameras = 0;
    for (uint32_t i = 0; i < g; ++i) {
        const CameraGroupSpec& group = s.groups[i];
        PutCameraWord(b, table + 12 * size_t(i), uint32_t(group.id));
        PutCameraWord(b, table + 12 * size_t(i) + 4, uint32_t(group.count.value_or(int32_t(group.cameras.size()))));
        // Group 0 gets a table row but no reserved words or records, even if its spec lists
        // cameras.
        if (i > 0)
            cameras += group.cameras.size();
    }
    b.resize(b.size() + 4 * cameras, 0); // the reserved word of each vehicle camera
    for (uint32_t i = 1; i < g; ++i)
        for (const CameraRecordSpec& camera : s.groups[i].cameras) {
            const std::vector<uint8_t> record = WriteCameraRecord(camera);
            b.insert(b.end(), record.begin(), record.end());
        }
    for (const auto& [at, value] : s.rawWords)
        PutCameraWord(b, at, value);
    return b;
}

CameraDbSpec SampleCameraDbSpec()
{
    CameraRecordSpec chase;
    chase.type = 20;
    chase.name = "CHASE";
    chase.partnerView = 21;
    CameraRecordSpec rear = chase;
    rear.type = 21;
    rear.name = "REAR";
    rear.partnerView = 20;
    CameraRecordSpec cockpit;
    cockpit.type = 22;
    cockpit.name = "COCKPIT";
    cockpit.showFlags = 0x40000;
    cockpit.vehFlags = 0x1;
    cockpit.mountPosition[1] = 1.1f;
    cockpit.mountTarget[1] = 1.1f;
    // The free-ride car's own chase view, found by its row's camera group.
    CameraRecordSpec ownChase = chase;
    ownChase.name = "CHASE_FREERIDE";
    CameraDbSpec spec;
    // The rear view twice: a saved view selects the last place that holds it.
    spec.cycle = {20, 21, 22, 21};
    // The first group states its count; the others leave it to the writer, which stores 3 and 1.
    spec.groups = {{9997, 0, {}}, {9998, std::nullopt, {chase, rear, cockpit}}, {501, std::nullopt, {ownChase}}};
    return spec;
}

} // namespace testsupport
