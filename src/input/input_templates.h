#pragma once
// Input templates: the system's own controller presets, small .ini files under
// ruvane_data/controllers that say which joysticks they suit and which control each game
// action should use. A connected joystick without a recorded choice is offered its best
// preset once; the answer is kept per device in the profile's settings, and a chosen
// preset's bindings join player 0's actions whenever the key map is applied.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

class DeviceJoystick;
struct PlayerInputConfig;

struct InputTemplateRule {
    enum Kind : int32_t { kGamepad = 1, kName = 2, kVidPid = 3, kGuid = 4 };
    int32_t kind = 0;
    std::string value; // lower case
};

struct InputTemplateBinding {
    std::string action;
    std::string control;
    bool inverted = false;
};

struct InputTemplate {
    std::string id;          // the file name without its extension
    std::string displayName; // the Name key, or the id
    std::vector<InputTemplateRule> rules;
    std::vector<InputTemplateBinding> bindings;
};

// Parses one template file; false when it has no accepted match rule or no binding.
// fileName names the file in the warnings.
bool ParseInputTemplate(const std::string& text, const std::string& fileName, InputTemplate& out);
// Without blanks, tabs, CR and LF at either end.
std::string TrimInputTemplateText(const std::string& text);

class InputTemplates {
public:
    static constexpr const char* kFolder = "ruvane_data/controllers";
    static constexpr uint32_t kPromptDetected = 22;    // "§DEVICE§ detected. ..."
    static constexpr uint32_t kPromptFromOptions = 23; // "Also use the ..."

    static void Load();
    static void Load(const std::string& folder);
    static const std::vector<InputTemplate>& List();

    static int32_t Match(const InputTemplate& t, const DeviceJoystick& device);
    static std::vector<const InputTemplate*> Candidates(const DeviceJoystick& device);
    static const InputTemplate* ChosenFor(const DeviceJoystick& device);
    static void Apply(PlayerInputConfig& config);

    static void OnConnected(const DeviceJoystick& device);
    static void OnDisconnected(const DeviceJoystick& device);
    static void CheckPrompt();
    static bool OfferFromOptions();

    static bool ConsumeChanged();
    static void MarkChanged();

    static void ResetSettings();
    static bool ParseSetting(const std::string& key, const std::string& value);
    static void WriteSettings(std::ostream& out);
    static std::map<std::string, std::string> CopyChoices();
    static void SetChoices(const std::map<std::string, std::string>& choices);
    static std::string Trim(const std::string& text);
};
