/*
 * Turns a binary image into a view cycle, a group table and an array of vehicle cameras. Parse
 * first walks the image to check offsets, counts and record lengths, and only then allocates and
 * fills, so a refused image leaves nothing half loaded. ReadCameraRecord decodes one record and
 * supplies defaults for what older versions lack. Groups point into vehicleCameraArray, whose
 * entries point into vehicleCameras, so the three must be rebuilt and cleared together.
 */
#include "render/camera/camera_database.h"

#include "core/logger.h"
#include "core/unaligned.h"

#include <algorithm>
#include <cstring>

// The result is never below 564, whatever the version word holds; Parse relies on that minimum to
// bound the camera count.
size_t camdb::RecordSize(int32_t version)
{
    if (version > kVersion100012)
        return 632;
    if (version == kVersion100012)
        return 628;
    if (version == kVersion100011)
        return 600;
    return 564;
}

namespace {

float CamDbF(const uint8_t* r, size_t at)
{
    return LoadF32(r + at);
}

Vec4 CamDbVec(const uint8_t* r, size_t at)
{
    return {LoadF32(r + at), LoadF32(r + at + 4), LoadF32(r + at + 8), LoadF32(r + at + 12)};
}

Matrix44 CamDbMatrix(const uint8_t* r, size_t at)
{
    Matrix44 m;
    for (int i = 0; i < 4; ++i)
        m.row[i] = CamDbVec(r, at + size_t(i) * 16);
    return m;
}

} // namespace

