#pragma once
// Switches LC_NUMERIC, while the object lives, to a locale whose decimal mark is a comma: an
// installed one, or a minimal one built for the test with localedef.

#include "support/temp_dir.h"

#include <clocale>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace testsupport {

class CommaLocale {
public:
    CommaLocale()
    {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        saved_ = current ? current : "C";
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
            active_ = true;
            return;
        }
        dir_.WriteFile("comma.def", "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                                    "grouping 3;3\nEND LC_NUMERIC\n");
        const std::string command = "localedef -c -i '" + (dir_ / "comma.def") + "' -f UTF-8 '" +
                                    (dir_ / "xx_XX.UTF-8") + "' >/dev/null 2>&1";
        // localedef answers 1 for the warnings about the categories left out.
        const int status = std::system(command.c_str());
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
            return;
        const char* previous = std::getenv("LOCPATH");
        hadLocPath_ = previous != nullptr;
        if (previous)
            savedLocPath_ = previous;
        setenv("LOCPATH", dir_.Path().c_str(), 1);
        active_ = std::setlocale(LC_NUMERIC, "xx_XX.UTF-8") != nullptr;
    }
    ~CommaLocale()
    {
        std::setlocale(LC_NUMERIC, saved_.c_str());
        if (hadLocPath_)
            setenv("LOCPATH", savedLocPath_.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    bool Active() const { return active_ && std::atof("2.5") == 2.0; }

private:
    TempDir dir_;
    std::string saved_;
    std::string savedLocPath_;
    bool hadLocPath_ = false;
    bool active_ = false;
};

} // namespace testsupport
