#include "game/freeride/mng_photo_mode.h"

#include "ai/ai_math.h"
#include "core/logger.h"
#include "core/matrix44.h"
#include "database/gs_database.h"
#include "filesystem/gs_file.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/flash_popup.h"
#include "flash/gs_flash.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_desc.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera.h"
#include "render/camera/camera_showcase.h"
#include "render/camera/gs_camera.h"
#include "render/gs_render.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_steps.h"
#include "system/ka_sys.h"
#include "world/mng_sector_name.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The glow-pause step's output node, which photo mode switches; none while the post effects
// hold their colour effects.
PostFXNode* PhotoGlowNode()
{
    if (!gpPostFX || (gpPostFX->flags & GSPostFX::kFlagColourEffectsHold))
        return nullptr;
    PostFXStep* step = gpPostFX->GetStep(GSPostFX::kStepGlowPause);
    return step ? step->GetOutputNode() : nullptr;
}

constexpr uint32_t kPhotoCaptureWidth = 1280;
constexpr uint32_t kPhotoCaptureHeight = 720;
constexpr float kPhotoQuarter = 21600.0f;
constexpr float kPhotoDay = 86400.0f;
constexpr float kPhotoShownStart = 7.0f * 3600.0f;
constexpr float kPhotoHourStep = 900.0f;
constexpr int32_t kPhotoShowcaseView = 6;
constexpr uint32_t kPhotoAvoidFlags = 1351;
constexpr const char* kPhotoContext = "Photo";
constexpr const wchar_t* kPhotoTitle = L"Photos";
constexpr const char* kPhotoHook = "lurephoto";
constexpr const char* kPhotoTagOpen[2] = {"(", ")"};
constexpr const char* kPhotoTagStored[2] = {"\xC2\xB2", "\xC2\xB5"};

struct PhotoGaugeSpec {
    float minimum, maximum;
    const char* variable;
};
constexpr PhotoGaugeSpec kPhotoGauges[MngPhotoMode::kGaugeCount] = {
    {0.3f, 1.7f, "/:PM_FOV"},     {0.0f, 16.0f, "/:PM_RadialBlur"}, {0.0f, 1.0f, "/:PM_Saturation"},
    {0.0f, 4.0f, "/:null"},       {0.0f, 86400.0f, "/:null"},       {0.75f, 2.0f, "/:PM_Contrast"},
    {-1.0f, 1.0f, "/:null"},      {-1.0f, 1.0f, "/:null"},          {-1.0f, 1.0f, "/:null"},
};
// Gauge indices (0-based) of the named gauges.
constexpr int32_t kPhotoFov = 0, kPhotoBlur = 1, kPhotoSaturation = 2, kPhotoWeather = 3, kPhotoHour = 4,
                  kPhotoContrast = 5, kPhotoBalance = 6;

