#pragma once
// A screen movie for the list, gauge and panel tests: a list sprite "/list" of five line
// sprites (each with "sur" and "text", the text with its arrows and value), a scroll bar
// "barre" and "change_line"; a gauge "/gauge" with its "slider" and a 100-pixel
// "gauge_length" bar; and the input the screens read, set by the test.

#include "../flash_service_player.h"
#include "flash/entities/flash_entity_input.h"

#include <string>
#include <utility>
#include <vector>

namespace screenfixture {

// Every label the screens play; a sprite shows its children in frame 1, then one frame per label.
inline const std::vector<std::string> kLabels = {"normal", "empty",  "red",       "blue", "gold", "disabled",
                                                 "green",  "ss_menu", "nextstep", "selected", "change", "out",
                                                 "anim_loop", "up", "down", "on", "off"};

inline testsupport::VmfTimeline Labelled(const std::vector<std::pair<uint16_t, std::string>>& children)
{
    testsupport::VmfTimeline t;
    uint16_t depth = 1;
    for (const auto& [character, name] : children)
        t.Place({.depth = depth++, .character = character, .name = name});
    t.ShowFrame();
    for (const std::string& label : kLabels)
        t.Label(label).ShowFrame();
    return t;
}

inline testsupport::VmfMovie ScreenMovie()
{
    testsupport::VmfMovie movie;
    movie.sprites = 128;
    movie.nodes = 256;
    testsupport::VmfTimeline& r = movie.root;
    r.Sprite(10, Labelled({}));
    r.Sprite(12, Labelled({{10, "chkbox"}}));
    r.Sprite(13, Labelled({{10, "arr_l"}, {10, "arr_r"}, {12, "paraValue"}}));
    r.Sprite(11, Labelled({{10, "sur"}, {13, "text"}}));
    r.Sprite(14, Labelled({{10, "sur1"}, {10, "sur2"}, {10, "sur3"}, {10, "sur4"}, {10, "sur5"}}));
    r.Sprite(15, Labelled({{11, "line1"}, {11, "line2"}, {11, "line3"}, {11, "line4"}, {11, "line5"},
                           {14, "barre"}, {10, "change_line"}}));
    // The gauge's bar: 100 pixels wide from x = 20 px.
    testsupport::VmfTimeline bar;
    bar.Shape({.id = 1,
               .bounds = {400, 2400, 0, 200},
               .styles = {{.kind = 0, .colorOrBitmap = 0xFFFFFFFFu}},
               .commands = {{.code = 8, .style = 1, .points = {{400, 0}, {2400, 0}, {400, 200}}}}})
        .Place({.depth = 1, .character = 1})
        .ShowFrame();
    r.Sprite(16, bar);
    r.Sprite(17, Labelled({{10, "slider"}, {16, "gauge_length"}}));
    r.Place({.depth = 1, .character = 15, .name = "list"});
    r.Place({.depth = 2, .character = 17, .name = "gauge"});
    r.ShowFrame();
    return movie;
}

// The player's input as the test sets it, for the screens' lifetime.
struct ScreenInput : FlashEntityInput {
    ScreenInput() { SetFlashEntityInput(this); }
    ~ScreenInput() override { SetFlashEntityInput(nullptr); }
    bool LevelEnabled(int32_t) override { return true; }
    void MenuDirection(bool& decrease, bool& increase, bool horizontal, int32_t) override
    {
        decrease = horizontal ? left : down;
        increase = horizontal ? right : up;
    }
    bool WheelUp() override { return wheelUp; }
    bool WheelDown() override { return wheelDown; }
    bool MouseButtonDown() override { return button; }
    bool MouseMoved() override { return moved; }
    void MousePosition(FlashPlayer*, float& px, float& py) override
    {
        px = x;
        py = y;
    }

    bool down = false, up = false, left = false, right = false;
    bool wheelUp = false, wheelDown = false, button = false, moved = false;
    float x = 0.0f, y = 0.0f; // twips
};

} // namespace screenfixture
