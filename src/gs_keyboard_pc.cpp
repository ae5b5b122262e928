/*
 * Buffers typed characters between SDL's text input and the interface. The system layer calls
 * OnText, which stamps the character with the system time and pushes it into a ring; GetNextChar
 * takes the oldest one, and Update drops those that waited too long. Init must run first, since
 * without a ring pushes are ignored.
 */
#include "gs_keyboard_pc.h"

#include "core/logger.h"
#include "gs_timer.h"
#include "system/ka_sys.h"

#include <SDL.h>
#include <algorithm>

GSKeyboardPC* gpKeyboardPC = nullptr;
GSKeyboardPC gKeyboardPC;

GSKeyboardPC::GSKeyboardPC()
{
    ASSERT(gpKeyboardPC == nullptr);
    gpKeyboardPC = this;
}

GSKeyboardPC::~GSKeyboardPC()
{
    delete[] ring;
    ring = nullptr;
    if (gpKeyboardPC == this)
        gpKeyboardPC = nullptr;
}

bool GSKeyboardPC::Init(EngineInstance* engineInstance)
{
    delete[] ring;
    capacity = kCapacity;
    count = 0;
    // The read position names the slot consumed last, so the first read advances from 127 and
    // wraps to slot 0, where the first write goes.
    readPosition = capacity - 1;
    writePosition = 0;
    ring = new Entry[size_t(capacity)]{};
    gKaSys.SetTextCallback(&GSKeyboardPC::OnText);
    // SDL2's text input is global rather than per window.
    SDL_StartTextInput();
    return true;
}

void GSKeyboardPC::Release()
{
    // The callback is taken away before the ring is freed, so no new text is routed here during
    // the teardown.
    gKaSys.SetTextCallback(nullptr);
    SDL_StopTextInput();
    delete[] ring;
    ring = nullptr;
    capacity = 0;
    count = 0;
}

void GSKeyboardPC::OnStart()
{
    count = 0;
    readPosition = capacity - 1;
    writePosition = 0;
}

void GSKeyboardPC::OnText(int32_t character)
{
    // The callback is static and carries no object, so the service is found through its global
    // pointer.
    if (gpKeyboardPC)
        gpKeyboardPC->PushChar(character, gpTimer ? gpTimer->GetSystemTime() : 0.0f);
}

void GSKeyboardPC::PushChar(int32_t character, float now)
{
    if (!ring || count >= capacity)
        return; // a full ring drops the character
    ring[writePosition] = {now, character};
    ++count;
    if (++writePosition >= capacity)
        writePosition = 0;
}

void GSKeyboardPC::Update(float time, float delta)
{
    DropStale(gpTimer ? gpTimer->GetSystemTime() : 0.0f);
}

void GSKeyboardPC::DropStale(float now)
{
    while (count > 0) {
        int32_t oldest = readPosition + 1;
        if (oldest >= capacity)
            oldest = 0;
        const float stamp = ring[oldest].time;
        // At time 5.0 stamps from 4.0 to 5.0 are kept. A stamp later than now counts as stale too.
        // Entries lie in arrival order, so the scan ends at the first one kept.
        if (stamp >= std::max(0.0f, now - 1.0f) && stamp <= now)
            break;
        readPosition = oldest;
        --count;
    }
}

uint16_t GSKeyboardPC::GetNextChar()
{
    // Zero means that nothing is waiting.
    if (count == 0 || !ring)
        return 0;
    int32_t next = readPosition + 1;
    if (next >= capacity)
        next = 0;
    readPosition = next;
    --count;
    return uint16_t(ring[next].character);
}