// The first 0x210 bytes are laid out alike in all versions; only what follows depends on the
// version word. Nothing is bounds-checked here, so the caller must have measured the record first,
// as Parse does.
void ReadCameraRecord(CameraVehicle* c, const uint8_t* r)
{
    c->SetFieldOfView(CamDbF(r, 0x004));
    c->SetAspectRatio(CamDbF(r, 0x008));
    c->view = CamDbMatrix(r, 0x018);
    c->world = CamDbMatrix(r, 0x058);
    c->nearPlane = CamDbF(r, 0x098);
    c->midPlane = CamDbF(r, 0x09C);
    c->farPlane = CamDbF(r, 0x0A0);
    c->invAspect = CamDbF(r, 0x0A4);
    c->spare = CamDbVec(r, 0x0A8);
    const int32_t version = LoadUnaligned<int32_t>(r + 0x0B8);
    c->groupTag = LoadUnaligned<int32_t>(r + 0x0BC);
    c->type = LoadUnaligned<int32_t>(r + 0x0C0);
    // A name that fills its 16 bytes keeps all 16 characters.
    const char* name = reinterpret_cast<const char*>(r + 0x0C4);
    c->name.assign(name, strnlen(name, 16));
    c->showFlags = LoadU32(r + 0x0D4);
    c->position = CamDbVec(r, 0x0D8);
    c->target = CamDbVec(r, 0x0E8);
    c->relPosition = CamDbVec(r, 0x0F8);
    c->relTarget = CamDbVec(r, 0x108);
    c->up = CamDbVec(r, 0x118);
    c->velocity = CamDbVec(r, 0x128);
    c->vehFlags = LoadU32(r + 0x138);
    c->spareByte = r[0x13C];
    c->lookYawMax = r[0x13D];
    c->lookPitchUp = r[0x13E];
    c->lookPitchDown = r[0x13F];
    c->lookSmoothing = r[0x140];
    c->fovDegrees = r[0x141];
    c->partnerView = r[0x142];
    c->spareByte2 = r[0x143];
    c->lookYaw = CamDbF(r, 0x144);
    c->lookPitch = CamDbF(r, 0x148);
    c->near = CamDbF(r, 0x14C);
    c->far = CamDbF(r, 0x150);
    for (int i = 0; i < 8; ++i) {
        // Entries 0 and 5 of both tables are forced to zero whatever the record holds.
        c->chaseSlow[i] = (i == 0 || i == 5) ? 0.0f : CamDbF(r, 0x154 + size_t(i) * 4);
        c->chaseFast[i] = (i == 0 || i == 5) ? 0.0f : CamDbF(r, 0x174 + size_t(i) * 4);
    }
    c->mountPosition = CamDbVec(r, 0x194);
    for (int i = 0; i < 3; ++i)
        c->mountTarget[i] = CamDbF(r, 0x1A4 + size_t(i) * 4);
    c->mountSpare = CamDbF(r, 0x1B0);
    c->mountLateral = CamDbF(r, 0x1B4);
    for (int i = 0; i < 4; ++i) {
        // A spring takes 12 bytes, three 16-bit values and six single bytes, so the last of the
        // four starts at 0x1DC.
        const uint8_t* s = r + 0x1B8 + size_t(i) * 12;
        CameraMountSpring& spring = c->mountSprings[i];
        spring.position = LoadI16(s);
        spring.velocity = LoadI16(s + 2);
        spring.inputGain = LoadI16(s + 4);
        spring.lowerLimit = s[6];
        spring.upperLimit = s[7];
        spring.positionDamping = s[8];
        spring.velocityDamping = s[9];
        spring.inputClamp = s[10];
        spring.stiffness = s[11];
    }
    c->fovSpeedLow = r[0x1E8];
    c->fovSpeedHigh = r[0x1E9];
    c->fovLow = r[0x1EA];
    c->fovHigh = r[0x1EB];
    c->shakeSpeedLow = float(r[0x1EC]);
    c->shakeSpeedHigh = float(r[0x1ED]);
    c->shakeRpmPercent = float(r[0x1EE]);
    c->shakeStartSpeed = float(r[0x1EF]);
    for (int i = 0; i < 8; ++i)
        c->shakeAmplitudes[i] = CamDbF(r, 0x1F0 + size_t(i) * 4);

    // The tail moved as versions grew.
    size_t swing = 0x210;
    // From 100011 on, nine floats sit at 0x210 and push the swing block 36 bytes further, to
    // 0x234. Older records get zero rates and amplitudes, but an engine shake rate of 1.
    if (version >= camdb::kVersion100011) {
        c->kick1Rate = CamDbF(r, 0x210);
        c->kick1Amplitude = CamDbF(r, 0x214);
        c->kick2Rate = CamDbF(r, 0x218);
        c->kick2Amplitude = CamDbF(r, 0x21C);
        c->kick3Rate = CamDbF(r, 0x220);
        c->kick3Amplitude = CamDbF(r, 0x224);
        c->skidThreshold = CamDbF(r, 0x228);
        c->skidAmplitude = CamDbF(r, 0x22C);
        c->engineShakeRate = CamDbF(r, 0x230);
        swing = 0x234;
    } else {
        c->kick1Rate = c->kick1Amplitude = c->kick2Rate = c->kick2Amplitude = 0.0f;
        c->kick3Rate = c->kick3Amplitude = c->skidThreshold = c->skidAmplitude = 0.0f;
        c->engineShakeRate = 1.0f;
    }
    // Twelve bytes and six floats make 36 bytes, which ends the oldest record exactly at 564 and a
    // 100011 record at 600.
    const uint8_t* b = r + swing;
    c->swingLow = b[0];
    c->swingHigh = b[1];
    c->swingMax = b[2];
    c->shakeFullSpeed = b[3];
    std::memcpy(c->swingSpare, b + 4, 3);
    c->lockedLookAngle = b[7];
    c->blurSpeedLow = b[8];
    c->blurSpeedHigh = b[9];
    c->blurLow = b[10];
    c->blurHigh = b[11];
    const size_t blur = swing + 12;
    c->blurAngle = CamDbF(r, blur);
    c->blurShiftX = CamDbF(r, blur + 4);
    c->blurFadeAngle = CamDbF(r, blur + 8);
    c->blurPitchScale = CamDbF(r, blur + 12);
    c->blurShiftY = CamDbF(r, blur + 16);
    c->blurSpare = CamDbF(r, blur + 20);

    if (version >= camdb::kVersion100012) {
        c->gEyeUp = CamDbF(r, 0x258);
        c->gEyeBack = CamDbF(r, 0x25C);
        c->gTargetUp = std::min(CamDbF(r, 0x260), 10.0f);
        c->gTargetAhead = CamDbF(r, 0x264);
        c->gHigh = CamDbF(r, 0x268);
        c->gLow = CamDbF(r, 0x26C);
        c->gFiltered = CamDbF(r, 0x270);
        // A 100012 record ends at 628, which is 0x274, so this float can be read only from later
        // versions.
        c->gSmoothing = version > camdb::kVersion100012 ? CamDbF(r, 0x274) : 0.975f;
    } else {
        c->gEyeUp = c->gEyeBack = c->gTargetUp = c->gTargetAhead = c->gFiltered = 0.0f;
        c->gHigh = 2.0f;
        c->gLow = 0.5f;
        c->gSmoothing = 0.975f;
    }
    // By now the missing fields hold defaults, so the camera counts as the newest version whatever
    // it was read from.
    c->version = camdb::kVersion100013;
}

// Drops the pointers before the cameras they lead to. Pointers to vehicle cameras taken earlier
// dangle afterwards; the built-in cameras belong to the caller and are left alone.
void CameraDatabase::Clear()
{
    viewCycle = nullptr;
    viewCycleStorage.clear();
    viewCount = 0;
    groups.clear();
    vehicleCameraArray.clear();
    vehicleCameras.reset();
    vehicleCameraCount = 0;
}

// Keeps the caller's array by pointer, without a copy, so it must outlive the group.
void CameraDatabase::SetBuiltinsOnly(CameraGame** builtins, uint32_t builtinCount)
{
    Clear();
    groups.push_back({camdb::kBuiltinGroupId, int32_t(builtinCount), builtins});
}

