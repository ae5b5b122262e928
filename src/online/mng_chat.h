#pragma once
// The chat pop-up of the GENERAL movie: four lines that appear, expire after ten seconds of
// unpaused time and scroll away, and the chat input, which can only tell that no online
// service is available.

#include "core/mutex.h"
#include "game_system.h"

#include <cstdint>

class MngChat : public Manager {
public:
    static constexpr int32_t kLineCount = 4;
    static constexpr float kLineSeconds = 10.0f;
    static constexpr uint32_t kChatLineStringId = 53466810;

    enum LineState : int32_t { kShown = 0, kClosing = 1, kHidden = 2 };

    struct Line {
        char text[160] = {};
        int32_t colour = -1;
        float expiry = -1.0f; // -1 while the line is free
        int32_t state = kHidden;
    };

    MngChat();
    ~MngChat() override;

    void Update(float delta, float time) override;
    bool Init(EngineInstance* engineInstance) override { return true; }
    void Start() override { started = true; }
    void Stop() override;

    void AddLine(const char* message, const char* author, int32_t colour);
    // The GENERAL movie's messages; true for those of the chat ("chva", "clli").
    bool OnFlashMessage(const char* message, const char* movie);
    void Hide();
    void ClosePopup();
    // -1: there is no online service to chat on.
    static int32_t IsChatAvailable();

    const Line& GetLine(int32_t n) const { return lines[n]; }
    float GetClock() const { return clock; }
    bool IsStarted() const { return started; }
    bool IsInputOpen() const { return inputOpen; }
    // The text field of the chat input writes here.
    char* GetInputText() { return inputText; }

private:
    void Refresh();
    void CloseInput();
    void PlayOnLine(const char* label, int32_t line);

    Mutex mutex{"MngChat"};
    float clock = 0.0f;
    bool inputOpen = false;
    bool started = false;
    Line lines[kLineCount];
    char inputText[256] = {};
};

extern MngChat* gpMngChat;