// The byte length of the UTF-8 character at text (1 for a stray byte).
size_t PhotoCharLength(const char* text)
{
    const auto c = uint8_t(text[0]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    for (size_t i = 1; i < n; ++i)
        if ((uint8_t(text[i]) & 0xC0) != 0x80)
            return 1;
    return n;
}

// A Menus text of string table 0; the empty text without the database.
const char* PhotoMenuText(uint64_t hashcode)
{
    const char* text = gpDatabase ? gpDatabase->GetString(0, hashcode) : nullptr;
    return text ? text : "";
}

std::tm PhotoLocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

CameraShowcase* PhotoCamera()
{
    return gpCamera ? dynamic_cast<CameraShowcase*>(gpCamera->FindCamera(kPhotoShowcaseView, nullptr)) : nullptr;
}

void PhotoPreviewHook(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState*, const char*)
{
    auto* self = static_cast<MngPhotoMode*>(user);
    if (!self || !self->preview || !self->menuMovie)
        return;
    // The frame of the bookmark menu stands in where the photo menu's is missing.
    if (!DrawPictureOverSprite(context, self->menuMovie, "/menus/frame/frame/lurephoto", self->preview))
        DrawPictureOverSprite(context, self->menuMovie, "/menus/frame_bm/frame/lurephoto", self->preview);
}

// The post steps the gauges drive: the radial blur's strength, and saturation, contrast and
// colour balance of the colour grading with and without HDR.
PostFXNodeRadialBlur* PhotoRadialBlur()
{
    auto* step = gpPostFX ? dynamic_cast<PostFXStepRadialBlur*>(gpPostFX->GetStep(GSPostFX::kStepRadialBlur)) : nullptr;
    return step ? step->blur : nullptr;
}

PostFXNodeDesaturate* PhotoDesaturate()
{
    auto* step = gpPostFX ? dynamic_cast<PostFXStepDesaturate*>(gpPostFX->GetStep(GSPostFX::kStepDesaturate)) : nullptr;
    return step ? step->desaturate : nullptr;
}

PostFXNodeHDR* PhotoHdri()
{
    auto* step = gpPostFX ? dynamic_cast<PostFXStepHDRI*>(gpPostFX->GetStep(GSPostFX::kStepHDRI)) : nullptr;
    return step ? step->compose : nullptr;
}

void PhotoWritePostSteps(const FlashGauge* gauges, uint32_t mask)
{
    if (PostFXNodeRadialBlur* blur = PhotoRadialBlur(); blur && (mask & 2u))
        blur->strength = gauges[kPhotoBlur].value;
    const float saturation = std::clamp(gauges[kPhotoSaturation].value, 0.0f, 1.0f);
    const float contrast = gauges[kPhotoContrast].value;
    float balance[3];
    for (int32_t c = 0; c < 3; ++c)
        balance[c] = std::clamp(gauges[kPhotoBalance + c].value, -1.0f, 1.0f);
    // Both gradings take the same values, each through its own setters.
    const auto grade = [&](auto* node) {
        if (!node)
            return;
        if (mask & 4u)
            node->SetSaturation(saturation);
        if (mask & 0x20u)
            node->SetContrast(contrast);
        if (mask & 0x1C0u)
            node->SetBalance(balance[0], balance[1], balance[2]);
    };
    grade(PhotoDesaturate());
    grade(PhotoHdri());
}

// The colour values the scene shows: the grading without HDR, then the HDR one (which wins).
void PhotoReadPostSteps(FlashGauge* gauges)
{
    const auto take = [gauges](float saturation, float contrast, const float* balance) {
        gauges[kPhotoSaturation].value = saturation;
        gauges[kPhotoContrast].value = contrast;
        for (int32_t c = 0; c < 3; ++c)
            gauges[kPhotoBalance + c].value = balance[c];
    };
    if (const PostFXNodeDesaturate* node = PhotoDesaturate())
        take(node->saturation, node->contrast, node->balance);
    if (const PostFXNodeHDR* node = PhotoHdri())
        take(node->saturation, node->contrast, node->balance);
}

// The avatar in the player's car, which the popup shows or hides for the shot.
EntityDriver* PhotoDriver()
{
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    return car ? car->driver : nullptr;
}

// A car without a driver avatar counts as showing it.
bool PhotoDriverShown()
{
    const EntityDriver* driver = PhotoDriver();
    return !driver || driver->showCount > 0;
}

// The waiting screen of a save has closed: the menu goes back into photo mode.
bool PhotoWaitingDone(void* user)
{
    auto* self = static_cast<MngPhotoMode*>(user);
    if (self && self->menuMovie)
        self->menuMovie->GotoLabel("photo_mode_in", "/menus", true);
    return true;
}

} // namespace

const MngPhotoMode::Filter MngPhotoMode::kFilters[3] = {
    {0.85f, 1.426f, false, {0, 0, 0}, 61385810},
    {0.0f, 1.0f, false, {0, 0, 0}, 63335810},
    {0.0f, 0.9f, true, {0.3f, 0.0f, -0.3f}, 62335810},
};

