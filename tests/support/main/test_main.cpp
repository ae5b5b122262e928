// The main of every test executable: GoogleTest's, in a process where no message box waits for
// a person.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // A box shown on the tests' display would wait for a click that never comes, in a test of
    // this process as in the programs that the tests start (which inherit the setting): the
    // boxes write their text to standard error instead, as on a continuous-integration machine.
    setenv("CI", "1", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
