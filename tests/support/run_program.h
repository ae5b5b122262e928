#pragma once
// Runs a built program the way a user would and collects what it printed.

#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
    int exitCode = -1; // -1 when the program could not be started or did not exit normally
    std::string output; // standard output and standard error, in the order they were written
};

// Runs program with the arguments (each passed as one word, no shell expansion).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments);

} // namespace testsupport