void SplitTimeOfDay(float seconds, int32_t* hours, int32_t* minutes, int32_t* secondsOut)
{
    double t = std::fmod(double(seconds), double(kPhotoDay));
    if (t < 0.0)
        t += kPhotoDay;
    if (!(t >= 0.0 && t < kPhotoDay))
        t = 0.0;
    const auto whole = int32_t(t);
    *hours = whole / 3600;
    *minutes = whole / 60 % 60;
    *secondsOut = whole % 60;
}

void ReplaceTagCharacters(char* out, size_t size, const char* text, const char* const from[2],
                          const char* const to[2])
{
    if (!out || !size)
        return;
    size_t used = 0;
    for (const char* at = text ? text : ""; *at;) {
        const size_t length = PhotoCharLength(at);
        const char* piece = at;
        size_t pieceLength = length;
        for (int i = 0; i < 2; ++i)
            if (from[i] && std::strlen(from[i]) == length && std::strncmp(at, from[i], length) == 0) {
                piece = to[i];
                pieceLength = std::strlen(to[i]);
                break;
            }
        if (strnlen(at, length) < length || used + pieceLength > size - 1)
            break;
        std::memcpy(out + used, piece, pieceLength);
        used += pieceLength;
        at += length;
    }
    out[used] = '\0';
}

bool ParsePhotoTag(const char* text, char* name, size_t nameSize, CarDesc* car, int32_t* format)
{
    if (name && nameSize)
        name[0] = '\0';
    if (format)
        *format = -1;
    if (!car)
        return false;
    const char* at = text ? text : "";
    while (*at) {
        const size_t length = std::strcspn(at, "()");
        if (length > 0) {
            if (format)
                *format = -1;
            const char* colon = static_cast<const char*>(std::memchr(at, ':', length));
            if (colon) {
                const size_t keyLength = size_t(colon - at);
                const char* value = colon + 1;
                const size_t valueLength = length - keyLength - 1;
                char number[32] = {};
                std::memcpy(number, value, std::min(valueLength, sizeof number - 1));
                if (keyLength == 1 && at[0] == 'N') {
                    if (name && nameSize) {
                        const size_t n = std::min(valueLength, nameSize - 1);
                        std::memcpy(name, value, n);
                        name[n] = '\0';
                    }
                } else if (keyLength == 2 && std::strncmp(at, "ID", 2) == 0) {
                    car->SetCarId(uint32_t(std::strtoul(number, nullptr, 10)));
                } else if (keyLength == 3 && std::strncmp(at, "FMT", 3) == 0) {
                    if (format)
                        *format = int32_t(std::strtol(number, nullptr, 10));
                }
            }
        }
        at += length;
        if (*at)
            ++at;
    }
    return true;
}

void BuildPhotoTag(char* out, size_t size, const char* photoName, int32_t carId, int32_t format)
{
    char stored[128];
    ReplaceTagCharacters(stored, sizeof stored, photoName, kPhotoTagOpen, kPhotoTagStored);
    char tag[256];
    std::snprintf(tag, sizeof tag, "(N:%s)(ID:%d)(FMT:%d)", stored, carId, format);
    // The whole tag is cut to 127 bytes at a character boundary.
    const char* const none[2] = {nullptr, nullptr};
    ReplaceTagCharacters(out, std::min<size_t>(size, 128), tag, none, none);
}

void MakePhotoFileName(char* out, size_t size, const std::tm& local)
{
    // Each field bounded to its digits, so that the name always has its 18 characters.
    const auto field = [](int value, int high) { return unsigned(std::clamp(value, 0, high)); };
    std::snprintf(out, size, "%04u%02u%02u%02u%02u%02u.jpg", field(local.tm_year + 1900, 9999),
                  field(local.tm_mon + 1, 12), field(local.tm_mday, 31), field(local.tm_hour, 23),
                  field(local.tm_min, 59), field(local.tm_sec, 60));
}

