#pragma once
// A movie in the layout the options list widget drives: "/keymap/list" holding the line
// sprites "arr1".."arr10", "chk1".."chk10", "gau1".."gau10" (each 200 x 40 pixels at its
// origin, with "slider" of 16 frames, a 100-pixel "gauge_length" from x = 20, "title" and
// "cart"), the info lines "inf1".."inf8", the tabs "onglet1".."onglet6" (40 x 20 pixels,
// 50 pixels apart along y = -400), "bg_list", "bg_split"; and "/help". Every sprite has a
// first frame, then one frame per label the widget plays or shows.

#include "support/vmf_writer.h"

#include <algorithm>
#include <string>
#include <vector>

namespace testsupport {

inline const std::vector<std::string> kOptionsListLabels = {
    "in",     "set",      "lock",  "change", "change_lock", "set_on",   "off_lock", "out",   "out_lock",
    "enable", "disable",  "default", "normal", "selected", "apply",   "apply_checkbox", "close"};

inline VmfTimeline OptionsListLabelled(const std::vector<VmfPlace>& children)
{
    VmfTimeline t;
    for (const VmfPlace& child : children)
        t.Place(child);
    t.ShowFrame();
    for (const std::string& label : kOptionsListLabels)
        t.Label(label).ShowFrame();
    t.depthCount = uint16_t(std::max<size_t>(16, children.size() + 1));
    return t;
}

// A filled rectangle shape from (x0, y0) to (x1, y1) in pixels.
inline VmfShape OptionsListRect(uint16_t id, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    const int16_t a = int16_t(x0 * 20), b = int16_t(x1 * 20), c = int16_t(y0 * 20), d = int16_t(y1 * 20);
    return {.id = id,
            .bounds = {float(a), float(b), float(c), float(d)},
            .styles = {{.kind = 0, .colorOrBitmap = 0xFFFFFFFFu}},
            .commands = {{.code = 8, .style = 1, .points = {{a, c}, {b, c}, {a, d}, {b, c}, {b, d}, {a, d}}}}};
}

inline VmfMovie OptionsListMovie()
{
    VmfMovie movie;
    movie.sprites = 1024;
    movie.nodes = 2048;
    VmfTimeline& r = movie.root;
    VmfTimeline lineBox;
    lineBox.Shape(OptionsListRect(1, 0, 0, 200, 40)).Place({.depth = 1, .character = 1}).ShowFrame();
    VmfTimeline bar;
    bar.Shape(OptionsListRect(2, 20, 0, 120, 10)).Place({.depth = 1, .character = 2}).ShowFrame();
    VmfTimeline tabBox;
    tabBox.Shape(OptionsListRect(3, 0, 0, 40, 20)).Place({.depth = 1, .character = 3}).ShowFrame();
    VmfTimeline slider;
    for (int i = 0; i < 16; ++i)
        slider.ShowFrame();
    r.Sprite(10, OptionsListLabelled({}));
    r.Sprite(11, lineBox);
    r.Sprite(12, bar);
    r.Sprite(13, tabBox);
    r.Sprite(14, slider);
    r.Sprite(15, OptionsListLabelled({{.depth = 1, .character = 11},
                                      {.depth = 2, .character = 14, .name = "slider"},
                                      {.depth = 3, .character = 12, .name = "gauge_length"},
                                      {.depth = 4, .character = 10, .name = "title"},
                                      {.depth = 5, .character = 10, .name = "cart"}}));
    r.Sprite(16, OptionsListLabelled({{.depth = 1, .character = 13}}));
    std::vector<VmfPlace> listChildren;
    uint16_t depth = 1;
    for (const char* prefix : {"arr", "chk", "gau"})
        for (int n = 1; n <= 10; ++n)
            listChildren.push_back({.depth = depth++, .character = 15, .name = prefix + std::to_string(n)});
    for (int n = 1; n <= 8; ++n)
        listChildren.push_back({.depth = depth++, .character = 15, .name = "inf" + std::to_string(n)});
    for (int n = 1; n <= 6; ++n) {
        VmfMatrix at;
        at.ty = float((-400 + 50 * (n - 1)) * 20);
        listChildren.push_back({.depth = depth++, .character = 16, .matrix = at, .name = "onglet" + std::to_string(n)});
    }
    listChildren.push_back({.depth = depth++, .character = 10, .name = "bg_list"});
    listChildren.push_back({.depth = depth++, .character = 10, .name = "bg_split"});
    r.Sprite(17, OptionsListLabelled(listChildren));
    r.Sprite(18, OptionsListLabelled({{.depth = 1, .character = 17, .name = "list"}}));
    r.Place({.depth = 1, .character = 18, .name = "keymap"});
    r.Place({.depth = 2, .character = 10, .name = "help"});
    r.ShowFrame();
    return movie;
}

} // namespace testsupport
