// Input templates: the file grammar, loading, matching, applying and the prompt.
#include "input_service_fixture.h"
#include "input/input_ui_hooks.h"
#include "support/temp_dir.h"

#include <sstream>

namespace {

// Pop-up, localisation and profile, recording what the templates ask of them.
class TemplateTestHooks : public InputUiHooks {
public:
    // Constructing the object installs it as the global hook and destroying it puts null back, so
    // the templates can reach it only while it is in scope.
    TemplateTestHooks() { SetInputUiHooks(this); }
    ~TemplateTestHooks() override { SetInputUiHooks(nullptr); }
    // The registered pointer is this object's address. The destructor of a copy would unregister
    // the original, so copying is ruled out.
    TemplateTestHooks(const TemplateTestHooks&) = delete;
    TemplateTestHooks& operator=(const TemplateTestHooks&) = delete;

    bool HasPopupService() const override { return true; }
    bool IsPopupOpen() const override { return open; }
    bool PopupBlocksInput() const override { return false; }
    // Nothing is shown: the request is recorded and the callback kept until Answer runs it. The
    // parameters are copied here because they are cleared again once the pop-up is up, which the
    // prompt test checks.
    void OpenMessagePopup(uint32_t interfaceString, const char* builtInText,
                          std::function<void(int32_t)> onAnswer) override
    {
        open = true;
        ++opened;
        lastString = interfaceString;
        lastText = builtInText;
        lastParams = params;
        answer = std::move(onAnswer);
    }
    bool HasLocalisation() const override { return true; }
    // Parameters are joined in the order they are set, for example "DEVICE=Virtual
    // Pad;TEMPLATE=Pad preset;", so a test compares names, values and order in one string.
    void SetLocalisationParam(const char* name, const char* text) override { params += std::string(name) + "=" + text + ";"; }
    void ClearLocalisationParams() override { params.clear(); }
    std::string CurrentProfileName() const override { return profile; }

    // Plays the user closing the pop-up. The flag drops before the callback runs, so code reached
    // from the callback already sees the pop-up closed. A pop-up must have been opened first,
    // because calling an empty std::function throws.
    void Answer(int32_t value)
    {
        open = false;
        answer(value);
    }

