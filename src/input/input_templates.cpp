/*
 * Loads controller presets from a folder, scores them against the connected joysticks, remembers
 * one choice per device and puts the chosen preset's bindings ahead of a player's existing ones.
 * All of this shares one state object. CheckPrompt or OfferFromOptions opens a pop-up for the best
 * candidate, and the answer handler records the choice under the device's key. Answering binds
 * nothing by itself: the automatic prompt raises a flag that ConsumeChanged hands out once, and
 * Apply does the binding. Choices are kept by preset id, so they can be read before the presets
 * are loaded, but they take effect only once both are there.
 */
#include "input/input_templates.h"

#include "core/logger.h"
#include "input/devices/joystick.h"
#include "input/input_config.h"
#include "input/input_player_hooks.h"
#include "input/input_ui_hooks.h"
#include "input/ka_dev.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <strings.h>

namespace {

// chosen maps a device key to a preset id, or to "none" after a refusal. prompted holds the keys
// already offered automatically, so a pop-up closed without an answer does not return until
// ResetSettings. The two pending strings tell the answer handler what was asked, because it
// receives only a number; they have room for a single open prompt.
struct InputTemplateState {
    std::vector<InputTemplate> templates;
    std::map<std::string, std::string> chosen;
    std::set<std::string> prompted;
    std::string pendingKey;
    std::string pendingTemplate;
    bool changed = false;
};

// Built on first use, so callers do not depend on the order in which static objects are
// initialised.
InputTemplateState& TemplateState()
{
    static InputTemplateState state;
    return state;
}

std::string TemplatesLowerCase(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The automatic prompt's answer: the choice is stored, saved and applied.
void TemplateAnswerAutomatic(int32_t answer)
{
    InputTemplateState& s = TemplateState();
    InputUiHooks* hooks = GetInputUiHooks();
    const std::string profile = hooks ? hooks->CurrentProfileName() : std::string();
    LOG_INFO("Input template prompt for '%s' closed (answer %d, profile '%s')\n", s.pendingKey.c_str(), int(answer),
             profile.c_str());
    // Closing the pop-up (2) records nothing, but the device's key is already in prompted, so only
    // the options screen can offer a preset again.
    if (answer != 0 && answer != 1)
        return;
    // A refusal is stored as "none" instead of being left out, because CheckPrompt skips a device
    // only when its key is in chosen or prompted, and prompted is not written to the settings.
    s.chosen[s.pendingKey] = answer == 0 ? s.pendingTemplate : "none";
    if (gInputPlayerHooks.saveSettings)
        gInputPlayerHooks.saveSettings();
    s.changed = true;
}

// The options screen's answer: the choice is stored; the screen saves and applies it.
void TemplateAnswerFromOptions(int32_t answer)
{
    InputTemplateState& s = TemplateState();
    // An earlier choice is overwritten, so answering no here also withdraws a preset accepted
    // before.
    if (answer == 0 || answer == 1)
        s.chosen[s.pendingKey] = answer == 0 ? s.pendingTemplate : "none";
}

// Callers must have checked TemplatePromptPossible first, since hooks is used here without a null
// test.
void TemplateOpenPrompt(const DeviceJoystick& device, const InputTemplate& t, uint32_t interfaceString,
                        void (*handler)(int32_t))
{
    InputTemplateState& s = TemplateState();
    InputUiHooks* hooks = GetInputUiHooks();
    // Both are set before the pop-up opens, so the handler finds them however early it is called.
    s.pendingKey = device.DeviceKey();
    s.pendingTemplate = t.id;
    hooks->SetLocalisationParam("DEVICE", device.productName);
    hooks->SetLocalisationParam("TEMPLATE", t.displayName.c_str());
    // The two escaped bytes are the UTF-8 section sign that encloses a parameter name. The literal
    // is split before DEVICE because a hex escape swallows every hex digit that follows, and D and
    // E are such digits; T is not, so TEMPLATE needs no split.
    const char* text = interfaceString == InputTemplates::kPromptDetected
                           ? "\xC2\xA7" "DEVICE\xC2\xA7 detected. Use the \xC2\xA7TEMPLATE\xC2\xA7 controls preset?"
                           : "Also use the \xC2\xA7TEMPLATE\xC2\xA7 controls preset for \xC2\xA7" "DEVICE\xC2\xA7?";
    hooks->OpenMessagePopup(interfaceString, text, handler);
    hooks->ClearLocalisationParams();
}

// The pop-up, the localisation and a named profile all exist, and no pop-up is open.
bool TemplatePromptPossible()
{
    InputUiHooks* hooks = GetInputUiHooks();
    return hooks && hooks->HasPopupService() && !hooks->IsPopupOpen() && hooks->HasLocalisation() &&
           !hooks->CurrentProfileName().empty();
}

InputUiHooks* gInputUiHooks = nullptr;

} // namespace

InputUiHooks* GetInputUiHooks()
{
    return gInputUiHooks;
}

void SetInputUiHooks(InputUiHooks* hooks)
{
    // Only the pointer is kept; the installer owns the object and has to set null here before
    // destroying it.
    gInputUiHooks = hooks;
}

std::string InputTemplates::Trim(const std::string& text)
{
    return TrimInputTemplateText(text);
}

void InputTemplates::Load()
{
    Load(kFolder);
}

void InputTemplates::Load(const std::string& folder)
{
    namespace fs = std::filesystem;
    InputTemplateState& s = TemplateState();
    // Pointers handed out by Candidates and ChosenFor point into this vector, so they are invalid
    // after a reload.
    s.templates.clear();
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        LOG_WARN("'%s' does not exist; no input template available\n", folder.c_str());
        return;
    }
    std::vector<fs::path> files;
    // With the error_code forms a failure ends the loop instead of throwing, and the files found
    // so far are still loaded.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error) && strcasecmp(it->path().extension().string().c_str(), ".ini") == 0)
            files.push_back(it->path());
    }
    // Directory order is unspecified; sorting by path makes the order of equally good presets
    // repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
        // Binary mode may leave a CR at the end of each line, which the parser trims.
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        InputTemplate t;
        t.id = path.stem().string();
        if (!ParseInputTemplate(text.str(), path.filename().string(), t)) {
            LOG_WARN("Skipping input template '%s' (no match rule or binding)\n", path.string().c_str());
            continue;
        }
        LOG_INFO("Input template '%s' (%s): %zu binding(s)\n", t.displayName.c_str(), t.id.c_str(), t.bindings.size());
        s.templates.push_back(std::move(t));
    }
}

