// Seeds of the controller template target: presets with every match kind and binding form.
#include "fuzz_seeds.h"

#include "support/input_template_writer.h"

#include <string>

// Emits four controller templates as plain text bytes, with no framing around them. Three come
// from InputTemplateText; the last is typed by hand to bring in lower-case headers, trailing
// comments, an unrelated section and spaces around the equals sign.
RUVANE_FUZZ_SEEDS(input_template_fuzz)
{
    using testsupport::InputTemplateText;
    const std::string files[] = {
        InputTemplateText({"Xbox 360 pad", {"VidPid 045e:028e", "Name xbox"}, {{"CAR_ACCEL", "WHEEL_DOWN"}}}),
        InputTemplateText({"", {"Gamepad"}, {{"CAR_LEFT", "\"LEFT\"   Inverted"}, {"MENU_BACK", "BUTTON_1"}}}),
        InputTemplateText({"Wheel", {"Guid 030000006d0400004fc2000000000000", "Name"}, {{"CAR_RIGHT", "RIGHT"}}}),
        "[template]\r\nmatch=gamepad ; comment\r\n[Other]\r\nx=y\r\n[BINDINGS]\r\nMAP = POV_0_UP # comment\r\n",
    };
    for (const std::string& file : files)
        emit(std::vector<uint8_t>(file.begin(), file.end()));
}
