// The movie player interface: creation in a caller's block, gotos, variables with the
// caller's capacities, the advance by the injected clock, and text focus.
#include "flash/flash_player.h"
#include "flash/implementation/flash_resource.h"
#include "support/vmf_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using testsupport::VmfMovie;

namespace {

// The clock's time in seconds. It is never reset between tests, so a test either sets it itself or
// steps from the time of the last advance.
double gPlayerTestNow = 0.0;
double PlayerTestClock()
{
    return gPlayerTestNow;
}

// A player built by kaFlash in a block of its own, over the clock of the test; the
// default configuration and the clock are put back at the end.
struct PlayerTestMovie {
    // These three copies are member initialisers, so they are taken before the constructor body
    // changes the globals they save.
    FlashConfig savedConfig = gKaFlash.getFlashConfig();
    FlashClock savedClock = FlashClockSource();
    FlashTextInput savedInput = FlashTextInputHooks();
    std::vector<uint8_t> image;
    void* block = nullptr;
    FlashPlayer* player = nullptr;

    // The flags and the clock are set before the block is measured and the player built, because
    // the block size depends on the configuration. The text input hooks are emptied here, so a
    // test that wants its own hook installs it after construction.
    explicit PlayerTestMovie(const VmfMovie& m, uint8_t flags = kFlashFlagCatchUp) : image(m.Write())
    {
        gKaFlash.getFlashConfig().Flags = flags;
        FlashClockSource() = &PlayerTestClock;
        FlashTextInputHooks() = {};
        const size_t size = gKaFlash.BlockSize(image.data());
        // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
        // up to whole 64-byte units: 100 becomes 163 / 64 * 64 = 128.
        block = std::aligned_alloc(64, (size + 63) / 64 * 64);
        player = gKaFlash.CreatePlayer(block, image.data(), uint32_t(image.size()), "player.vmf", size);
    }
    // The player lives inside the block, so it is destroyed before the block is freed. The image
    // is a member and outlasts both.
    ~PlayerTestMovie()
    {
        kaFlash::DestroyPlayer(player);
        std::free(block);
        gKaFlash.getFlashConfig() = savedConfig;
        FlashClockSource() = savedClock;
        FlashTextInputHooks() = savedInput;
    }
    FlashResource& Movie() { return *player->Resource(); }
    // One frame's time on the clock, then the advance.
    void Step()
    {
        // The new time is counted from the movie's last advance and not from the current clock
        // value, so the step is one frame long whatever an earlier test left on the clock.
        gPlayerTestNow = Movie().lastAdvanceTime + Movie().frameDuration;
        player->Advance(0, false, false);
    }
};

VmfMovie PlayerTestSprites(uint16_t fps = 30)
{
    testsupport::VmfTimeline child;
    // The label follows the first ShowFrame, so it belongs to frame 2 of the child's three frames.
    child.ShowFrame().Label("on").ShowFrame().ShowFrame();
    VmfMovie m;
    m.frameRate = fps;
    m.root.Sprite(10, child).Place({.depth = 1, .character = 10, .name = "s"});
    for (int i = 0; i < 20; ++i)
        m.root.ShowFrame();
    return m;
}

} // namespace

TEST(FlashPlayer, CreationNeedsABlockAndABindableImage)
{
    EXPECT_EQ(gKaFlash.GetName(), "kaFlash");
    EXPECT_EQ(gKaFlash.GetVersion(1), 41);
    PlayerTestMovie ok(PlayerTestSprites());
    ASSERT_NE(ok.player, nullptr);
    EXPECT_TRUE(ok.Movie().IsBound());
    EXPECT_EQ(ok.Movie().owner, ok.player);
    alignas(64) uint8_t tiny[64];
    std::vector<uint8_t> image = PlayerTestSprites().Write();
    // The same 64-byte block is refused twice: first by a stated size of 3, then by its true size,
    // which is still less than this movie needs.
    EXPECT_EQ(gKaFlash.CreatePlayer(tiny, image.data(), uint32_t(image.size()), "x", 3), nullptr);
    EXPECT_EQ(gKaFlash.CreatePlayer(tiny, image.data(), uint32_t(image.size()), "x", sizeof tiny), nullptr);
    std::vector<uint8_t> damaged = PlayerTestSprites().Write(testsupport::VmfDamage::kChecksum);
    const size_t size = gKaFlash.BlockSize(damaged.data());
    // The memory comes from aligned_alloc, so the deleter has to be free and not delete[].
    std::unique_ptr<uint8_t[], void (*)(void*)> block(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64)),
                                                      &std::free);
    EXPECT_EQ(gKaFlash.CreatePlayer(block.get(), damaged.data(), uint32_t(damaged.size()), "x", size), nullptr);
    // The runtime area follows the counts of the header and the configuration.
    FlashConfig& c = gKaFlash.getFlashConfig();
    const uint32_t base = gKaFlash.PlayerBlockSize(image.data());
    c.numActionVar += 1;
    // One more action variable adds 80 bytes to the block. The configuration is shared, so the
    // count is lowered again afterwards.
    EXPECT_EQ(gKaFlash.PlayerBlockSize(image.data()), base + 80);
    c.numActionVar -= 1;
}