const std::vector<InputTemplate>& InputTemplates::List()
{
    return TemplateState().templates;
}

// The score is that of the strongest matching rule, not a sum: a preset matching by Gamepad (1)
// and VidPid (3) scores 3. Zero means that it does not suit the device.
int32_t InputTemplates::Match(const InputTemplate& t, const DeviceJoystick& device)
{
    int32_t score = 0;
    const std::string product = TemplatesLowerCase(device.productName);
    for (const InputTemplateRule& rule : t.rules) {
        bool matches = false;
        switch (rule.kind) {
        case InputTemplateRule::kGamepad:
            matches = device.IsGamepad();
            break;
        case InputTemplateRule::kName:
            // The parser lower-cased the rule's value, so the product name is lowered too, and any
            // part of it may match.
            matches = product.find(rule.value) != std::string::npos;
            break;
        case InputTemplateRule::kVidPid: {
            const std::string vidPid = device.VidPidText();
            matches = !vidPid.empty() && vidPid == rule.value;
            break;
        }
        case InputTemplateRule::kGuid:
            matches = device.GuidText() == rule.value;
            break;
        default:
            break;
        }
        if (matches)
            score = std::max(score, rule.kind);
    }
    return score;
}

std::vector<const InputTemplate*> InputTemplates::Candidates(const DeviceJoystick& device)
{
    std::vector<std::pair<int32_t, const InputTemplate*>> scored;
    for (const InputTemplate& t : TemplateState().templates)
        if (const int32_t score = Match(t, device); score > 0)
            scored.push_back({score, &t});
    // The stable sort keeps load order among equal scores: presets a, b and c scoring 3, 1 and 3
    // come out as a, c, b.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const InputTemplate*> list;
    for (const auto& entry : scored)
        list.push_back(entry.second);
    return list;
}

const InputTemplate* InputTemplates::ChosenFor(const DeviceJoystick& device)
{
    const InputTemplateState& s = TemplateState();
    const auto found = s.chosen.find(device.DeviceKey());
    if (found == s.chosen.end())
        return nullptr;
    // An id without a loaded preset gives null. So does a chosen preset whose rules no longer
    // match the device, although the recorded choice stays.
    for (const InputTemplate& t : s.templates)
        if (strcasecmp(t.id.c_str(), found->second.c_str()) == 0)
            return Match(t, device) > 0 ? &t : nullptr;
    return nullptr;
}