    bool open = false;
    int opened = 0;
    uint32_t lastString = 0;
    std::string lastText;
    std::string params;
    std::string lastParams;
    std::string profile = "Driver";
    std::function<void(int32_t)> answer;
};

TEST(InputTemplateGrammar, LinesRulesAndBindings)
{
    struct Case {
        const char* text;
        size_t rules, bindings;
        bool kept;
    };
    // Each row gives the rules and bindings that survive and whether the template is usable, which
    // takes at least one of both. Section names ignore case, and carriage returns, tabs and a
    // trailing ";" comment are dropped. A rule of an unknown kind or without its value is left out
    // but does not spoil the others, so the "Colour red" row still counts one rule.
    const Case cases[] = {
        {"[Template]\nMatch = Gamepad\n[Bindings]\nCAR_ACCEL = BUTTON_0\n", 1, 1, true},
        {"[template]\r\n  match=\tgamepad  \r\n[BINDINGS]\r\nCAR_ACCEL=BUTTON_0 ; comment\r\n", 1, 1, true},
        {"Match = Gamepad\n[Bindings]\nCAR_ACCEL = BUTTON_0\n", 0, 1, false}, // before any section
        {"[Template]\nMatch = Name\n[Bindings]\nCAR_ACCEL = BUTTON_0\n", 0, 1, false},
        {"[Template]\nMatch = Colour red\nMatch = VidPid 045e:028e\n[Bindings]\nA = B\n", 1, 1, true},
        {"[Template]\nMatch = Gamepad\n[Other]\nCAR_ACCEL = BUTTON_0\n", 1, 0, false},
        {"[Template]\nMatch = Gamepad\n[Bindings]\n# CAR_ACCEL = BUTTON_0\nno equals sign\n", 1, 0, false},
    };
    for (const Case& c : cases) {
        InputTemplate t;
        // No text in the table has a Name line, so the display name has to fall back to "pad" in
        // each row, including the rejected ones.
        t.id = "pad";
        EXPECT_EQ(ParseInputTemplate(c.text, "pad.ini", t), c.kept) << c.text;
        EXPECT_EQ(t.rules.size(), c.rules) << c.text;
        EXPECT_EQ(t.bindings.size(), c.bindings) << c.text;
        EXPECT_EQ(t.displayName, "pad") << c.text;
    }

    InputTemplate t;
    testsupport::StderrLog log;
    // The bare "Match = Name" is dropped with a log line while parsing goes on, so three Match
    // lines leave two rules.
    ParseInputTemplate("[Template]\nName = \"My \"\"Pad\"\"\"\nMatch = Name\nMatch = name   \"Xbox Controller\"\n"
                       "Match = GUID 03000000\n[Bindings]\nCAR_LEFT = \"LEFT\"   inverted\nCAR_RIGHT = RIGHT  Inverse\n"
                       "CAR_ACCEL = WHEEL_DOWN   INVERTED  \n",
                       "pad.ini", t);
    EXPECT_NE(log.Stop().find("pad.ini: invalid match rule 'Name'"), std::string::npos);
    // Only the outer pair of quotes is removed. Doubled quotes inside the value stay doubled.
    EXPECT_EQ(t.displayName, "My \"\"Pad\"\"");
    ASSERT_EQ(t.rules.size(), 2u);
    EXPECT_EQ(t.rules[0].kind, InputTemplateRule::kName);
    // Name values are stored in lower case and without their quotes.
    EXPECT_EQ(t.rules[0].value, "xbox controller");
    EXPECT_EQ(t.rules[1].kind, InputTemplateRule::kGuid);
    ASSERT_EQ(t.bindings.size(), 3u);
    EXPECT_EQ(t.bindings[0].control, "LEFT");
    // The word after the control inverts the binding in upper or lower case, but it must be
    // exactly "inverted": "Inverse" on CAR_RIGHT leaves the flag off.
    EXPECT_TRUE(t.bindings[0].inverted);
    EXPECT_FALSE(t.bindings[1].inverted);
    EXPECT_TRUE(t.bindings[2].inverted);
}

TEST(InputTemplateSettings, KeysAreLowerCasedAndWrittenInOrder)
{
    // A reset itself counts as a change. ConsumeChanged reports that once and clears it, so the
    // second call returns false.
    InputTemplates::ResetSettings();
    EXPECT_TRUE(InputTemplates::ConsumeChanged());
    EXPECT_FALSE(InputTemplates::ConsumeChanged());
    EXPECT_TRUE(InputTemplates::ParseSetting("Template.045E:028E", "xbox"));
    EXPECT_TRUE(InputTemplates::ParseSetting("template.0001:0002", "none"));
    // The prefix with nothing after it is no device key, and a key without the prefix is not a
    // template setting. Both are refused, so neither shows up in the written text below.
    EXPECT_FALSE(InputTemplates::ParseSetting("Template.", "x"));
    EXPECT_FALSE(InputTemplates::ParseSetting("Volume", "3"));
    std::ostringstream out;
    // Entries come out sorted by key, not in the order parsed: 0001:0002 was added second but is
    // written first. The hexadecimal digits of 045E are lower case by then.
    InputTemplates::WriteSettings(out);
    EXPECT_EQ(out.str(), "[Input]\nTemplate.0001:0002 = none\nTemplate.045e:028e = xbox\n");
    // CopyChoices hands out a copy, so the saved choices outlive the reset and can be put back.
    const auto saved = InputTemplates::CopyChoices();
    InputTemplates::ResetSettings();
    EXPECT_TRUE(InputTemplates::CopyChoices().empty());
    InputTemplates::SetChoices(saved);
    EXPECT_EQ(InputTemplates::CopyChoices().at("045e:028e"), "xbox");
    EXPECT_EQ(InputTemplates::Trim(" \t a b \r\n"), "a b");
    // The settings are global, so they are emptied again for the tests that follow.
    InputTemplates::ResetSettings();
}

// Adds a temporary folder of template files to the input service. Tests that call Install load
// this folder after it, since Install itself loads another one.
class InputTemplatesTest : public InputServiceTest {
protected:
    void WriteTemplate(const std::string& file, const std::string& text) { folder.WriteFile("controllers/" + file, text); }
    void Load() { InputTemplates::Load(folder / "controllers"); }