TEST(FlashPlayer, VariablesAreWrittenAndReadWithinTheirCapacities)
{
    PlayerTestMovie t(PlayerTestSprites());
    FlashPlayer& p = *t.player;
    t.Step();
    // The formatted text would be 40 times x followed by "-7", 42 characters in all. 31 of them
    // are kept, so the number at the end is lost.
    p.SetVariableFormat("/:f", "%s-%d", std::string(40, 'x').c_str(), 7);
    char text[64];
    ASSERT_TRUE(p.GetVariableText("/:f", text, sizeof text));
    EXPECT_EQ(std::string(text), std::string(31, 'x'));
    p.SetVariableInt("/:i", -5);
    p.SetVariableUInt("/s:u", 4294967295u);
    p.GetVariableText("/:i", text, sizeof text);
    EXPECT_STREQ(text, "-5");
    // The path without a leading slash finds the variable that was written as "/s:u".
    p.GetVariableText("s:u", text, sizeof text);
    EXPECT_STREQ(text, "4294967295");
    // The caller's capacity cuts the text.
    char small[4];
    // A capacity of 4 holds three characters and the terminator, so 4294967295 reads as "429". A
    // cut text still counts as found.
    EXPECT_TRUE(p.GetVariableText("/s:u", small, sizeof small));
    EXPECT_STREQ(small, "429");
    EXPECT_FALSE(p.GetVariableText("/:missing", small, sizeof small));
    // A missing variable empties the buffer, so the "429" of the previous read can't be mistaken
    // for its value.
    EXPECT_STREQ(small, "");
    const struct {
        const char* value;
        int32_t integer;
    } ints[] = {{"12.75", 12}, {"abc", 0}, {"  -42x", -42}, {"99999999999", 2147483647}};
    // Leading spaces are skipped, reading stops at the first character that is not part of the
    // integer, and a number too large for 32 bits ends at 2147483647. Text without a number gives
    // 0.
    for (const auto& c : ints) {
        p.SetVariableString("/:n", c.value);
        EXPECT_EQ(p.GetVariableInt("/:n"), c.integer) << c.value;
    }
    EXPECT_EQ(p.GetVariableInt("/:missing"), 0);
    float f = 1.0f;
    p.SetVariableFloat("/:g", 2.5f);
    EXPECT_TRUE(p.GetVariableFloat("/:g", f));
    EXPECT_FLOAT_EQ(f, 2.5f);
    p.SetVariableString("/:g", "3.25");
    EXPECT_TRUE(p.GetVariableFloat("/:g", f));
    EXPECT_FLOAT_EQ(f, 3.25f);
    EXPECT_FALSE(p.GetVariableFloat("/:none", f));
    // A failed read writes 0 over the 3.25 that f still held.
    EXPECT_FLOAT_EQ(f, 0.0f);
    const char* shown = "the game's own text";
    p.SetVariableStringRef("/:r", shown);
    p.GetVariableText("/:r", text, sizeof text);
    EXPECT_STREQ(text, shown);
}

