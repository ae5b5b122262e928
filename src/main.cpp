// The process entry: rebuilds the raw command line the engine splits itself.
#include "krv_instance.h"

#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    // The engine splits one command line the way the original platform hands it over;
    // arguments that hold blanks are quoted again so that they stay one word.
    static std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        const bool quote = std::strchr(argv[i], ' ') != nullptr && std::strchr(argv[i], '"') == nullptr;
        if (quote)
            commandLine += '"';
        commandLine += argv[i];
        if (quote)
            commandLine += '"';
    }
    return ProgramEntry(commandLine.data());
}