bool CameraDatabase::Parse(const uint8_t* image, size_t size, CameraGame** builtins, uint32_t builtinCount)
{
    Clear();
    auto refuse = [&](const char* why) {
        LOG_ERROR("Camera database refused: %s\n", why);
        SetBuiltinsOnly(builtins, builtinCount);
        return false;
    };
    if (!image || size < 8)
        return refuse("the file is too short");
    // Counts and offsets are widened to 64 bits so that sums and products such as 4 * n cannot
    // wrap and slip past the checks. With n = 3 the group count is at byte 20, the table offset at
    // 24 and the header ends at 28.
    const uint64_t n = LoadU32(image);
    const uint64_t cycleOffset = LoadU32(image + 4);
    // The header words that follow a cycle starting at 8, and the cycle where word 1 says.
    const uint64_t headerEnd = 16 + 4 * n;
    if (headerEnd > size || cycleOffset + 4 * n > size)
        return refuse("the view cycle runs past the end of the file");
    const uint64_t g = LoadU32(image + 8 + 4 * n);
    const uint64_t t = LoadU32(image + 12 + 4 * n);
    // Two areas have to fit: the table where t places it, and the space of the same size that the
    // record start skips after the header.
    if (t + 12 * g > size || headerEnd + 12 * g > size)
        return refuse("the group table runs past the end of the file");

    uint64_t c = 0;
    // Starts at 1 because group 0 takes the built-ins. Negative counts add nothing here, matching
    // the fill loop, which skips them.
    for (uint64_t i = 1; i < g; ++i) {
        const int32_t count = LoadUnaligned<int32_t>(image + t + 12 * i + 4);
        if (count > 0)
            c += uint64_t(count);
    }
    // Records follow the header, 12 bytes per group and 4 per camera: n = 3, g = 2 and c = 5 give
    // 28 + 24 + 20 = 72.
    uint64_t at = headerEnd + 12 * g + 4 * c;
    // Every record is at least 564 bytes: a count the file cannot hold is refused before
    // anything is allocated for it.
    if (at > size || c > (size - at) / camdb::RecordSize(camdb::kVersion100010))
        return refuse("the camera records run past the end of the file");
    uint64_t check = at;
    for (uint64_t i = 0; i < c; ++i) {
        // The version word must lie inside the image before it can tell the record's length.
        // Records of different versions may follow one another, so they have to be walked one by
        // one.
        if (check + camdb::kVersionOffset + 4 > size)
            return refuse("the camera records run past the end of the file");
        const size_t recordSize = camdb::RecordSize(LoadUnaligned<int32_t>(image + check + camdb::kVersionOffset));
        if (check + recordSize > size)
            return refuse("the camera records run past the end of the file");
        check += recordSize;
    }

    viewCount = uint32_t(n);
    viewCycleStorage.resize(size_t(n));
    for (uint64_t i = 0; i < n; ++i)
        viewCycleStorage[size_t(i)] = LoadUnaligned<int32_t>(image + cycleOffset + 4 * i);
    viewCycle = n ? viewCycleStorage.data() : nullptr;
    vehicleCameraCount = uint32_t(c);
    // Sized once, before the groups take pointers into it; growing it later could move the storage
    // and leave them dangling.
    vehicleCameraArray.assign(size_t(c), nullptr);
    if (c)
        vehicleCameras = std::make_unique<CameraVehicle[]>(size_t(c));
    groups.resize(size_t(g));
    size_t next = 0;
    for (uint64_t i = 0; i < g; ++i) {
        CameraGroup& group = groups[size_t(i)];
        group.id = LoadUnaligned<int32_t>(image + t + 12 * i);
        if (i == 0) {
            group.count = int32_t(builtinCount);
            group.cameras = builtins;
            continue;
        }
        group.count = LoadUnaligned<int32_t>(image + t + 12 * i + 4);
        if (group.count <= 0)
            continue;
        // Slots are handed out in group order: after a group of two cameras, the next one starts
        // at slot 2.
        group.cameras = vehicleCameraArray.data() + next;
        for (int32_t k = 0; k < group.count; ++k) {
            CameraVehicle* camera = &vehicleCameras[next];
            const uint8_t* record = image + at;
            ReadCameraRecord(camera, record);
            // Bit 0x8 wins over bit 0x2 when both are set, so 0xB becomes 0x9.
            if ((camera->showFlags & 0xA) == 0xA)
                camera->showFlags &= ~0x2u;
            vehicleCameraArray[next++] = camera;
            // The step comes from the image's version word, since the camera's own version already
            // reads 100013 and would give 632 for older records too.
            at += camdb::RecordSize(LoadUnaligned<int32_t>(record + camdb::kVersionOffset));
        }
    }
    return true;
}
