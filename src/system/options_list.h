#pragma once
// OptionsList: shows a page set (system/options_pages.h) in the options movie's key-map list
// ("/keymap/list": up to ten line sprites of each kind, eight info lines, six tabs, two
// backgrounds) and lets the user work it with keys, pad or mouse; it places the line sprites,
// writes every text and state into movie variables, reacts to menu commands, movie messages
// and the cursor, and finally calls the page set's apply or revert callback.

#include "system/options_pages.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class FlashPlayer;

// Where the widget reads its input; an absent function reads the program's services (the
// flash service's menu command and cursor, the menu actions of the configuration).
struct OptionsListInput {
    std::function<int32_t()> menuCommand;
    std::function<bool()> leftHeld;
    std::function<bool()> rightHeld;
    // Cursor position in movie pixels and the left button.
    std::function<void(float& x, float& y, bool& button)> cursor;
    // Marks the cursor as over a control for this frame.
    std::function<void()> markOverControl;
    std::function<void(const char* message)> playSound;
};

class OptionsList {
public:
    enum State : uint8_t { kClosed = 0, kOpening = 1, kOpen = 2 };

    struct Line {
        int32_t entry = -1;
        std::string path;
    };

    static constexpr int32_t kWindowTop = -5539;
    static constexpr int32_t kWindowBottom = 2706;
    static constexpr int32_t kWindowHeight = kWindowBottom - kWindowTop; // 8245
    static constexpr int32_t kLinesPerKind = 10;
    static constexpr int32_t kInfoLines = 8;
    static constexpr int32_t kTabs = 6;

    void SetMovie(FlashPlayer* player);
    void Open(OptionsPageSet pageSet, OptionsClosingCallback applyCallback, OptionsClosingCallback revertCallback);
    void Update(float delta);
    // A movie message as words ("widg" "opts" "scru", "op03", ...); true when consumed.
    bool OnMessage(const uint32_t* words);
    void ConfirmFromMovie();
    void Clear();

    // Tests and the owner replace the input sources.
    void SetInput(OptionsListInput source) { input = std::move(source); }

    uint8_t GetState() const { return state; }
    int32_t GetPage() const { return page; }
    int32_t GetSelected() const { return selected; }
    int32_t GetFirstVisible() const { return firstVisible; }
    const std::vector<Line>& GetLines() const { return lines; }
    const OptionsPageSet& GetPages() const { return pages; }

    void Close(bool accept);
    int32_t LineOfEntry(int32_t entry) const;
    bool IsEntryEnabled(int32_t entry) const;
    void SetPage(int32_t index);
    void Select(int32_t entry, bool withSound);
    void MoveSelection(int32_t direction);
    void Scroll(int32_t step);
    void ChangeSelected(int32_t direction);
    void RebuildLines();
    void RefreshLine(int32_t line, bool highlighted);
    void RefreshLineTexts(int32_t line);
    void RefreshInfoPanel();
    void RefreshHelp();
    void RefreshBackground();
    void RefreshTabs();
    void HandleCommands(float delta);
    void HandleMouse();

    static int32_t KindHeight(OptionsEntryKind kind);

private:
    const OptionsPage* CurrentPage() const;
    const OptionsEntry* Entry(int32_t index) const;
    int32_t EntryCount() const;
    void SelectFirstEnabled();
    int32_t MenuCommand() const;
    bool MenuHeld(bool right) const;
    void PlaySound(const char* message) const;
    bool UnderCursor(const std::string& path, float x, float y) const;
    bool SpriteBounds(const std::string& path, float out[4]) const;
    void Label(const std::string& path, const char* label, bool play) const;
    void SetText(const std::string& variable, const std::string& text) const;
    void SetInt(const std::string& variable, int32_t value) const;

    FlashPlayer* movie = nullptr;
    OptionsPageSet pages;
    OptionsClosingCallback apply;
    OptionsClosingCallback revert;
    std::vector<Line> lines;
    uint8_t state = kClosed;
    int32_t page = 0;
    int32_t firstVisible = 0;
    int32_t selected = 0;
    int32_t hoverLine = -1;
    int32_t dragLine = -1;
    int32_t lastCommand = 0;
    float repeatTimer = 0.0f;
    uint8_t lastButton = 0;
    OptionsListInput input;
};