int32_t PhotoWeatherOf(float timeOfDay)
{
    const float t = std::clamp(timeOfDay, 0.0f, kPhotoDay - 1.0f);
    return std::clamp(int32_t(t / kPhotoQuarter), 0, 3);
}

float PhotoShownHour(float timeOfDay)
{
    const int32_t quarter = PhotoWeatherOf(timeOfDay);
    return kPhotoShownStart + 2.0f * (std::clamp(timeOfDay, 0.0f, kPhotoDay) - float(quarter) * kPhotoQuarter);
}

float PhotoStepWeather(float timeOfDay, int32_t delta)
{
    const int32_t quarter = PhotoWeatherOf(timeOfDay);
    const float inside = std::clamp(timeOfDay, 0.0f, kPhotoDay) - float(quarter) * kPhotoQuarter;
    return float(((quarter + delta) % 4 + 4) % 4) * kPhotoQuarter + inside;
}

float PhotoStepHour(float timeOfDay, int32_t delta)
{
    const int32_t quarter = PhotoWeatherOf(timeOfDay);
    float inside = std::clamp(timeOfDay, 0.0f, kPhotoDay) - float(quarter) * kPhotoQuarter;
    inside = std::fmod(inside + float(delta) * kPhotoHourStep, kPhotoQuarter);
    if (inside < 0.0f)
        inside += kPhotoQuarter;
    return float(quarter) * kPhotoQuarter + inside;
}

int32_t PhotoSliderFrame(float value, float minimum, float maximum)
{
    float t = maximum > minimum ? (value - minimum) / (maximum - minimum) : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    return int32_t(std::floor(15.0f * t));
}

