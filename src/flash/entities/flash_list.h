#pragma once
// FlashList: a scrolling list drawn by a movie and filled from the program's data. The movie
// owns the look (a list sprite with its visible line sprites "line1".., a scroll bar "barre",
// an optional "/change_line" animation); the list owns the numbers (the data length, the row
// in the first visible line, the selected line and column) and fills each visible line. The
// two talk through the list sprite's variables and the four-character messages the movie
// sends, which reach the list as a FlashEntity. FlashListParameters is the list whose rows
// are editable game parameters.

#include "flash/flash_entity.h"

#include <cstdint>
#include <string>

class FlashPlayer;

// A row of a parameter list as the list edits it (the game's parameters derive from it).
class FlashListParameter {
public:
    // Values of the toggle state: a plain value, one held, one set.
    static constexpr uint32_t kPlain = 0;
    static constexpr uint32_t kLocked = 1;
    static constexpr uint32_t kSet = 2;

    virtual ~FlashListParameter() = default;
    // The text of the value, or null (shown by frame label only).
    virtual const char* GetText() = 0;
    // One step up or down; the text after it.
    virtual const char* Increment() = 0;
    virtual const char* Decrement() = 0;
    // The frame label under which the list shows the value.
    virtual const char* GetFrameLabel() = 0;
    virtual uint32_t GetToggleState() const = 0;
    // The database text of the row's name.
    virtual uint64_t GetLabelId() const = 0;
    // The row draws in its special-menu state.
    virtual bool IsSpecialMenu() const = 0;
};

class FlashList : public FlashEntity {
public:
    enum Flag : uint8_t {
        kSortToggled = 0x01,
        kOpen = 0x02,
        kShowsEmpty = 0x04,
        kPageScroll = 0x08,
        kPointer = 0x10,
        kHeader = 0x20,
        kHeaderSelected = 0x40,
        kHeaderKeepsEmpty = 0x80,
    };
    // Line states of SetLineState.
    enum LineState : int32_t {
        kLineNormal = 0,
        kLineEmpty = 1,
        kLineRed = 2,
        kLineBlue = 3,
        kLineGold = 4,
        kLineGoldValid = 5,
        kLineDisabled = 6,
        kLineGreen = 7,
        kLineSpecialMenu = 8,
        kLineNextStep = 9,
        kLineSelected = 10,
    };

    ~FlashList() override = default;

    // Auto-repeat, wheel and page scrolling (elapsed and now in seconds).
    void Update(float elapsed, float now) override;
    bool OnMessage(const uint32_t* words, FlashPlayer* player) override;
    virtual int32_t getListLength();
    virtual void Open();
    virtual void Close();
    virtual void Sort(int32_t column, FlashPlayer* sender) {}
    virtual void FillLine(int32_t row, int32_t line) = 0;
    virtual void Scroll(int32_t delta, FlashPlayer* sender);
    virtual void ScrollNoRefresh(int32_t delta);
    virtual void OnSelectionChanged() {}
    virtual void SelectUp();
    virtual void SelectDown();
    virtual void SelectLeft() { --column; }
    virtual void SelectRight() { ++column; }
    virtual void SetFirstLine(int32_t row, int32_t cursorLine);

    void Bind(FlashPlayer* player, const char* listPath);
    void RefreshLines();
    void MoveCursor(int32_t line, bool notify);
    void SyncFromMovie();
    // "%s/line%d:%s" bound to the caller's text (not copied), or set to a copy.
    void SetLineVariable(int32_t line, const char* name, const char* text);
    void SetLineText(int32_t line, const char* name, const char* text);
    // Plays the label (stopped) on "%s/line%d/%s".
    void SetLineLabel(int32_t line, const char* subPath, const char* label);
    void SetLineState(int32_t state, int32_t line);
    int32_t SelectedRow() const { return firstRow + cursor; }

    FlashPlayer* movie = nullptr;
    std::string path;
    int32_t movieLevel = 0;
    int32_t visibleLines = 0;
    int32_t columns = 0;
    int32_t cursor = 0;
    int32_t column = 0;
    int32_t firstRow = 0;
    uint8_t flags = kShowsEmpty;
    float repeatThreshold = 0.0f;
    float previousThreshold = 0.0f;
    float pageTimer = 0.0f;
    float holdTime = 0.0f;

protected:
    // The list's own names: "<path>:<name>" and "<path>/line<n>..." (n 1-based).
    std::string Variable(const char* name) const;
    std::string LinePath(int32_t line, const char* rest) const;
    // A variable of the list read as an integer; false when the movie has none.
    bool ReadVariable(const char* name, int32_t& out) const;
    void WriteVariable(const char* name, int32_t value) const;
    void PlayChangeLine(const char* label) const;
    void UpdateWheel(int32_t length);
    void UpdatePages(int32_t length, float now);
};

class FlashListParameters : public FlashList {
public:
    FlashListParameters() { flags |= kPointer; }

    void Update(float elapsed, float now) override;
    bool OnMessage(const uint32_t* words, FlashPlayer* player) override;
    void FillLine(int32_t row, int32_t line) override;
    void OnSelectionChanged() override;
    virtual FlashListParameter* GetParameter(int32_t row) = 0;
    // The check box's new state and the label to show.
    virtual const char* ToggleCheckBox(FlashListParameter* parameter, int32_t& state) = 0;
    virtual void OnValueChanged() {}
    virtual bool IsNextStepRow(int32_t row) { return false; }
    virtual bool IsParameterEnabled(FlashListParameter* parameter) { return true; }

    FlashPlayer* helpMovie = nullptr;
    bool valueEditing = false;
    float initialDelay = 0.5f;
    float minimumDelay = 0.01f;
    float lastChange = -1.0f;
    float currentDelay = 0.0f;
    bool leftHeld = false;
    bool rightHeld = false;
    bool mouseLeft = false;
    bool mouseRight = false;

private:
    void StepValue(bool right);
};