    testsupport::TempDir folder;
};

TEST_F(InputTemplatesTest, LoadingSortsFilesAndSkipsUnusableOnes)
{
    testsupport::StderrLog log;
    // A missing folder is no failure: the list is simply empty and the log says why.
    InputTemplates::Load(folder / "missing");
    EXPECT_TRUE(InputTemplates::List().empty());
    // Of these five files two are usable. The extension matches in any case, so A.INI counts, and
    // it sorts before b.ini although it is written later. c.ini has neither rule nor binding,
    // d.txt has the wrong extension, and sub/e.ini lies in a subfolder, which is not searched.
    WriteTemplate("b.ini", "[Template]\nMatch = Gamepad\n[Bindings]\nCAR_ACCEL = BUTTON_0\nCAR_BRAKE = BUTTON_1\n");
    WriteTemplate("A.INI", "[Template]\nName = First\nMatch = Gamepad\n[Bindings]\nCAR_ACCEL = BUTTON_0\n");
    WriteTemplate("c.ini", "[Template]\nName = Empty\n");
    WriteTemplate("d.txt", "[Template]\nMatch = Gamepad\n[Bindings]\nCAR_ACCEL = BUTTON_0\n");
    WriteTemplate("sub/e.ini", "[Template]\nMatch = Gamepad\n[Bindings]\nCAR_ACCEL = BUTTON_0\n");
    Load();
    const std::string text = log.Stop();
    ASSERT_EQ(InputTemplates::List().size(), 2u);
    // The id is the file name without its extension, with its case kept. The display name of b.ini
    // equals its id because the file gives no name.
    EXPECT_EQ(InputTemplates::List()[0].id, "A");
    EXPECT_EQ(InputTemplates::List()[1].displayName, "b");
    EXPECT_NE(text.find("/missing' does not exist; no input template available"), std::string::npos) << text;
    EXPECT_NE(text.find("Input template 'First' (A): 1 binding(s)"), std::string::npos) << text;
    EXPECT_NE(text.find("Input template 'b' (b): 2 binding(s)"), std::string::npos) << text;
    EXPECT_NE(text.find("Skipping input template '"), std::string::npos) << text;
    EXPECT_NE(text.find("c.ini' (no match rule or binding)"), std::string::npos) << text;
}

TEST_F(InputTemplatesTest, BestMatchFirstAndEqualScoresInFileOrder)
{
    // The file numbers run against the expected ranking, so file order alone cannot pass. The pad
    // is called "Virtual Pad", which the name rule "pad" fits, and neither rule of the fifth file
    // fits it, leaving four candidates.
    WriteTemplate("1_name.ini", "[Template]\nMatch = Name pad\n[Bindings]\nCAR_ACCEL = BUTTON_0\n");
    WriteTemplate("2_vidpid.ini", "[Template]\nMatch = VidPid 045E:028E\nMatch = Gamepad\n[Bindings]\nCAR_ACCEL = BUTTON_0\n");
    WriteTemplate("3_gamepad.ini", "[Template]\nMatch = Gamepad\n[Bindings]\nCAR_ACCEL = BUTTON_0\n");
    WriteTemplate("4_gamepad.ini", "[Template]\nMatch = Gamepad\n[Bindings]\nCAR_ACCEL = BUTTON_0\n");
    WriteTemplate("5_other.ini", "[Template]\nMatch = VidPid 0000:0000\nMatch = Name wheel\n[Bindings]\nA = B\n");
    testsupport::VirtualPad pad({});
    ASSERT_TRUE(pad.Ok()) << SDL_GetError();
    Install(); // loads the working folder's templates
    Load();
    const DeviceJoystick& joystick = *gKaDev.GetJoystick(0);
    const auto candidates = InputTemplates::Candidates(joystick);
    ASSERT_EQ(candidates.size(), 4u);
    EXPECT_EQ(candidates[0]->id, "2_vidpid");
    EXPECT_EQ(candidates[1]->id, "1_name");
    EXPECT_EQ(candidates[2]->id, "3_gamepad");
    EXPECT_EQ(candidates[3]->id, "4_gamepad");
    // Match returns the kind of the strongest rule that fits, here the VidPid rule although the
    // template's Gamepad rule fits as well. Zero means that no rule fits.
    EXPECT_EQ(InputTemplates::Match(InputTemplates::List()[1], joystick), InputTemplateRule::kVidPid);

    // A GUID rule beats them all; a device without ids never matches a VidPid rule.
    InputTemplate byGuid;
    byGuid.rules.push_back({InputTemplateRule::kGuid, joystick.GuidText()});
    EXPECT_EQ(InputTemplates::Match(byGuid, joystick), InputTemplateRule::kGuid);
    // Vendor and product are both 0 here, and the fifth template asks for 0000:0000. Equal zeros
    // must not count as a match, and "wheel" is not in "Bare", so the score is 0.
    testsupport::VirtualPad bare({SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0, 0, 6, 15, 0, false, "Bare"});
    gKaDev.NbMaxJoysticks = 1;
    DeviceJoystick other;
    ASSERT_TRUE(other.Open(uint32_t(bare.instanceId)));
    EXPECT_EQ(InputTemplates::Match(InputTemplates::List()[4], other), 0);
}

TEST_F(InputTemplatesTest, ChosenTemplateIsAppliedOnceThroughTheService)
{
    // Five bindings, of which three resolve: CAR_LEFT names an unknown control and NO_SUCH_ACTION
    // an unknown action. MAP resolves too, though it will find no free channel, which gives the
    // 3/5 in the log line checked below.
    WriteTemplate("xbox.ini", "[Template]\nName = \"Xbox pad\"\nMatch = VidPid 045e:028e\n[Bindings]\n"
                              "CAR_ACCEL = WHEEL_DOWN\nCAR_BRAKE = WHEEL_UP inverted\nCAR_LEFT = NO_SUCH_CONTROL\n"
                              "NO_SUCH_ACTION = BUTTON_0\nMAP = BUTTON_0\n");
    // Both the key and the template id are given in another case than the stored ones, and the
    // choice must still find "xbox".
    ASSERT_TRUE(InputTemplates::ParseSetting("Template.045E:028E", "XBOX"));
    Install();
    Load();
    Declare("CAR_ACCEL", "Keyboard", "Z");
    Declare("MAP", "Keyboard", "M");
    Action("MAP").AllocateBindings(1); // full once the key map is applied

    // Capturing starts before the pad exists, so the messages written while its connection is
    // handled are included.
    testsupport::StderrLog log;
    testsupport::VirtualPad pad({});
    ASSERT_TRUE(pad.Ok()) << SDL_GetError();
    Frame(); // connected: the key map is applied with the template
    Frame();
    const DeviceJoystick& joystick = *gKaDev.GetJoystick(0);
    EXPECT_EQ(InputTemplates::ChosenFor(joystick)->id, "xbox");
    ASSERT_EQ(Action("CAR_ACCEL").boundCount, 2);
    EXPECT_EQ(Action("CAR_ACCEL").bindings[0].control, joystick.FindControl("WHEEL_DOWN")); // in front
    EXPECT_EQ(Action("CAR_ACCEL").bindings[1].control, Key("Z"));
    EXPECT_EQ(Action("CAR_BRAKE").bindings[0].inverted, 1);

    // Bindings the action already holds are recognised, so applying twice does not use up its
    // channels.
    InputTemplates::Apply(config->playerInputConfigs[0]); // again: nothing added
    EXPECT_EQ(Action("CAR_ACCEL").boundCount, 2);
    EXPECT_EQ(Action("CAR_BRAKE").boundCount, 1);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Action 'MAP' has no free channel left for its input template binding 'BUTTON_0'"),
              std::string::npos) << text;
    EXPECT_NE(text.find("Input template 'Xbox pad' applied to 'Virtual Pad' (3/5 binding(s) resolved)"),
              std::string::npos) << text;

