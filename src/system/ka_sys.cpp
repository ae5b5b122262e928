/*
 * Brings up SDL with its window, then turns polled events into the gSys globals, the running bit
 * in switches, and calls to the sinks and the text callback. PumpEvents feeds HandleEvent, which
 * sends size changes through ReadWindowSize; SetVideoMode goes the other way, pushing a requested
 * size to the window and publishing what SDL granted. Init has to come before the window and
 * display calls, since SDL is not up until then. Display queries look at display 0.
 */
#include "system/ka_sys.h"

#include "core/logger.h"
#include "platform/clock.h"

#include <SDL.h>
#include <algorithm>
#include <cmath>

int32_t gSysWindowWidth = 0;
int32_t gSysWindowHeight = 0;
int32_t gSysRefreshRate = 0;
bool gSysResizePending = false;
bool gSysDisplayChanged = false;
bool gSysNoFocusPause = false;
bool gSysQuitRequested = false;

kaSys gKaSys;

// Rounding comes before the duplicate check, so 1920x1080 at 59.94 and at 60.0 Hz both become 60
// and leave one entry.
std::vector<DisplayModeEntry> FilterDisplayModes(const std::vector<RawDisplayMode>& modes)
{
    std::vector<DisplayModeEntry> list;
    for (const RawDisplayMode& mode : modes) {
        if (mode.width < 640 || mode.height < 480)
            continue;
        DisplayModeEntry entry{mode.width, mode.height, int32_t(std::lround(mode.refreshRate))};
        if (std::find(list.begin(), list.end(), entry) == list.end())
            list.push_back(entry);
    }
    std::sort(list.begin(), list.end(), [](const DisplayModeEntry& a, const DisplayModeEntry& b) {
        if (a.width != b.width)
            return a.width < b.width;
        if (a.height != b.height)
            return a.height < b.height;
        return a.refreshRate < b.refreshRate;
    });
    return list;
}

kaSys::kaSys() : kaBase(kModuleSys) {}

kaSys::~kaSys() = default;