bool SetupCarPhotoCamera(Matrix44* carFrame, bool optionBit2, bool optionBit1, float maximumDistance,
                         bool useCurrentCamera, uint32_t transitionMode, float transitionTime, bool fitToBox,
                         CarState* car)
{
    CameraShowcase* camera = PhotoCamera();
    if (!car || !gpCamera || !camera)
        return false;
    Matrix44 frame;
    const AiFrame carMatrix = car->GetMatrix();
    std::copy(carMatrix.row, carMatrix.row + 4, frame.row);
    if (car->physicsVehicle)
        frame = car->physicsVehicle->GetWorldMatrix();
    if (carFrame)
        *carFrame = frame;
    float radius = 1.0f;
    const Vec4 position = car->GetPosition();
    if (fitToBox) {
        const AiFrame box = car->GetBox();
        const Vec4 half = (box.row[0] + box.row[1] + box.row[2]) * 0.5f;
        const Vec4 offset = box.row[3] - position;
        radius = std::sqrt(Dot3(half, half)) + std::sqrt(Dot3(offset, offset)) + 0.18f;
    }
    Camera* current = gpCamera->GetActiveCamera();
    if (current)
        camera->FitFieldOfView(current->aspect, current->fov);
    camera->SetTarget(position);
    camera->avoidFlags = kPhotoAvoidFlags;
    camera->showcasedCar = car;
    camera->showcasedVehicle = car->physicsVehicle;
    camera->maxDistance = maximumDistance;
    const float orbit = std::min(radius, maximumDistance);
    camera->distance = orbit;
    bool moved = false;
    CameraGame* view = useCurrentCamera ? nullptr : gpCamera->CurrentCycleCamera();
    if (view) {
        view->Update(0.0f, true, false);
        moved = camera->MoveTo(view->position, true);
        camera->minDistance = orbit > 4.0f ? orbit : std::min(maximumDistance, 4.0f);
    } else if (const auto* game = dynamic_cast<const CameraGame*>(current)) {
        moved = camera->MoveTo(game->position, true);
    }
    if (!moved) {
        Vec4 forward = frame.row[2];
        const float length = std::sqrt(Dot3(forward, forward));
        if (length > 0.0f)
            forward = forward * (1.0f / length);
        camera->MoveTo(Vec4{position.x - 0.1f * forward.x, position.y + 1.0f, position.z - 0.1f * forward.z, 1.0f},
                       true);
    }
    camera->inputFlags = uint8_t((camera->inputFlags & ~(CameraShowcase::kInputPan | CameraShowcase::kInputRoll)) |
                                 (optionBit1 ? CameraShowcase::kInputPan : 0) |
                                 (optionBit2 ? CameraShowcase::kInputRoll : 0));
    camera->near = 0.1f;
    camera->far = gpRender ? gpRender->farPlane : camera->far;
    gpCamera->SetView(kPhotoShowcaseView, transitionMode, transitionTime);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The manager

MngPhotoMode::MngPhotoMode() : localTime(&PhotoLocalNow)
{
    if (!gpMngPhotoMode)
        gpMngPhotoMode = this;
    for (int32_t i = 0; i < kGaugeCount; ++i) {
        gauges[i].SetRange(kPhotoGauges[i].minimum, kPhotoGauges[i].maximum);
        entryValues[i] = popupValues[i] = kPhotoGauges[i].minimum;
    }
}

MngPhotoMode::~MngPhotoMode()
{
    if (gpMngPhotoMode == this)
        gpMngPhotoMode = nullptr;
}

bool MngPhotoMode::Init(EngineInstance*)
{
    // At the window's resolution (a fixed 1280 x 720 before a window exists); captures of
    // another back-buffer size are scaled to it.
    const bool window = gSysWindowWidth > 0 && gSysWindowHeight > 0;
    holder.CreateCapture(window ? uint32_t(gSysWindowWidth) : kPhotoCaptureWidth,
                         window ? uint32_t(gSysWindowHeight) : kPhotoCaptureHeight, MngScreenshots::kFormatCapture);
    return true;
}

void MngPhotoMode::Release()
{
    gFlashRenderHooks.UnregisterName(kPhotoHook);
    preview = nullptr;
    holder.FreeCapture();
}

void MngPhotoMode::BindPhotoPopup(FlashPlayer* movie)
{
    menuMovie = movie;
    for (int32_t i = 0; i < kGaugeCount; ++i) {
        gauges[i].Bind(movie, kPhotoGauges[i].variable, 1, gauges[i].value);
        gauges[i].SetRange(kPhotoGauges[i].minimum, kPhotoGauges[i].maximum);
    }
}

float MngPhotoMode::GetTimeOfDay() const
{
    return gpWeather ? gpWeather->GetTimeOfDay().Seconds() : fallbackTimeOfDay;
}

void MngPhotoMode::SetTimeOfDay(float seconds)
{
    fallbackTimeOfDay = std::fmod(std::fmod(seconds, kPhotoDay) + kPhotoDay, kPhotoDay);
    if (gpWeather)
        gpWeather->SetTimeOfDay(true, TimeOfDay::Normalized(seconds));
    gauges[kPhotoHour].value = fallbackTimeOfDay;
    gauges[kPhotoWeather].value = float(PhotoWeatherOf(fallbackTimeOfDay));
}

void MngPhotoMode::Apply()
{
    // Gauge 1 fits the photo camera's field of view to its aspect.
    if (applyMask & 1u)
        if (CameraShowcase* camera = PhotoCamera())
            camera->FitFieldOfView(camera->aspect > 0.0f ? camera->aspect : 16.0f / 9.0f, gauges[kPhotoFov].value);
    PhotoWritePostSteps(gauges, applyMask);
    if (!menuMovie)
        return;
    char path[64];
    for (int32_t i = 0; i < kGaugeCount; ++i) {
        std::snprintf(path, sizeof path, "menus/frame/frame/popup/gauge_%d/slider", i + 1);
        menuMovie->GotoFrame(PhotoSliderFrame(gauges[i].value, kPhotoGauges[i].minimum, kPhotoGauges[i].maximum),
                             path, false);
    }
    menuMovie->SetVariableInt("/:IsSaturationLocked", filter != 0 ? 1 : 0);
    menuMovie->GotoLabel("lock_delock", "/menus/frame/frame/popup", false);
}

void MngPhotoMode::TakePopupValues()
{
    for (int32_t i = 0; i < kGaugeCount; ++i)
        popupValues[i] = gauges[i].value;
    popupValues[kPhotoHour] = GetTimeOfDay();
    popupFilter = filter;
    avatarShownAtOpening = PhotoDriverShown();
}

void MngPhotoMode::ShowHour()
{
    if (!menuMovie)
        return;
    int32_t h = 0, m = 0, s = 0;
    SplitTimeOfDay(PhotoShownHour(GetTimeOfDay()), &h, &m, &s);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, m, s);
    menuMovie->SetVariableString("/:NameTemp", text);
    menuMovie->SetVariableString("/:PM_Hour", text);
}

