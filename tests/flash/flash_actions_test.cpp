// The action interpreter, on short listings run as frame scripts and button actions.
#include "core/mutex.h"
#include "flash/implementation/flash_resource.h"
#include "flash_test_movie.h"
#include "support/action_assembler.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using testsupport::AssembleActions;
using testsupport::VmfMovie;
using testsupport::VmfTimeline;

namespace {

// Runs the listing as the root's only frame script (with a child sprite "a" of two frames)
// and gives the stack's top as text ("<empty>" when nothing is left).
std::string ActionsTestTop(const std::string& listing, FlashTestMovie** keep = nullptr)
{
    // The two frames of the child show up in the results: the case that reads property 5 of "a"
    // expects 2.
    VmfTimeline a;
    a.ShowFrame().ShowFrame();
    VmfMovie m;
    // "a" is placed ahead of the script in the same frame, so the listing can already reach it by
    // name. In the other order a path such as "a:w" would have no sprite to lead to.
    m.root.Sprite(1, a).Place({.depth = 1, .character = 1, .name = "a"}).Action(AssembleActions(listing)).ShowFrame();
    auto* t = new FlashTestMovie(m);
    t->Tick();
    // The top is taken off the stack and copied into a string before the movie can be deleted. A
    // test that keeps the movie therefore finds one entry fewer than the listing left.
    std::string top = t->movie.stack.Count() ? t->movie.stack.PopText() : "<empty>";
    // With keep the movie outlives the call and belongs to the caller, who has to delete it.
    // Without it the movie ends here, and nothing but the text comes back.
    if (keep)
        *keep = t;
    else
        delete t;
    return top;
}

} // namespace

