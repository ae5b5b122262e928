#pragma once
// Writes the text of a controller template (ruvane_data/controllers/*.ini).

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct InputTemplateSpec {
    std::string name;                 // the Name key; empty: none
    std::vector<std::string> matches; // "Gamepad", "VidPid 045e:028e", "Name xbox" ...
    std::vector<std::pair<std::string, std::string>> bindings; // action, control (and "Inverted")
};

std::string InputTemplateText(const InputTemplateSpec& spec);

} // namespace testsupport