void InputTemplates::Apply(PlayerInputConfig& config)
{
    for (uint32_t slot = 0; slot < gKaDev.NbMaxJoysticks; ++slot) {
        DeviceJoystick* device = gKaDev.GetJoystick(slot);
        const InputTemplate* t = device ? ChosenFor(*device) : nullptr;
        if (!t)
            continue;
        int32_t resolved = 0;
        for (const InputTemplateBinding& binding : t->bindings) {
            DeviceControl* control = device->FindControl(binding.control.c_str());
            InputAction* action = config.FindAction(binding.action.c_str());
            if (!control || !action)
                continue;
            // Counted before the next test, so a control that is already bound still shows as
            // resolved in the log.
            ++resolved;
            // This makes repeated calls harmless: without it, each one would use up another
            // channel. An existing binding keeps its place and its own inversion.
            if (action->HasControl(control))
                continue;
            // Each insertion goes to the front, so two controls listed for one action as A, B end
            // up as B, A, followed by the older bindings.
            if (!action->InsertBindingAtFront(binding.inverted, control))
                LOG_WARN("Action '%s' has no free channel left for its input template binding '%s'\n",
                         binding.action.c_str(), binding.control.c_str());
        }
        LOG_INFO("Input template '%s' applied to '%s' (%d/%zu binding(s) resolved)\n", t->displayName.c_str(),
                 device->productName, int(resolved), t->bindings.size());
    }
}

void InputTemplates::OnConnected(const DeviceJoystick& device)
{
    LOG_INFO("Joystick connected: '%s' (%s, %zu input template(s))\n", device.productName, device.DeviceKey().c_str(),
             Candidates(device).size());
}

void InputTemplates::OnDisconnected(const DeviceJoystick& device)
{
    LOG_INFO("Joystick disconnected: '%s'\n", device.productName);
}

void InputTemplates::CheckPrompt()
{
    InputTemplateState& s = TemplateState();
    if (s.templates.empty() || !TemplatePromptPossible())
        return;
    for (uint32_t slot = 0; slot < gKaDev.NbMaxJoysticks; ++slot) {
        DeviceJoystick* device = gKaDev.GetJoystick(slot);
        if (!device)
            continue;
        const std::string key = device->DeviceKey();
        if (s.chosen.count(key) || s.prompted.count(key))
            continue;
        const std::vector<const InputTemplate*> candidates = Candidates(*device);
        if (candidates.empty())
            continue;
        // Recorded before the pop-up opens, so the device counts as asked whatever the answer is.
        s.prompted.insert(key);
        TemplateOpenPrompt(*device, *candidates.front(), kPromptDetected, &TemplateAnswerAutomatic);
        // One prompt per call; other devices get their turn in later calls, once this pop-up is
        // closed.
        return;
    }
}

bool InputTemplates::OfferFromOptions()
{
    if (!TemplatePromptPossible())
        return false;
    // Neither chosen nor prompted is consulted, so an earlier answer can be revised. Only the
    // first joystick with a suitable preset is offered.
    for (uint32_t slot = 0; slot < gKaDev.NbMaxJoysticks; ++slot) {
        DeviceJoystick* device = gKaDev.GetJoystick(slot);
        if (!device)
            continue;
        const std::vector<const InputTemplate*> candidates = Candidates(*device);
        if (candidates.empty())
            continue;
        TemplateOpenPrompt(*device, *candidates.front(), kPromptFromOptions, &TemplateAnswerFromOptions);
        return true;
    }
    return false;
}

bool InputTemplates::ConsumeChanged()
{
    // Reading clears the flag, so several changes between two calls are reported as one.
    const bool changed = TemplateState().changed;
    TemplateState().changed = false;
    return changed;
}

void InputTemplates::MarkChanged()
{
    TemplateState().changed = true;
}

void InputTemplates::ResetSettings()
{
    InputTemplateState& s = TemplateState();
    s.chosen.clear();
    // Forgetting the prompts as well lets CheckPrompt offer presets again for joysticks that are
    // still connected.
    s.prompted.clear();
    s.changed = true;
}

bool InputTemplates::ParseSetting(const std::string& key, const std::string& value)
{
    constexpr size_t prefix = 9; // "Template."
    // A key that is only the prefix is refused, so an empty device key cannot be stored.
    if (key.size() <= prefix || strncasecmp(key.c_str(), "Template.", prefix) != 0)
        return false;
    // The device part is lowered because the map lookup is case-sensitive: "Template.ABC" is
    // stored under "abc".
    TemplateState().chosen[TemplatesLowerCase(key.substr(prefix))] = value;
    return true;
}

void InputTemplates::WriteSettings(std::ostream& out)
{
    out << "[Input]\n";
    for (const auto& [key, value] : TemplateState().chosen)
        out << "Template." << key << " = " << value << "\n";
}

std::map<std::string, std::string> InputTemplates::CopyChoices()
{
    return TemplateState().chosen;
}

void InputTemplates::SetChoices(const std::map<std::string, std::string>& choices)
{
    // Replaces the whole map without raising the changed flag; a caller that wants the bindings
    // applied again has to call MarkChanged.
    TemplateState().chosen = choices;
}