// Each listing runs in a movie of its own, so no variable or stack entry carries over from one
// case to the next.
TEST(FlashActions, EdgeCasesOfTheListings)
{
    // Jumps are held to the list. Jump -100 goes back to its start: on the first pass "x" is
    // missing and If falls through, on the second it is 1 and the script leaves by "done". Jump
    // 100 ends the list before its Push, and an If on an empty stack does not jump.
    const struct {
        // Texts are cut, not refused. The 20 a's and 20 b's join to 31 characters, so 11 b's
        // remain. StringExtract counts from 1: start 2 and count 3 of "abcdef" give "bcd", a count
        // of 40 stops at the end, and a start of 9 or a count of -2 gives an empty text.
        const char* listing;
        // Results are compared as text, numbers included. 1 divided by 0 goes on as a number
        // through Multiply and comes out of ToInteger as 2147483648, two to the 31st. An empty
        // result differs from "<empty>": a missing variable pushes an empty text, while the latter
        // means that the stack holds nothing.
        const char* top;
    } cases[] = {
        {"Push \"a\"; Jump 0; Push \"b\"", "b"},
        {"Push \"x\"; GetVariable; If done; Push \"x\" 1; SetVariable; Jump -100; done: Push \"again\"", "again"},
        {"Jump 100; Push \"no\"", "<empty>"},
        {"If skip; Push \"kept\"; skip:", "kept"},
        {"Push 3 3; Equals; Push 1; Add", "2"},
        {"Push \"pear\" \"apple\"; StringLess", "1"},
        {"Push 2 1; Less", "0"},
        {"Push \"abc\" \"def\"; StringAdd", "abcdef"},
        {"Push \"aaaaaaaaaaaaaaaaaaaa\" \"bbbbbbbbbbbbbbbbbbbb\"; StringAdd", "aaaaaaaaaaaaaaaaaaaabbbbbbbbbbb"},
        {"Push \"abcdef\" 2 3; StringExtract", "bcd"},
        {"Push \"abcdef\" 2 40; StringExtract", "bcdef"},
        {"Push \"abcdef\" 9 2; StringExtract", ""},
        {"Push \"abcdef\" 1 -2; StringExtract", ""},
        {"Push \"\" 12.4; GetProperty", "1"},
        {"Push \"\" 19; GetProperty", "0"},
        {"Push \"a\" 5; GetProperty", "2"},
        {"Push \"a\" 13; GetProperty", "a"},
        {"Push \"a\" 7; GetProperty", "1"},
        {"Push 7.9; ToInteger", "7"},
        {"Push \"hello\"; StringLength", "5"},
        {"Push 65; AsciiToChar", "A"},
        {"Push \"\\xff\"; Pop; Push \"A\"; CharToAscii", "65"},
        {"Push 1 0; Divide; Push 1; Multiply; ToInteger", "2147483648"},
        {"Push \"v\" 2.5; SetVariable; Push \"v\"; GetVariable", "2.5"},
        {"Push \"a:w\" \"in a\"; SetVariable; Push \"a:w\"; GetVariable", "in a"},
        {"Push \"missing\"; GetVariable", ""},
        {"Push 0; Not", "1"},
        {"Push 2 0; Or", "1"},
        {"Push 2 0; And", "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ActionsTestTop(c.listing), c.top) << c.listing;
}

// A name pushed by the same Push of a loop is found once per run and found again when what it
// names changes: the target, a variable that comes, and a variable moved when another
// sprite's variables go ("y" of "a" and "z" of the root share a bucket).
TEST(FlashActions, ConstantNamesOfALoopFollowTheirVariables)
{
    // In the first listing "w" is missing on pass one, so the loop sets it and goes round again.
    // The same Push must then find the new variable; an absence remembered from pass one would
    // leave an empty text. In the second the target turns to "a" between the passes, and both "v"
    // and "n" must then be those of "a".
    const struct {
        // In the third and fourth listings RemoveSprite takes "y" away between two uses of "z".
        // The fourth also writes through the repeated name: pass one stores 0 + 5 in "z", pass two
        // stores 1 + 5, and the read after the loop gives 6.
        const char* listing;
        // The Pop in the first three loops drops the value read by the pass before, so the top
        // comes from the last pass.
        const char* top;
    } cases[] = {
        {"Push \"n\" 0; SetVariable\n"
         "loop: Push \"w\"; GetVariable; Push \"n\"; GetVariable; If done\n"
         "Pop; Push \"w\" \"set\"; SetVariable; Push \"n\" 1; SetVariable; Jump loop\n"
         "done:",
         "set"},
        {"SetTarget \"a\"; Push \"v\" \"in a\"; SetVariable; Push \"n\" 1; SetVariable; SetTarget \"\"\n"
         "Push \"v\" \"in root\"; SetVariable; Push \"n\" 0; SetVariable\n"
         "loop: Push \"v\"; GetVariable; Push \"n\"; GetVariable; If done; Pop; SetTarget \"a\"; Jump loop\n"
         "done:",
         "in a"},
        {"SetTarget \"a\"; Push \"y\" 1; SetVariable; SetTarget \"\"\n"
         "Push \"z\" 7; SetVariable; Push \"n\" 0; SetVariable\n"
         "loop: Push \"z\"; GetVariable; Push \"n\"; GetVariable; If done\n"
         "Pop; Push \"a\"; RemoveSprite; Push \"n\" 1; SetVariable; Jump loop\n"
         "done:",
         "7"},
        {"SetTarget \"a\"; Push \"y\" 1; SetVariable; SetTarget \"\"; Push \"n\" 0; SetVariable\n"
         "loop: Push \"z\" \"n\"; GetVariable; Push 5; Add; SetVariable; Push \"n\"; GetVariable; If done\n"
         "Push \"a\"; RemoveSprite; Push \"n\" 1; SetVariable; Jump loop\n"
         "done: Push \"z\"; GetVariable",
         "6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ActionsTestTop(c.listing), c.top) << c.listing;
}

TEST(FlashActions, SetPropertyTakesTextsAndTargetsThatAreMissingAreLogged)
{
    FlashTestMovie* t = nullptr;
    // The value is a text here and is read as a number: "1" gives 1 and shows the sprite, while
    // "true" further down reads as 0 and hides it.
    ActionsTestTop("Push \"a\" 7 \"1\"; SetProperty", &t);
    FlashSprite* a = t->Find("a");
    EXPECT_TRUE(a->flags & kFlashSpriteVisible);
    // The kept movie has to go before the next call, which overwrites the pointer.
    delete t;
    ActionsTestTop("Push \"a\" 7 \"true\"; SetProperty; Push \"a\" 0 12.5; SetProperty", &t);
    a = t->Find("a");
    EXPECT_FALSE(a->flags & kFlashSpriteVisible);
    // Positions are stored in twips, 20 to a pixel, so 12.5 becomes 12.5 * 20 = 250.
    EXPECT_FLOAT_EQ(a->local.matrix.tx, 250.0f);
    delete t;
    // The capture has to begin before the listing runs, since the messages are written during its
    // tick.
    testsupport::StderrLog capture;
    ActionsTestTop("Push \"nope\" 0 1; SetProperty; Push \"nope\" 0; GetProperty");
    const std::string log = capture.Stop();
    // Both messages are searched for word for word, so a change to either text in the interpreter
    // has to be made here as well.
    EXPECT_NE(log.find("SetProperty: cannont find the sprite 'nope'"), std::string::npos) << log;
    EXPECT_NE(log.find("GetProperty: cannot find sprite 'nope'"), std::string::npos) << log;
}

TEST(FlashActions, AMissingTargetSkipsToTheNextTargetChange)
{
    FlashTestMovie* t = nullptr;
    testsupport::StderrLog quiet;
    // Play and the first Push fall between the failed SetTarget and the next one, so neither runs.
    // The empty path then ends the skipping.
    EXPECT_EQ(ActionsTestTop("SetTarget \"nothere\"; Play; Push \"skipped\"; SetTarget \"\"; Push \"after\"", &t), "after");
    // The helper has already popped "after". Nothing beneath it shows that "skipped" was not
    // pushed.
    EXPECT_EQ(t->movie.stack.Count(), 0u);
    delete t;
    ActionsTestTop("SetTarget \"a\"; Stop; SetTarget \"\"; Push \"x\" 1; SetVariable", &t);
    // Stop reached the sprite and not the root that owns the script.
    EXPECT_EQ(t->Find("a")->playState, kFlashStopped);
    EXPECT_NE(t->movie.vars.Find("x", 0), nullptr); // the empty path is the saved target again
    delete t;
}

TEST(FlashActions, MovieCommandsReachTheHandlerWithTheMutexReleased)
{
    // The handler is a lambda without captures, so it can reach the two lists only because they
    // are static. They outlast the test body and are cleared first, so that a repeated run starts
    // empty.
    static std::vector<std::string> messages;
    static std::vector<bool> locked;
    messages.clear();
    locked.clear();
    VmfMovie m;
    // The plain address is no movie command and must not show up in the handler. The other two
    // lose their "FSCommand:" prefix, and GetURL2 takes its address and target from the stack
    // instead of from the action itself.
    m.root.Action(AssembleActions("GetURL \"http://x\" \"\"; GetURL \"FSCommand:goma\" \"\"; Push \"FSCommand:sndp:ig\" \"t\"; GetURL2 0"))
        .ShowFrame();
    FlashConfig config;
    config.Flags |= kFlashFlagLockInAdvance;
    FlashTestMovie t(m, &config);
    ASSERT_TRUE(t.bound);
    t.movie.messageHandler = [](const char* message, FlashPlayer*) {
        messages.push_back(message);
        // The lock is sampled inside the call, because before and after it the mutex is held and
        // would tell nothing.
        locked.push_back(FlashMutex().IsLocked());
    };
    // The test holds the mutex across the tick, so the movie has to let it go around each handler
    // call and take it back afterwards. A handler that locked it from another thread would
    // otherwise wait for the tick to end.
    FlashMutex().Lock();
    t.Tick();
    EXPECT_TRUE(FlashMutex().IsLocked());
    FlashMutex().Unlock();
    EXPECT_EQ(messages, (std::vector<std::string>{"goma", "sndp:ig"}));
    EXPECT_EQ(locked, (std::vector<bool>{false, false}));
    // Two handler calls later the movie is still the active one.
    EXPECT_EQ(gpActiveFlashResource, &t.movie);
}

TEST(FlashActions, CallQueuesTheListsFromTheCalledFrameOn)
{
    VmfTimeline a;
    // The lists carry the markers 1 and 2, which RanMarkers gives back in the order they ran. A
    // list without a marker, such as the root's Call, shows as 0.
    a.Action(FlashTestMarkedList(1)).ShowFrame().Action(FlashTestMarkedList(2)).ShowFrame();
    VmfMovie m;
    m.root.Sprite(1, a).Place({.depth = 1, .character = 1, .name = "a"});
    m.root.Action(AssembleActions("Push \"a:0\"; Call")).ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.Tick(); // a runs its frame 1 list; the root's Call queues both of a's lists
    EXPECT_EQ(t.RanMarkers(), (std::vector<uint8_t>{1, 0}));
    // One tick takes the frame number from 1 to 2, and Call does not move it.
    EXPECT_EQ(t.Find("a")->frame, 2);
    t.ran.clear();
    t.Tick();
    // The two queued lists run now, along with the list of the second frame that "a" reaches by
    // itself, hence marker 2 twice.
    EXPECT_EQ(t.RanMarkers(), (std::vector<uint8_t>{1, 2, 2}));
}

TEST(FlashActions, FrameScriptGotosBackAndForward)
{
    // GotoFrame counts frames from 0, so 0 means frame 1 and 5 means frame 6.
    for (int target : {0, 5}) {
        VmfMovie m;
        for (int k = 1; k <= 7; ++k) {
            m.root.Action(FlashTestMarkedList(uint8_t(k)));
            // Frame 3 carries two lists, its marked one and then the goto. That gives the 3 and
            // the 0 at the head of both expected results.
            if (k == 3)
                m.root.Action(AssembleActions("GotoFrame " + std::to_string(target) + "; Play"));
            m.root.ShowFrame();
        }
        FlashTestMovie t(m);
        ASSERT_TRUE(t.bound);
        // Two ticks pass frames 1 and 2. Their markers are cleared so that the next tick shows
        // only frame 3 and what its goto brings.
        t.Tick(2);
        t.ran.clear();
        t.Tick();
        if (target == 0) {
            // Rewound: frame 1 shows in the same tick.
            EXPECT_EQ(t.RanMarkers(), (std::vector<uint8_t>{3, 0, 1}));
            EXPECT_EQ(t.movie.root.frame, 2);
        } else {
            // Frames 4 and 5 pass without their lists; frame 6 runs its own.
            EXPECT_EQ(t.RanMarkers(), (std::vector<uint8_t>{3, 0, 6}));
            // The frame number is one past the frame just shown: 7 after frame 6, as it is 2 after
            // frame 1 in the other branch.
            EXPECT_EQ(t.movie.root.frame, 7);
        }
    }
}

TEST(FlashActions, EndlessScriptsEndAtTheStepBudget)
{
    // The first list loops through a condition that stays true. In the second the Jump is the only
    // action, and -5 leads back to it.
    const char* listings[] = {"loop: Push 1; If loop", "Jump -5", "Push 0; WaitForFrame2 0"};
    for (const char* listing : listings) {
        VmfMovie m;
        m.root.Action(AssembleActions(listing)).ShowFrame();
        FlashTestMovie t(m);
        ASSERT_TRUE(t.bound);
        t.movie.stepBudget = 5000;
        // The new budget counts only from a reset on, so setting the field alone would leave the
        // tick on the old count.
        t.movie.ResetBudget();
        testsupport::StderrLog capture;
        t.Tick();
        // The second tick gets a full budget again, so it can run out again and would show a
        // second report.
        t.movie.ResetBudget();
        t.Tick();
        const std::string log = capture.Stop();
        const std::string line = "ran 5000 steps in one frame step";
        EXPECT_NE(log.find(line), std::string::npos) << listing;
        // The first and the last occurrence are the same one, so the line stands in the log
        // exactly once across both ticks.
        EXPECT_EQ(log.find(line), log.rfind(line)) << "reported once per movie";
    }
    // Two frames that send the timeline to each other.
    VmfMovie m;
    // Each script is a single action and ends by itself; only the gotos between the frames go on.
    // The steps therefore have to add up over the lists of one tick, not start over with each
    // list.
    m.root.Action(AssembleActions("GotoFrame 1")).ShowFrame().Action(AssembleActions("GotoFrame 0")).ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.movie.stepBudget = 5000;
    t.movie.ResetBudget();
    testsupport::StderrLog capture;
    t.Tick();
    EXPECT_NE(capture.Stop().find("ran 5000 steps"), std::string::npos);
}

TEST(FlashActions, ButtonKeyPressesRunOneRecordAndClearThePendingKey)
{
    VmfMovie m;
    m.root.Shape({.id = 1, .bounds = {0, 1, 0, 1}});
    // The key of a record sits in its conditions from bit 9 up: key 5 is 2560 and key 6 is 3072.
    // Each record stores its own number, so "k" tells which one ran.
    m.root.Button({.id = 2,
                   .hitShape = 1,
                   .conditions = {{.conditions = uint16_t(5 << 9), .actions = AssembleActions("Push \"k\" 5; SetVariable")},
                                  {.conditions = uint16_t(6 << 9), .actions = AssembleActions("Push \"k\" 6; SetVariable")}}});
    m.root.Place({.depth = 1, .character = 2}).ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.Tick();
    t.movie.pendingKey = 6;
    t.movie.root.RunButtonKeys();
    char text[8];
    EXPECT_TRUE(t.movie.vars.GetText(text, sizeof text, 0, "k"));
    EXPECT_STREQ(text, "6");
    // The key is used up by the record it ran, so a further call would not run it again for the
    // same press.
    EXPECT_EQ(t.movie.pendingKey, 0);
}

TEST(FlashActions, CallOfAFrameBeyondEveryNumberQueuesNothing)
{
    FlashTestMovie* t = nullptr;
    // The first name is a number too large for 32 bits, the second is neither a number nor a label
    // of "a". Both must be turned down without being cut to some valid frame.
    ActionsTestTop("Push \"a:99999999999\"; Call; Push \"a:nolabel\"; Call", &t);
    EXPECT_EQ(t->Find("a")->action.NumActions, 0);
    EXPECT_EQ(t->Find("a")->frame, 2);
    delete t;
}

// A list is decoded once and taken again while its bytes stay: bytes changed in place run as
// they read now, and a variable found by an earlier run is looked up again once it is gone.
TEST(FlashActions, ARunListIsTakenAgainOnlyWhileItsBytesAndVariablesStay)
{
    VmfTimeline a;
    a.ShowFrame();
    VmfMovie m;
    m.root.Sprite(1, a).Place({.depth = 1, .character = 1, .name = "a"}).ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.Tick();
    FlashSprite* sprite = t.Find("a");
    ASSERT_NE(sprite, nullptr);
    FlashResource& movie = t.movie;
    // The root's variables are kept under instance 0, so an id other than 0 is needed to tell the
    // sprite's variables from them.
    const uint32_t instance = uint32_t(sprite->instanceId);
    ASSERT_NE(instance, 0u);
    const auto run = [&](std::vector<uint8_t>& bytes) {
        movie.ResetBudget();
        // The list runs on the root's action object, but names are looked up in the current
        // target, so "x" and "y" land in the sprite.
        movie.currentTarget = sprite;
        // The list points straight at the vector's bytes. Running the same vector twice gives the
        // interpreter the same address and length, which is the case under test.
        movie.root.action.ExecuteActions(FlashActionList{bytes.data(), uint32_t(bytes.size())});
    };
    const auto text = [&](const char* name) {
        char out[32];
        return movie.vars.GetText(out, sizeof out, instance, name) ? std::string(out) : std::string("<none>");
    };

    // GetVariable replaces "x" on the stack by its value, and SetVariable then stores that value
    // in the "y" beneath it.
    std::vector<uint8_t> list = AssembleActions("Push \"x\" 1; SetVariable; Push \"y\" \"x\"; GetVariable; SetVariable");
    run(list);
    EXPECT_EQ(text("y"), "1");
    const std::vector<uint8_t> other = AssembleActions("Push \"x\" 2; SetVariable; Push \"y\" \"x\"; GetVariable; SetVariable");
    // Both lists must have the same length, so that the copy overwrites the old bytes in place and
    // neither address nor size gives the change away.
    ASSERT_EQ(other.size(), list.size());
    std::copy(other.begin(), other.end(), list.begin());
    run(list);
    EXPECT_EQ(text("y"), "2");

    std::vector<uint8_t> copy = AssembleActions("Push \"y\" \"x\"; GetVariable; SetVariable");
    movie.vars.SetFloat(5.0f, instance, "x");
    run(copy);
    EXPECT_EQ(text("y"), "5");
    // Both variables go, including the "x" that the earlier run of this list had found. The next
    // run reads an empty text, stores it in a new "y" and does not bring "x" back.
    movie.vars.RemoveInstance(instance);
    run(copy);
    EXPECT_EQ(text("x"), "<none>");
    EXPECT_EQ(text("y"), "");
    // "x" returns as a text where it was a number before, and the run must see it although the
    // last one found nothing.
    movie.vars.SetString("back", instance, "x");
    run(copy);
    EXPECT_EQ(text("y"), "back");
}

// Once a Push's constant name has its entry kept, the Push and the GetVariable or SetVariable
// after it run as one pair; the pair leaves the stack and the variables as the two actions do
// when the steps end between them, when the stack has no room for the Push, and for numbers,
// texts and a kept absence. The reference is the same list on bytes of its own (nothing kept).
TEST(FlashActions, APushAndTheVariableActionAfterItLeaveWhatTheTwoActionsLeave)
{
    VmfTimeline a;
    a.ShowFrame();
    VmfMovie m;
    m.root.Sprite(1, a).Place({.depth = 1, .character = 1, .name = "a"}).ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.Tick();
    FlashSprite* sprite = t.Find("a");
    ASSERT_NE(sprite, nullptr);
    FlashResource& movie = t.movie;
    const uint32_t instance = uint32_t(sprite->instanceId);
    // Each run begins from the same variables and an empty stack, so two runs differ only in what
    // the interpreter has kept for their bytes.
    const auto run = [&](std::vector<uint8_t>& bytes, int64_t steps, bool full) {
        movie.vars.SetFloat(3.0f, instance, "v");
        movie.vars.SetString("text", instance, "t");
        movie.stack.Reset();
        // Numbers are pushed until the count no longer grows, which fills the stack without
        // knowing its size. The first comparison is against a count that no stack has, so the loop
        // begins.
        for (uint32_t before = ~0u; full && before != movie.stack.Count();) {
            before = movie.stack.Count();
            movie.stack.PushNumber(float(before));
        }
        // One step ends the list right after the Push and two let the variable action run as well.
        movie.stepBudget = steps;
        movie.ResetBudget();
        movie.currentTarget = sprite;
        movie.root.action.ExecuteActions(FlashActionList{bytes.data(), uint32_t(bytes.size())});
        std::string left;
        // At most three entries are popped, top first, each followed by a bar. An empty text thus
        // still shows as a bar, which tells it from an empty stack.
        for (int i = 0; i < 3 && movie.stack.Count(); ++i)
            left += std::string(movie.stack.PopText()) + "|";
        char v[32], text[32];
        movie.vars.GetText(v, sizeof v, instance, "v");
        movie.vars.GetText(text, sizeof text, instance, "t");
        return left + " v=" + v + " t=" + text;
    };
    const struct {
        const char* listing;
        int64_t steps;
        bool full;
        // With one step "Push v 4" leaves "4|v|" and "v" at 3; with two the stack is empty and "v"
        // is 4.
        const char* left; // nullptr: as the reference leaves it
    } cases[] = {
        {"Push \"v\"; GetVariable", 1, false, "v| v=3 t=text"},
        {"Push \"v\"; GetVariable", 2, false, "3| v=3 t=text"},
        {"Push \"v\"; GetVariable", 2, true, nullptr},
        {"Push 5 \"v\"; GetVariable", 2, false, "3|5| v=3 t=text"},
        {"Push \"t\"; GetVariable", 2, false, "text| v=3 t=text"},
        {"Push \"gone\"; GetVariable", 2, false, "| v=3 t=text"},
        {"Push \"v\" 4; SetVariable", 1, false, "4|v| v=3 t=text"},
        {"Push \"v\" 4; SetVariable", 2, false, " v=4 t=text"},
        {"Push \"v\" 4; SetVariable", 2, true, nullptr},
        {"Push \"t\" \"new\"; SetVariable", 2, false, " v=3 t=new"},
    };
    // Every list stays in place to the end: a list at the place of an earlier one would be
    // taken for it.
    std::vector<std::vector<uint8_t>> lists;
    // The room is set aside up front because the reference to the first list of a pair is still
    // used after the second is added, and growth would leave it dangling.
    lists.reserve(2 * std::size(cases));
    for (const auto& c : cases) {
        std::vector<uint8_t>& kept = lists.emplace_back(AssembleActions(c.listing));
        // The copy has the same bytes at an address of its own, so its only run starts with
        // nothing kept.
        std::vector<uint8_t>& fresh = lists.emplace_back(kept);
        // This run only lets the interpreter keep the entry; the next one is measured. Its 100
        // steps are ample for these lists of two actions.
        run(kept, 100, false);
        const std::string pair = run(kept, c.steps, c.full);
        const std::string reference = run(fresh, c.steps, c.full);
        EXPECT_EQ(pair, reference) << c.listing << " in " << c.steps << " steps" << (c.full ? ", full" : "");
        if (c.left)
            EXPECT_EQ(pair, c.left) << c.listing << " in " << c.steps << " steps";
    }
}
