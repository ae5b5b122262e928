/*
 * Runs a program through the shell with each word quoted, reads its merged output to the end of
 * the pipe, and then takes the exit code.
 */
#include "support/run_program.h"

#include <cstdio>
#include <sys/wait.h>

namespace testsupport {
namespace {

// Single quotes keep every character but the quote itself; a quote is closed, escaped and reopened.
std::string ShellQuoted(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word) {
        // For example, it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    std::string command = ShellQuoted(program);
    for (const std::string& argument : arguments)
        command += " " + ShellQuoted(argument);
    command += " 2>&1";

    ProgramResult result;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    // pclose closes the pipe and waits for the shell, so the output is read to its end first;
    // without a normal exit, exitCode stays -1.
    int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace testsupport
