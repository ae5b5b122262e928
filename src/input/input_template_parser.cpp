// The grammar of the controller templates, apart from the rest of the templates so that
// it can be exercised on its own.
#include "input/input_templates.h"

#include "core/logger.h"

#include <cctype>
#include <sstream>
#include <strings.h>

namespace {

bool TemplateIsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The cast to unsigned char matters: tolower is undefined for negative values other than EOF, and
// bytes of UTF-8 text are negative where char is signed.
std::string TemplateLower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool TemplateEqualsIgnoringCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// Strips one pair of quotes, and only when both ends carry one; a lone quote character stays as it
// is.
std::string TemplateUnquote(const std::string& text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

// The text before the first blank or tab, and the rest after it.
void TemplateSplitWord(const std::string& text, std::string& word, std::string& rest)
{
    // Without a blank the position is npos, so substr takes the whole text as the word and the
    // rest is empty.
    const size_t blank = text.find_first_of(" \t");
    word = text.substr(0, blank);
    rest = blank == std::string::npos ? std::string() : TrimInputTemplateText(text.substr(blank));
}

// The kinds double as match scores from 1 to 4; 0 marks an unknown word, which the parser rejects
// with a warning.
int32_t TemplateRuleKind(const std::string& word)
{
    if (TemplateEqualsIgnoringCase(word, "Gamepad"))
        return InputTemplateRule::kGamepad;
    if (TemplateEqualsIgnoringCase(word, "Name"))
        return InputTemplateRule::kName;
    if (TemplateEqualsIgnoringCase(word, "VidPid"))
        return InputTemplateRule::kVidPid;
    if (TemplateEqualsIgnoringCase(word, "Guid"))
        return InputTemplateRule::kGuid;
    return 0;
}

} // namespace

std::string TrimInputTemplateText(const std::string& text)
{
    size_t begin = 0, end = text.size();
    // The bounds test stops both scans on text made only of blanks, which gives an empty string.
    while (begin < end && TemplateIsBlank(text[begin]))
        ++begin;
    while (end > begin && TemplateIsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool ParseInputTemplate(const std::string& text, const std::string& fileName, InputTemplate& out)
{
    // Keys before the first header (None) and under an unknown header (Other) are skipped without
    // a warning.
    enum class Section { None, Template, Bindings, Other };
    Section section = Section::None;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The cut is made at the first of these characters wherever it stands, even inside quotes,
        // so no name or value can contain them.
        const size_t comment = line.find_first_of(";#");
        if (comment != std::string::npos)
            line.erase(comment);
        line = TrimInputTemplateText(line);
        if (line.empty())
            continue;
        // One character cannot be both brackets, so the line has at least two here and size() - 2
        // cannot wrap around.
        if (line.front() == '[' && line.back() == ']') {
            const std::string name = line.substr(1, line.size() - 2);
            section = TemplateEqualsIgnoringCase(name, "Template")   ? Section::Template
                      : TemplateEqualsIgnoringCase(name, "Bindings") ? Section::Bindings
                                                                     : Section::Other;
            continue;
        }
        // The split is at the first equals sign, so a value may contain more of them.
        const size_t equals = line.find('=');
        if (equals == std::string::npos || section == Section::None || section == Section::Other)
            continue;
        const std::string key = TrimInputTemplateText(line.substr(0, equals));
        const std::string value = TrimInputTemplateText(line.substr(equals + 1));
        if (section == Section::Template) {
            if (TemplateEqualsIgnoringCase(key, "Name")) {
                out.displayName = TemplateUnquote(value);
            } else if (TemplateEqualsIgnoringCase(key, "Match")) {
                std::string word, rest;
                TemplateSplitWord(value, word, rest);
                InputTemplateRule rule{TemplateRuleKind(word), TemplateLower(TemplateUnquote(rest))};
                // A Gamepad rule needs no value. The other kinds do: an empty Name value, for one,
                // would be found in every product name.
                if (rule.kind == InputTemplateRule::kGamepad || (rule.kind != 0 && !rule.value.empty()))
                    out.rules.push_back(std::move(rule));
                else
                    LOG_WARN("%s: invalid match rule '%s'\n", fileName.c_str(), value.c_str());
            }
        } else {
            std::string word, rest;
            TemplateSplitWord(value, word, rest);
            // "CAR_LEFT = X Inverted" gives action CAR_LEFT, control X, inverted true; another
            // trailing word leaves inverted false. Names are not checked here, since Apply skips
            // those it cannot resolve.
            out.bindings.push_back({key, TemplateUnquote(word), !rest.empty() && TemplateEqualsIgnoringCase(rest, "Inverted")});
        }
    }
    // The caller has to set the id before parsing, or this fallback is empty too.
    if (out.displayName.empty())
        out.displayName = out.id;
    return !out.rules.empty() && !out.bindings.empty();
}
