// Every "UNIMPLEMENTED" report left in the program is one it makes on purpose: its function is
// among the prescribed report sites, so that missing behaviour cannot hide behind such a report
// (it says "Not built:" instead).

#include "support/prescribed_reports.h"

#include <gtest/gtest.h>

TEST(PrescribedReportSites, EveryUnimplementedReportOfTheProgramIsAPrescribedOne)
{
    const auto sites = testsupport::UnimplementedSitesInSource();
    // An empty site list would leave nothing to complain about and the test would pass, so a
    // plausible number of sites is demanded first.
    ASSERT_GT(sites.size(), 100u) << "the program's sources were not found";
    // Offending sites are collected instead of failing at the first, so one run names them all.
    std::string unlisted;
    for (const auto& [file, line] : sites)
        if (!testsupport::IsPrescribedSite(file, line))
            unlisted += file + ":" + std::to_string(line) + " in '" + testsupport::FunctionAt(file, line) + "'\n";
    EXPECT_TRUE(unlisted.empty()) << "reports outside the prescribed sites (missing behaviour says NOT_BUILT):\n"
                                  << unlisted;
}

TEST(PrescribedReportSites, AReportLineIsToldApartByTheFunctionThatHoldsIt)
{
    struct Case {
        std::string line;
        bool prescribed;
    };
    // GMLogin::Start holds prescribed reports; IntroDefaultFileSize holds none.
    unsigned start = 0, intro = 0;
    // The line number is looked up through the function's name, so edits elsewhere in that source
    // don't break the test. The last matching site wins.
    for (const auto& [file, line] : testsupport::UnimplementedSitesInSource())
        if (file == "game/login/gm_login.cpp" && testsupport::FunctionAt(file, line) == "GMLogin::Start")
            start = line;
    ASSERT_NE(start, 0u);
    // This function has no report and so no entry in the site list. The lines are scanned instead
    // until one falls inside it, with 0 meaning not found.
    for (unsigned line = 1; line < 400 && !intro; ++line)
        if (testsupport::FunctionAt("game/intro/gm_intro.cpp", line) == "IntroDefaultFileSize")
            intro = line;
    ASSERT_NE(intro, 0u);
    const std::string once = " >> Assertion failure (only reported once): 'false && \"UNIMPLEMENTED\"'";
    // Both the place and the text decide: a line inside GMLogin::Start is refused when its
    // assertion isn't the UNIMPLEMENTED one.
    const Case cases[] = {
        {"[ERROR] game/login/gm_login.cpp:" + std::to_string(start) + once, true},
        {"[ERROR] game/intro/gm_intro.cpp:" + std::to_string(intro) + once, false},
        {"[ERROR] game/login/gm_login.cpp:" + std::to_string(start) + " >> Assertion failure: 'x'", false},
        {"[ERROR] game/scenaric/entity/entity_check_point.cpp:30" + once, true},
        {"[WARN]  game/intro/gm_intro.cpp:12 >> Not built: something", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(testsupport::IsPrescribedReport(c.line), c.prescribed) << c.line;
    // Two of the four lines carry the "Not built:" mark, and the plain ones between them must not
    // be counted.
    const std::string log = "a\n[WARN]  game/x.cpp:3 >> Not built: one\nb\n[WARN]  game/y.cpp:9 >> Not built: two\n";
    EXPECT_EQ(testsupport::NotBuiltLines(log).size(), 2u);
}