TEST(FlashPlayer, GotosAndSprites)
{
    PlayerTestMovie t(PlayerTestSprites());
    FlashPlayer& p = *t.player;
    t.Step(); // frame 1 places the sprite
    FlashSprite* s = t.Movie().root.FindSprite("s");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(p.HasSprite("/s"));
    EXPECT_FALSE(p.HasSprite("/nothing"));
    p.StopSprite("/s");
    const int32_t frame = s->frame;
    // Frame -1 leaves the position alone and changes only the play state, so here it restarts the
    // sprite that StopSprite halted.
    p.GotoFrame(-1, "/s", true);
    EXPECT_EQ(s->frame, frame);
    EXPECT_EQ(s->playState, kFlashPlaying);
    // Frame numbers start at 1, so 0 is raised to 1.
    p.GotoFrame(0, "/s", false);
    EXPECT_EQ(s->targetFrame, 1);
    EXPECT_EQ(s->playState, kFlashStopped);
    // Labels match without regard to case: "ON" finds the child's "on".
    p.GotoLabel("ON", "/s", false);
    gPlayerTestNow += 1.0;
    t.player->Advance(0, true, false);
    EXPECT_TRUE(p.IsOnLabel("/s", "on"));
    EXPECT_FALSE(p.IsOnLabel("/s", "off"));
    FlashSpriteRef ref;
    EXPECT_TRUE(p.GetSprite("/s", ref));
    EXPECT_EQ(ref.Sprite(), s);
    EXPECT_FALSE(p.GetSprite("/none", ref));
    // The handle pointed at s before this call. A failed lookup empties it instead of leaving the
    // old sprite in place.
    EXPECT_TRUE(ref.IsEmpty());
    EXPECT_TRUE(p.ShowSprite("/s", false));
    EXPECT_FALSE(s->flags & kFlashSpriteVisible);
    EXPECT_FALSE(p.ShowSprite("/none"));
    p.SetSpriteProperty("/s", kFlashPropX, 12.0f);
    EXPECT_FLOAT_EQ(s->GetProperty(kFlashPropX), 12.0f);
    // Calls that take a path must not leave traces: the current target is the root again and no
    // movie stays active.
    EXPECT_EQ(t.Movie().currentTarget, &t.Movie().root);
    EXPECT_EQ(gpActiveFlashResource, nullptr);
}

TEST(FlashPlayer, AdvanceFollowsTheClock)
{
    for (const bool catchUp : {false, true}) {
        PlayerTestMovie t(PlayerTestSprites(32), catchUp ? kFlashFlagCatchUp : 0);
        gPlayerTestNow = 100.0;
        t.player->Advance(0, true, false); // reset: no frame
        EXPECT_EQ(t.Movie().root.frame, 1);
        // At 32 frames a second a frame lasts 0.03125 s, so this is exactly three frames, and both
        // numbers are exact in binary. With catch-up the counter goes from 1 to 4, without it only
        // to 2. In neither case is a fraction carried over.
        gPlayerTestNow += 0.09375;
        t.player->Advance(0, false, false);
        EXPECT_EQ(t.Movie().root.frame, catchUp ? 4 : 2);
        EXPECT_NEAR(t.Movie().carriedFraction, 0.0f, 1e-4f);
    }
}

TEST(FlashPlayer, TypingChangesABoundGameBufferAndFocusFollowsTheNames)
{
    testsupport::VmfFont font{.id = 20, .bitmap = 21, .glyphs = {{.code = 'k', .advance = 400}}};
    VmfMovie m;
    m.root.Bitmap({.id = 21, .width = 8, .height = 8}).Font(font);
    m.root.EditText({.id = 5, .bounds = {0, 4000, 0, 1000}, .font = 20, .variable = "/:login"});
    m.root.Place({.depth = 1, .character = 5}).ShowFrame().ShowFrame();
    PlayerTestMovie t(m, kFlashFlagTextInput);
    static int typedCount;
    typedCount = 0;
    // Two characters are delivered and then 0. The counter is static because the lambda captures
    // nothing, and it is zeroed above so that a repeated run types again.
    FlashTextInputHooks().nextCharacter = [] { return uint16_t(typedCount++ < 2 ? 'k' : 0); };
    t.Step();
    char login[8] = "";
    // The field's variable and the bound buffer share the name "/:login", which is how text typed
    // into the field reaches the array.
    t.player->BindVariableBuffer("/:login", login, sizeof login);
    EXPECT_FALSE(t.player->SetTextFocus("nothing"));
    // The focus name is matched without regard to case, while a name that no field carries is
    // refused.
    ASSERT_TRUE(t.player->SetTextFocus("/:LOGIN"));
    t.player->Advance(0, true, false);
    t.player->Advance(0, true, false);
    EXPECT_STREQ(login, "kk");
    t.player->ClearTextFocus();
    EXPECT_EQ(t.Movie().focus.focused, nullptr);
}