void MngPhotoMode::ShowWeather()
{
    if (!menuMovie)
        return;
    const char letter[2] = {char('A' + PhotoWeatherOf(GetTimeOfDay())), 0};
    menuMovie->SetVariableString("/:NameTemp", letter);
    menuMovie->SetVariableString("/:PM_Weather", letter);
}

void MngPhotoMode::SetActiveGauge(int32_t index)
{
    if (activeGauge >= 0)
        gauges[activeGauge].SetEnabled(false);
    activeGauge = index;
    if (activeGauge >= 0)
        gauges[activeGauge].SetEnabled(true);
}

bool MngPhotoMode::OnFlashMessage(const uint32_t* words)
{
    if (!words)
        return false;
    return OnPopupMessage(words[0]) || OnPhotoMessage(words[0]);
}

bool MngPhotoMode::OnPopupMessage(uint32_t code)
{
    CameraShowcase* camera = PhotoCamera();
    if (code == FlashCode("opin")) {
        if (menuMovie) {
            menuMovie->SetVariableString("/:PM_Filters", PhotoMenuText(kFilters[filter].nameText));
            menuMovie->SetVariableString("/:PM_Avatar",
                                         PhotoMenuText(PhotoDriverShown() ? kAvatarShownText : kAvatarHiddenText));
        }
        ShowWeather();
        ShowHour();
        if (camera) {
            savedPanBit = (camera->inputFlags & CameraShowcase::kInputPan) != 0;
            camera->inputFlags = uint8_t(camera->inputFlags & ~CameraShowcase::kInputPan);
        }
        TakePopupValues();
        popupOpen = true;
    } else if (code == FlashCode("opou")) {
        if (camera && savedPanBit)
            camera->inputFlags = uint8_t(camera->inputFlags | CameraShowcase::kInputPan);
        popupOpen = false;
    } else if (code == FlashCode("caop")) {
        for (int32_t i = 0; i < kGaugeCount; ++i)
            gauges[i].value = popupValues[i];
        filter = popupFilter;
        int32_t h = 0, m = 0, s = 0;
        SplitTimeOfDay(popupValues[kPhotoHour], &h, &m, &s);
        SetTimeOfDay(float(h * 3600 + m * 60 + s));
        if (EntityDriver* driver = PhotoDriver()) {
            if (avatarShownAtOpening)
                ++driver->showCount;
            else if (driver->showCount > 0)
                --driver->showCount;
        }
        Apply();
    } else if (code == FlashCode("vaop")) {
        TakePopupValues();
    } else if (code == FlashCode("sfov")) {
        SetActiveGauge(kPhotoFov);
    } else if (code == FlashCode("srbl")) {
        SetActiveGauge(kPhotoBlur);
    } else if (code == FlashCode("ssat")) {
        SetActiveGauge(kPhotoSaturation);
    } else if (code == FlashCode("scon")) {
        SetActiveGauge(kPhotoContrast);
    } else if (code == FlashCode("noga")) {
        // Handled, but others see it too.
        SetActiveGauge(-1);
        return false;
    } else if (code == FlashCode("nefi") || code == FlashCode("prfi")) {
        filter = (filter + (code == FlashCode("nefi") ? 1 : 2)) % 3;
        const Filter& f = kFilters[filter];
        gauges[kPhotoSaturation].value = f.saturation;
        gauges[kPhotoContrast].value = f.contrast;
        for (int32_t c = 0; c < 3; ++c)
            gauges[kPhotoBalance + c].value = f.ownBalance ? f.balance[c] : entryValues[kPhotoBalance + c];
        Apply();
    } else if (code == FlashCode("newe") || code == FlashCode("prwe")) {
        SetTimeOfDay(PhotoStepWeather(GetTimeOfDay(), code == FlashCode("newe") ? 1 : -1));
        ShowWeather();
    } else if (code == FlashCode("neho") || code == FlashCode("prho")) {
        SetTimeOfDay(PhotoStepHour(GetTimeOfDay(), code == FlashCode("neho") ? 1 : -1));
        ShowHour();
    } else if (code == FlashCode("nexa") || code == FlashCode("prav")) {
        int32_t shown = 1;
        if (EntityDriver* driver = PhotoDriver()) {
            driver->showCount += driver->showCount < 1 ? 1 : -1;
            shown = driver->showCount;
        }
        if (menuMovie) {
            const char* text = PhotoMenuText(shown >= 1 ? kAvatarShownText : kAvatarHiddenText);
            menuMovie->SetVariableString("/:NameTemp", text);
            menuMovie->SetVariableString("/:PM_Avatar", text);
        }
    } else {
        return false;
    }
    return true;
}