int32_t kaSys::Init()
{
    // SDL3's gamepad subsystem is SDL2's game controller subsystem.
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER) != 0) {
        LOG_ERROR("Failed to initialize SDL: '%s'!\n", SDL_GetError());
        error = kErrorInit;
        return kErrorInit;
    }
    if (switches & kSwitchCreateWindow) {
        window = SDL_CreateWindow("Ruvane", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
        if (!window) {
            LOG_ERROR("Failed to create SDL window: '%s'!\n", SDL_GetError());
            error = kErrorInit;
            // Undoes the SDL_Init above, so a failed Init leaves no subsystem running; the error
            // text has to be read before this.
            SDL_Quit();
            return kErrorInit;
        }
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    // Set even when no window is created, so readers of the size start from 1280x720 rather than
    // zero.
    gSysWindowWidth = 1280;
    gSysWindowHeight = 720;
    counterBase = platform::PerformanceCounter();
    SetInitialised(true);
    return 0;
}

void kaSys::Shutdown()
{
    if (window) {
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    SDL_Quit();
    SetInitialised(false);
}

void kaSys::ReadWindowSize()
{
    if (!window)
        return;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    // A zero size is dropped, which keeps the last usable one in the globals.
    if (w > 0 && h > 0) {
        gSysWindowWidth = w;
        gSysWindowHeight = h;
        gSysResizePending = true;
    }
}

void kaSys::HandleEvent(const SDL_Event& event)
{
    // ImGui sees the event first but does not consume it: the switch below still handles it. Both
    // sinks are tested because calling an empty std::function throws.
    if (sinks.imguiVisible && sinks.imguiVisible() && sinks.imguiEvent)
        sinks.imguiEvent(event);

    auto mute = [this](bool muted) {
        // Without the audio service there is nothing to mute.
        if (sinks.audioMute)
            sinks.audioMute(muted);
    };

    switch (event.type) {
    case SDL_QUIT:
        gSysQuitRequested = true;
        break;
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
            ReadWindowSize();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            switches |= kSwitchRunning;
            mute(false);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // From the starting value 3, losing focus leaves 1 and IsRunning turns false; with
            // gSysNoFocusPause set the bit stays on. Sound is muted either way until focus
            // returns.
            switches = gSysNoFocusPause ? uint8_t(switches | kSwitchRunning) : uint8_t(switches & ~kSwitchRunning);
            mute(true);
            break;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            // SDL2 reports no HDR state change; only the display change is seen.
            gSysDisplayChanged = true;
            break;
        default:
            break;
        }
        break;
    case SDL_KEYDOWN:
        // SDL sends no SDL_TEXTINPUT for these keys, so they are passed on here as the control
        // codes 8, 9 and 13.
        if (textCallback) {
            const SDL_Keycode key = event.key.keysym.sym;
            if (key == SDLK_BACKSPACE)
                textCallback(8);
            else if (key == SDLK_TAB)
                textCallback(9);
            else if (key == SDLK_RETURN || key == SDLK_KP_ENTER)
                textCallback(13);
        }
        break;
    case SDL_TEXTINPUT:
        // Text arrives as UTF-8 and is passed on byte by byte with its sign, so an e with acute
        // accent (C3 A9) makes two calls, -61 and -87.
        if (textCallback)
            for (const char* p = event.text.text; *p; ++p)
                textCallback(int32_t(static_cast<signed char>(*p)));
        break;
    case SDL_MOUSEWHEEL:
        // Without the input service the wheel has no one to go to.
        if (sinks.mouseWheel)
            sinks.mouseWheel(event.wheel.preciseY);
        break;
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED: {
        // SDL2 gives the device index on arrival and the instance id on removal.
        const bool added = event.type == SDL_JOYDEVICEADDED;
        // Both branches yield an instance id, so the sink can match a removal to its arrival.
        const int32_t id = added ? int32_t(SDL_JoystickGetDeviceInstanceID(event.jdevice.which)) : event.jdevice.which;
        if (sinks.joystick)
            sinks.joystick(id, added);
        break;
    }
    default:
        break;
    }
}

void kaSys::PumpEvents()
{
    SDL_Event event;
    while (SDL_PollEvent(&event))
        HandleEvent(event);
}

void kaSys::SetVideoMode(int32_t width, int32_t height, int32_t modeKind, bool asWindowed)
{
    gSysWindowWidth = width;
    gSysWindowHeight = height;
    fullscreenMode = modeKind;
    windowed = asWindowed;
    if (!window)
        return;

    if (asWindowed) {
        // Fullscreen and maximised states are left first, because the size set next applies to a
        // normal window.
        SDL_SetWindowFullscreen(window, 0);
        if (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED)
            SDL_RestoreWindow(window);
        SDL_SetWindowSize(window, width, height);
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    } else {
        Uint32 fullscreenFlag = SDL_WINDOW_FULLSCREEN_DESKTOP;
        if (modeKind == 1) {
            SDL_DisplayMode wanted{};
            wanted.w = width;
            wanted.h = height;
            wanted.refresh_rate = gSysRefreshRate;
            SDL_DisplayMode closest{};
            // The display mode has to be installed before fullscreen is switched on below; if
            // either call fails, the desktop flag stays in force.
            if (SDL_GetClosestDisplayMode(0, &wanted, &closest) && SDL_SetWindowDisplayMode(window, &closest) == 0) {
                fullscreenFlag = SDL_WINDOW_FULLSCREEN;
            } else {
                LOG_WARN("No fullscreen mode matches %ux%u; using borderless fullscreen instead\n", unsigned(width),
                         unsigned(height));
            }
        } else if (modeKind != 0 && modeKind != 2) {
            UNIMPLEMENTED();
            // The window keeps the display mode it has and goes fullscreen in it.
            fullscreenFlag = SDL_WINDOW_FULLSCREEN;
        }
        SDL_SetWindowFullscreen(window, fullscreenFlag);
    }

    // SDL2 has no call that waits for the window manager; pumping lets the change arrive.
    SDL_PumpEvents();
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    // The window may not get the size asked for: 1280x720 in borderless fullscreen on a 1920x1080
    // desktop ends up as 1920x1080. The globals then take the real size and a resize is flagged.
    if (w > 0 && h > 0 && (w != width || h != height)) {
        gSysWindowWidth = w;
        gSysWindowHeight = h;
        gSysResizePending = true;
    }
}

bool kaSys::IsVideoModeCurrent(int32_t modeKind, bool asWindowed) const
{
    // fullscreenMode is -1 until the first SetVideoMode, so nothing counts as current before that.
    // For a windowed request the mode kind is ignored; in fullscreen it has to match too.
    return fullscreenMode >= 0 && windowed == asWindowed && (windowed || fullscreenMode == modeKind);
}

void kaSys::GetDisplayModes(std::vector<DisplayModeEntry>& list) const
{
    std::vector<RawDisplayMode> raw;
    // A failed query gives a negative count, so the loop does not run and the caller's list comes
    // back empty.
    const int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode{};
        if (SDL_GetDisplayMode(0, i, &mode) == 0)
            raw.push_back({mode.w, mode.h, float(mode.refresh_rate)});
    }
    list = FilterDisplayModes(raw);
}

float kaSys::GetContentScale() const
{
    // SDL2 has no content scale: it is derived from the display's DPI (96 is scale 1).
    float ddpi = 0.0f;
    if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) != 0 || ddpi <= 0.0f)
        return 1.0f;
    return ddpi / 96.0f;
}

int32_t kaSys::GetCurrentRefreshRate() const
{
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0)
        return 0;
    return mode.refresh_rate;
}

void kaSys::GetMousePosition(double& x, double& y) const
{
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    if (window)
        SDL_GetWindowPosition(window, &wx, &wy);
    // Desktop position minus window position: a cursor at 500 with the window at 320 gives 180.
    // Outside the window the result can be negative or exceed its size.
    x = double(gx - wx);
    y = double(gy - wy);
}

void kaSys::SetRelativeMouseMode(bool enabled)
{
    // SDL2's relative mode is global rather than per window.
    if (window)
        SDL_SetRelativeMouseMode(enabled ? SDL_TRUE : SDL_FALSE);
}

void kaSys::ShowCursor(bool visible)
{
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}
