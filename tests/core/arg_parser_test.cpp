/*
 * Checks how command-line words reach the handlers registered for them. A recorder registers five
 * options and notes each call as "name=value", so a case compares the calls and their order in one
 * step. The registry has a fixed size, and overrunning it ends the process.
 */
#include "core/arg_parser.h"
#include "platform/debugger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The handlers keep a pointer to this object, so it has to stay where it was built.
struct Recorder {
    std::vector<std::string> calls;
    ArgParser parser;
    Recorder()
    {
        for (const char* name : {"log", "gm", "nolog", "pos", "fps"})
            parser.Register(name, [this, name](const char* v) { calls.push_back(std::string(name) + "=" + v); });
    }
    void Parse(std::vector<const char*> words)
    {
        // An empty word takes the place of the program name.
        words.insert(words.begin(), "");
        parser.Parse(words.data(), uint32_t(words.size()));
    }
};

TEST(ArgParser, MatchesWholeNameIgnoringCaseAndPassesNextWordWithoutConsumingIt)
{
    struct Case {
        std::vector<const char*> words;
        std::vector<std::string> expected;
    };
    // A following option is passed as the value and is still matched itself, as "-pos" and "-fps"
    // show. Quotes are kept.
    const Case cases[] = {
        {{"-LOG", "file.txt"}, {"log=file.txt"}},
        {{"-log"}, {"log="}},
        {{"-gm", "5", "-nolog"}, {"gm=5", "nolog="}},
        {{"-pos", "-fps"}, {"pos=-fps", "fps="}},
        {{"-logx", "-lo", "-unknown", "-"}, {}},
        {{"-log", "\"a b.txt\""}, {"log=\"a b.txt\""}},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.Parse(c.words);
        EXPECT_EQ(r.calls, c.expected) << c.words[0];
    }
}

// 64 registrations fit.
TEST(ArgParser, SixtyFifthRegistrationIsFatal)
{
    EXPECT_DEATH(
        {
            platform::SetDebuggerOutputForced(true); // the report reaches stderr
            ArgParser parser;
            for (int i = 0; i < 65; ++i)
                parser.Register(("opt" + std::to_string(i)).c_str(), nullptr);
        },
        "Fatal: Assertion failure: 'registeredParserCount < kMaxNumParsers'");
}

} // namespace