void MngPhotoMode::EnterPhotoMode()
{
    if (!inPhotoMode) {
        if (gpCamera)
            gpCamera->stateFlags |= GSCamera::kStateOverheadView;
        inPhotoMode = true;
        if (Camera* current = gpCamera ? gpCamera->GetActiveCamera() : nullptr)
            gauges[kPhotoFov].value = current->fov;
        gauges[kPhotoBlur].value = 0.0f;
        PhotoReadPostSteps(gauges);
        for (int32_t i = 0; i < kGaugeCount; ++i)
            entryValues[i] = gauges[i].value;
        entryValues[kPhotoHour] = GetTimeOfDay();
        SetTimeOfDay(GetTimeOfDay());
        Apply();
        UNIMPLEMENTED_ONCE();
    }
    SetSpotMeshesVisible(false);
    if (gpMngSectorName)
        gpMngSectorName->SetEnabled(false);
    if (gpScenaric)
        SetupCarPhotoCamera(nullptr, true, true, 50.0f, false, 0, 1.0f, false, gpScenaric->localPlayer.carState);
    // The glow pause stays off while the photo is framed, unless the colour effects are held.
    if (PostFXNode* glow = PhotoGlowNode()) {
        glowWasEnabled = glow->IsEnabled();
        glow->SetEnabled(false);
    }
}

void MngPhotoMode::LeavePhotoMode()
{
    if (PostFXNode* glow = PhotoGlowNode())
        glow->SetEnabled(glowWasEnabled && !(gpRender && (gpRender->flags & GSRender::kFlagHdrRequested)));
    if (gpCamera)
        gpCamera->stateFlags &= uint8_t(~GSCamera::kStateOverheadView);
    inPhotoMode = false;
    UNIMPLEMENTED_ONCE();
    SetSpotMeshesVisible(true);
    if (gpMngSectorName)
        gpMngSectorName->SetEnabled(true);
    if (gpCamera)
        gpCamera->ResetView();
    for (int32_t i = 0; i < kGaugeCount; ++i)
        gauges[i].value = entryValues[i];
    if (EntityDriver* driver = PhotoDriver(); driver && driver->showCount < 1)
        ++driver->showCount;
    SetTimeOfDay(entryValues[kPhotoHour]);
    Apply();
}

