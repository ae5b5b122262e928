#pragma once
// The process-wide registry of command-line options. Each unit that owns an option
// registers it during static initialisation; the engine's main function parses the
// command line once, before the log file is opened.

#include <cstdint>
#include <functional>
#include <string>

class ArgParser {
public:
    static constexpr uint32_t kMaxNumParsers = 64;
    using Handler = std::function<void(const char* value)>;

    // The one registry, created on first use (safe against concurrent first use).
    static ArgParser& Instance();

    ArgParser() = default;
    ArgParser(const ArgParser&) = delete;
    ArgParser& operator=(const ArgParser&) = delete;

    // Appends an option; a 65th registration stops the process.
    uint32_t Register(const char* name, Handler handler);

    // Matches every word that begins with "-" against the registered names (ASCII case
    // ignored, whole word) and calls the first matching handler with the next word,
    // which is not consumed. Unknown options are logged and ignored.
    void Parse(const char* const* words, uint32_t count) const;

    // Option names compare equal ignoring the case of ASCII letters, whole word only.
    static bool NamesMatch(const char* a, const char* b);

    uint32_t GetRegisteredCount() const { return registeredParserCount; }
    const char* GetName(uint32_t slot) const { return slot < registeredParserCount ? slots[slot].name.c_str() : nullptr; }

private:
    struct Slot {
        Handler handler;
        std::string name;
    };
    Slot slots[kMaxNumParsers];
    uint32_t registeredParserCount = 0;
};

// Registers an option from a static initialiser: static ArgRegistration r("nolog", [](const char*) {...});
struct ArgRegistration {
    ArgRegistration(const char* name, ArgParser::Handler handler)
    {
        ArgParser::Instance().Register(name, std::move(handler));
    }
};