    // A template that no longer matches, or "none", gives no choice.
    InputTemplates::ParseSetting("Template.045e:028e", "none");
    EXPECT_EQ(InputTemplates::ChosenFor(joystick), nullptr);
}

TEST_F(InputTemplatesTest, PromptAsksOncePerDeviceAndStoresTheAnswer)
{
    WriteTemplate("pad.ini", "[Template]\nName = Pad preset\nMatch = Gamepad\n[Bindings]\nCAR_ACCEL = BUTTON_0\n");
    testsupport::VirtualPad pad({});
    ASSERT_TRUE(pad.Ok()) << SDL_GetError();
    Install();
    Load();
    TemplateTestHooks hooks;
    // An empty profile name holds the prompt back. The same pad is asked about as soon as a
    // profile exists.
    hooks.profile.clear();
    Frame();
    EXPECT_EQ(hooks.opened, 0); // no profile yet
    hooks.profile = "Driver";
    Frame();
    ASSERT_EQ(hooks.opened, 1);
    EXPECT_EQ(hooks.lastString, InputTemplates::kPromptDetected);
    EXPECT_EQ(hooks.lastParams, "DEVICE=Virtual Pad;TEMPLATE=Pad preset;");
    EXPECT_TRUE(hooks.params.empty());
    EXPECT_NE(hooks.lastText.find("detected. Use the"), std::string::npos);

    testsupport::StderrLog log;
    // The answers are numbered: 0 accepts and stores the template's id, 1 declines and stores
    // "none", 2 closes the pop-up and stores nothing.
    hooks.Answer(1);
    EXPECT_NE(log.Stop().find("Input template prompt for '045e:028e' closed (answer 1, profile 'Driver')"),
              std::string::npos);
    EXPECT_EQ(InputTemplates::CopyChoices().at("045e:028e"), "none");
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(hooks.opened, 1); // never asked again

    // Closing stores nothing, and the device is not asked again in this run.
    InputTemplates::ResetSettings();
    // With the stored "none" gone the pad has no choice again, so this frame opens the second
    // pop-up.
    Frame();
    ASSERT_EQ(hooks.opened, 2);
    hooks.Answer(2);
    EXPECT_TRUE(InputTemplates::CopyChoices().empty());
    Frame();
    EXPECT_EQ(hooks.opened, 2);

    // The options screen offers it again and stores yes without saving.
    EXPECT_TRUE(InputTemplates::OfferFromOptions());
    EXPECT_EQ(hooks.lastString, InputTemplates::kPromptFromOptions);
    // The reset above left the changed flag set. It is consumed here so that the last check sees
    // only what the answer does.
    InputTemplates::ConsumeChanged();
    hooks.Answer(0);
    EXPECT_EQ(InputTemplates::CopyChoices().at("045e:028e"), "pad");
    EXPECT_FALSE(InputTemplates::ConsumeChanged());
}

} // namespace
