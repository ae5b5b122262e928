/*
 * Runs a four-line chat log shown in the GENERAL movie, and the closing of its input popup.
 * AddLine fills the first free line or scrolls the log, Update advances the clock and starts
 * closing expired lines, and the movie's "clli" message, arriving in OnFlashMessage, removes the
 * top one. A line is free when its expiry is -1. The mutex guards the lines in these three, and
 * Refresh relies on its callers holding it. Movie calls are skipped while ChatMovie finds none,
 * but the line data still advances.
 */
#include "online/mng_chat.h"

#include "core/logger.h"
#include "gs_timer.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/input_ui_hooks.h"
#include "input/ka_dev.h"

#include <cstdio>
#include <cstring>

MngChat* gpMngChat = nullptr;

namespace {

const char* const kChatLineSprites[MngChat::kLineCount] = {"pop_chat/log/line1", "pop_chat/log/line2",
                                                           "pop_chat/log/line3", "pop_chat/log/line4"};
const char* const kChatColourSprites[MngChat::kLineCount] = {"pop_chat/log/line1/color", "pop_chat/log/line2/color",
                                                             "pop_chat/log/line3/color", "pop_chat/log/line4/color"};
const char* const kChatTextVariables[MngChat::kLineCount] = {
    "pop_chat/log/line1/color/:txt", "pop_chat/log/line2/color/:txt", "pop_chat/log/line3/color/:txt",
    "pop_chat/log/line4/color/:txt"};

// The hooks while the GENERAL movie is there; null otherwise.
InputUiHooks* ChatMovie()
{
    InputUiHooks* hooks = GetInputUiHooks();
    return hooks && hooks->HasGeneralMovie() ? hooks : nullptr;
}

} // namespace

MngChat::MngChat()
{
    ASSERT(gpMngChat == nullptr);
    gpMngChat = this;
}

MngChat::~MngChat()
{
    if (gpMngChat == this)
        gpMngChat = nullptr;
}

int32_t MngChat::IsChatAvailable()
{
    UNIMPLEMENTED_ONCE();
    return -1;
}

void MngChat::PlayOnLine(const char* label, int32_t line)
{
    if (InputUiHooks* movie = ChatMovie())
        movie->GeneralGotoLabel(label, kChatLineSprites[line], true);
}

void MngChat::AddLine(const char* message, const char* author, int32_t colour)
{
    MutexGuard guard(mutex);
    int32_t b = 0;
    while (b < kLineCount && lines[b].expiry != -1.0f)
        ++b;
    if (b < kLineCount) {
        lines[b].state = kShown;
        PlayOnLine("open", b);
    } else {
        // The log is full, so the oldest line drops out and the rest move up. If the top clip was
        // closing or hidden it is reopened, because the next line's text now lands in it.
        if (lines[0].state == kClosing || lines[0].state == kHidden)
            PlayOnLine("open", 0);
        for (int32_t i = 0; i + 1 < kLineCount; ++i)
            lines[i] = lines[i + 1];
        b = kLineCount - 1;
    }
    Line& line = lines[b];
    InputUiHooks* hooks = GetInputUiHooks();
    bool formatted = false;
    // Both parameters are cleared after formatting so that they don't linger for later texts.
    // Without localisation, or when formatting fails, the fallback gives for instance "System : No
    // online available".
    if (hooks && hooks->HasLocalisation()) {
        hooks->SetLocalisationParam("AUTHOR", author ? author : "");
        hooks->SetLocalisationParam("CHATTEXT", message ? message : "");
        formatted = hooks->FormatLocalisedText(line.text, sizeof line.text, kChatLineStringId);
        hooks->ClearLocalisationParams();
    }
    if (!formatted)
        std::snprintf(line.text, sizeof line.text, "%s : %s", author ? author : "", message ? message : "");
    line.colour = colour;
    line.expiry = clock + kLineSeconds;
    line.state = kShown;
    Refresh();
}

void MngChat::Refresh()
{
    InputUiHooks* movie = ChatMovie();
    if (!movie)
        return;
    // Blanking every variable first empties the free lines, which the loop below passes over.
    for (const char* variable : kChatTextVariables)
        movie->GeneralSetVariableString(variable, "");
    for (int32_t i = 0; i < kLineCount; ++i) {
        if (lines[i].expiry == -1.0f)
            continue;
        movie->GeneralGotoFrame(kChatColourSprites[i], lines[i].colour, false);
        movie->GeneralSetVariableStringRef(kChatTextVariables[i], lines[i].text);
    }
}

