/*
 * Registers a software joystick with SDL, opens it at once, lets a caller set its controls and
 * collects the rumble requests it receives. Control values go in through the open handle and
 * become visible after Flush; rumble comes back through a callback that appends to rumbles. Ok is
 * true only when attaching and opening both worked, so check it before driving the pad. Detach
 * closes the pad, and the destructor calls it too.
 */
#pragma once
// A virtual joystick of SDL for the input tests: attached with a type, vendor and product
// ids, a name and a rumble callback, driven through its own open handle.

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class VirtualPad {
public:
    struct Options {
        SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        uint16_t vendor = 0x045e;
        uint16_t product = 0x028e;
        int axes = 6;
        int buttons = 15;
        int hats = 0;
        bool rumble = true;
        std::string name = "Virtual Pad";
    };

    struct Rumble {
        uint16_t low;
        uint16_t high;
    };

    explicit VirtualPad(const Options& options) : name(options.name)
    {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = Uint16(options.type);
        desc.naxes = Uint16(options.axes);
        desc.nbuttons = Uint16(options.buttons);
        desc.nhats = Uint16(options.hats);
        desc.vendor_id = options.vendor;
        desc.product_id = options.product;
        desc.name = name.c_str();
        // SDL hands this pointer back to OnRumble, so the object must keep its address while
        // attached; the deleted copy operations also rule out moves.
        desc.userdata = this;
        // Without this the callback stays null from SDL_zero, and the device has no rumble.
        if (options.rumble)
            desc.Rumble = &VirtualPad::OnRumble;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index >= 0) {
            // Device indices shift as joysticks come and go, but the instance id stays fixed, so
            // Detach searches by it.
            instanceId = SDL_JoystickGetDeviceInstanceID(index);
            handle = SDL_JoystickOpen(index);
        }
    }
    ~VirtualPad() { Detach(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    void Detach()
    {
        // Makes a second call harmless, such as the destructor's after an explicit Detach.
        if (!handle)
            return;
        const int count = SDL_NumJoysticks();
        SDL_JoystickClose(handle);
        handle = nullptr;
        for (int i = 0; i < count; ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == instanceId)
                SDL_JoystickDetachVirtual(i);
    }

    bool Ok() const { return handle != nullptr; }
    // Values take effect at the next SDL_JoystickUpdate.
    void Axis(int axis, int16_t value) { SDL_JoystickSetVirtualAxis(handle, axis, value); }
    void Button(int button, bool down) { SDL_JoystickSetVirtualButton(handle, button, down ? 1 : 0); }
    void Hat(int hat, uint8_t value) { SDL_JoystickSetVirtualHat(handle, hat, value); }
    static void Flush() { SDL_JoystickUpdate(); }

    SDL_JoystickID instanceId = -1;
    std::vector<Rumble> rumbles; // every rumble request that reached the device

private:
    static int SDLCALL OnRumble(void* user, Uint16 low, Uint16 high)
    {
        static_cast<VirtualPad*>(user)->rumbles.push_back({low, high});
        return 0;
    }

    std::string name;
    SDL_Joystick* handle = nullptr;
};

} // namespace testsupport
