/*
 * Writes the name, if set, and the matches under one section, then the bindings in their given
 * order under another. Values are inserted as they are, without escaping.
 */
#include "support/input_template_writer.h"

namespace testsupport {

std::string InputTemplateText(const InputTemplateSpec& spec)
{
    std::string text = "; Controller preset\n[Template]\n";
    if (!spec.name.empty())
        text += "Name = \"" + spec.name + "\"\n";
    for (const std::string& match : spec.matches)
        text += "Match = " + match + "\n";
    text += "\n[Bindings]\n";
    for (const auto& [action, control] : spec.bindings)
        text += action + " = " + control + "\n";
    return text;
}

} // namespace testsupport