void MngChat::Update(float delta, float)
{
    // While the game stands still the chat clock stops too, so lines don't age, and an open input
    // is closed.
    if (gpTimer && gpTimer->GetGameSpeed() <= 0.0f) {
        CloseInput();
        inputOpen = false;
        return;
    }
    clock += gpTimer ? gpTimer->GetSystemDelta() : delta;
    {
        MutexGuard guard(mutex);
        for (int32_t i = 0; i < kLineCount; ++i) {
            Line& line = lines[i];
            // An expired line is only marked and animated here; it keeps its expiry, and so its
            // slot, until "clli" or a full log moves it out. The state test starts the animation
            // once. At a clock of 12.1, an expiry of 12.0 closes and one of 12.1 waits.
            if (line.expiry != -1.0f && line.expiry < clock && line.state != kClosing) {
                line.state = kClosing;
                PlayOnLine("close", i);
            }
        }
    }
    const PlayerInputConfig* input = GetPlayerInputConfig(0);
    if (!input || inputOpen || !started)
        return;
    const InputAction* chat = input->FindAction("CHAT");
    if (chat && chat->boundCount > 0 && (chat->state & InputAction::kBecameActive) && IsChatAvailable() == -1) {
        // Nothing to chat on: the refusal sound, and the input stays closed.
        if (InputUiHooks* hooks = GetInputUiHooks())
            hooks->PlayMessageSound("wrong");
    }
}

bool MngChat::OnFlashMessage(const char* pMessage, const char*)
{
    ASSERT(pMessage);
    if (!pMessage)
        return false;
    const char* message = pMessage;
    if (std::strncmp(message, "chva", 4) == 0) {
        char text[128] = {};
        std::memcpy(text, inputText, strnlen(inputText, sizeof text - 1));
        if (text[0] != '\0' && IsChatAvailable() == -1)
            AddLine("No online available", "System", 16);
        inputOpen = false;
        return true;
    }
    if (std::strncmp(message, "clli", 4) == 0) {
        MutexGuard guard(mutex);
        if (lines[0].state == kClosing) {
            for (int32_t i = 0; i + 1 < kLineCount; ++i)
                lines[i] = lines[i + 1];
            Line& last = lines[kLineCount - 1];
            std::snprintf(last.text, sizeof last.text, " ");
            last.colour = -1;
            last.expiry = -1.0f;
            last.state = kHidden;
            // The top clip was last sent to its closing, so it must be opened again for the line
            // that moved into it.
            if (lines[0].state == kShown)
                PlayOnLine("open", 0);
        }
        Refresh();
        return true;
    }
    return false;
}

void MngChat::CloseInput()
{
    if (!inputOpen)
        return;
    if (gpDevice)
        gpDevice->keyboardEnabled = true;
    if (Device* keyboard = gKaDev.FindDevice(kDeviceKeyboard, 0))
        keyboard->Enable();
    if (InputUiHooks* movie = ChatMovie()) {
        movie->GeneralGotoLabel("default", "/pop_chat", true);
        movie->GeneralClearTextFocus();
    }
    // Goes through the hooks directly, so the block is released even without the movie.
    if (InputUiHooks* hooks = GetInputUiHooks())
        hooks->ReleasePopupInputBlock();
    // The running mode's chat flag (its bit 1) is cleared here once the game modes carry it.
    inputOpen = false;
}

void MngChat::Stop()
{
    // Blanks the displayed texts whether or not the chat was started, unlike Hide; the stored
    // lines stay.
    if (InputUiHooks* movie = ChatMovie())
        for (const char* variable : kChatTextVariables)
            movie->GeneralSetVariableString(variable, " ");
    if (started) {
        CloseInput();
        started = false;
    }
}

void MngChat::Hide()
{
    if (started) {
        CloseInput();
        started = false;
    }
}

void MngChat::ClosePopup()
{
    if (InputUiHooks* movie = ChatMovie())
        movie->GeneralGotoLabel("close", "/pop_chat", true);
}