void MngPhotoMode::SaveShot()
{
    char fileName[32];
    MakePhotoFileName(fileName, sizeof fileName, localTime ? localTime() : PhotoLocalNow());
    if (gpFlashPopup)
        gpFlashPopup->ShowWaiting(kWaitingText, 4.0f, 0, &PhotoWaitingDone, this, true);
    gFlashRenderHooks.UnregisterName(kPhotoHook);
    preview = nullptr;
    savePending = true;
    int32_t carId = 0;
    if (gpScenaric && gpScenaric->localPlayer.carState)
        carId = gpScenaric->localPlayer.carState->carId;
    char tag[128];
    BuildPhotoTag(tag, sizeof tag, photoName, carId, wideDisplay ? 1 : 0);
    holder.SaveJpeg(fileName, kPhotoContext, kPhotoTitle, tag, -1, -1);
}

bool MngPhotoMode::OnPhotoMessage(uint32_t code)
{
    CameraShowcase* camera = PhotoCamera();
    if (code == FlashCode("phin")) {
        EnterPhotoMode();
    } else if (code == FlashCode("phsh")) {
        if (camera)
            camera->inputFlags = uint8_t(camera->inputFlags | CameraShowcase::kInputEnabled);
        if (gpCamera)
            gpCamera->ResetView();
        gFlashRenderHooks.Register(kPhotoHook, &PhotoPreviewHook, this);
    } else if (code == FlashCode("phcl")) {
        const char* district = nullptr;
        CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
        if (car && gpMngSectorName) {
            const Vec4 at = car->GetPosition();
            district = gpMngSectorName->GetSectorName(at.x, at.y, at.z);
            std::snprintf(photoName, sizeof photoName, "%s", district && *district ? district : " ");
            std::replace(photoName, photoName + std::strlen(photoName), '\'', ' ');
        } else {
            std::strcpy(photoName, "PHOTO");
        }
        if (menuMovie)
            menuMovie->BindVariableBuffer("/:TxtInput", photoName, sizeof photoName);
        if (camera)
            camera->inputFlags = uint8_t(camera->inputFlags & ~CameraShowcase::kInputEnabled);
        preview = holder.CaptureScreen();
        if (gpFlash)
            gpFlash->displaySwitch = 0;
    } else if (code == FlashCode("himo")) {
        if (gpFlash)
            gpFlash->displaySwitch = 1;
    } else if (code == FlashCode("phsa")) {
        SaveShot();
    } else if (code == FlashCode("phca")) {
        if (gpCamera)
            gpCamera->SetView(kPhotoShowcaseView, 0, 1.0f);
        gFlashRenderHooks.UnregisterName(kPhotoHook);
        preview = nullptr;
    } else if (code == FlashCode("phou")) {
        LeavePhotoMode();
    } else {
        return false;
    }
    return true;
}

void MngPhotoMode::Update(float delta, float)
{
    if (inPhotoMode && activeGauge >= 0) {
        FlashGauge& gauge = gauges[activeGauge];
        const float before = gauge.value;
        gauge.Update(delta);
        if (gauge.value != before && (applyMask & (1u << activeGauge)) && activeGauge != kPhotoWeather &&
            activeGauge != kPhotoHour)
            Apply();
    }
    // While the photo camera is the current one, field of view and radial blur follow every frame.
    if (inPhotoMode && gpCamera && gpCamera->GetActiveCamera() && gpCamera->GetActiveCamera() == PhotoCamera()) {
        const uint32_t mask = applyMask;
        applyMask &= 3u;
        Apply();
        applyMask = mask;
    }
    if (savePending && holder.GetSaveResult() != MngScreenshots::kSavePending &&
        (!gpFile || gpFile->CountQueuedWrites() == 0)) {
        savePending = false;
        if (gpFlashPopup)
            gpFlashPopup->EndWaiting();
    }
}
