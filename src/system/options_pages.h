#pragma once
// The system's own option screens as data: a page set is a list of titled pages, each a list
// of entry lines whose behaviour is bound as callbacks, with an optional info panel for the
// selected entry. A builder makes a fresh page set every time a screen opens and hands it,
// with an apply and a revert callback, to the option list widget (OptionsList), which asks the
// callbacks for texts and states at every refresh and calls the change callbacks when the user
// acts. Only onChange, setPosition and the two closing callbacks may change state.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class FlashPlayer;

enum class OptionsEntryKind : uint32_t {
    Choice = 0,   // a value text between two arrows, one step per action
    CheckBox = 1, // an on/off box that toggles
    Slider = 2,   // a gauge of 16 steps, stepped or dragged
};

// One line of a page. An absent callback means: empty text, cannot change, off, position 0,
// no dragging, enabled.
struct OptionsEntry {
    OptionsEntryKind kind = OptionsEntryKind::Choice;
    std::function<std::string()> getLabel;
    std::function<std::string()> getValueText;
    std::function<void(int)> onChange; // -1 back/left, +1 forward/right
    std::function<bool()> getOn;
    std::function<float()> getPosition; // 0..1, clamped by the widget
    std::function<void(float)> setPosition;
    std::function<bool()> getEnabled;

    // Kind Choice with every callback absent.
    void Reset() { *this = OptionsEntry(); }
};

struct OptionsDetail {
    std::string name;
    std::string value;
};

struct OptionsPage {
    std::string title;
    std::vector<OptionsEntry> entries;
    bool hasInfoPanel = false;
    std::function<std::vector<OptionsDetail>(int)> getInfo;
};

using OptionsPageSet = std::vector<OptionsPage>;
using OptionsClosingCallback = std::function<void()>;

// A label that reads a text variable of the options movie at every call (at most 63
// characters; a missing variable gives an empty text). The movie must outlive the label.
struct MovieTextLabel {
    FlashPlayer* movie = nullptr;
    std::string path;
    std::string operator()() const;
};
