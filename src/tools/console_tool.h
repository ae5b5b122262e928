#pragma once
// Small pieces the two console packers share: the console set-up of the log, the check
// that a command line names only known options, bounded option values and a progress
// line for long runs. Header-only, so each tool keeps compiling nothing but the option
// registry and the log of the core library.

#include "core/logger.h"
#include "platform/clock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace consoletool {

// Option values keep at most this many characters, as the original platform's path buffers did.
constexpr size_t kMaxOptionValue = 259;

inline std::string BoundedValue(const char* value)
{
    std::string text = value ? value : "";
    if (text.size() > kMaxOptionValue)
        text.resize(kMaxOptionValue);
    return text;
}

// Every message goes to standard output; a console tool never opens a log file.
inline void SetUpConsoleLog()
{
    GetLogSettings().consoleEcho = true;
}

inline bool EqualsIgnoringAsciiCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

struct OptionShape {
    const char* name;
    bool takesValue;
};

// True when every word is a known option or the value of the option before it. The
// option registry itself only warns about an unknown word; a tool treats it as a wrong
// command line and shows its usage, so that a typing error never runs a pack.
inline bool ArgumentsAreWellFormed(int argc, const char* const* argv, std::initializer_list<OptionShape> options)
{
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (!word || word[0] != '-') {
            LogMessage("Unexpected argument '%s'\n", word ? word : "");
            return false;
        }
        const OptionShape* shape = nullptr;
        for (const OptionShape& option : options) {
            if (EqualsIgnoringAsciiCase(option.name, word + 1)) {
                shape = &option;
                break;
            }
        }
        if (!shape) {
            LogMessage("Unknown option '%s'\n", word);
            return false;
        }
        if (shape->takesValue)
            ++i; // the value, which may itself begin with "-"
    }
    return true;
}

// Prints "  <done> of <total> <what>" at most once a second, starting one second after
// the run began, so that a short run stays quiet and a long one shows it is alive.
class Progress {
public:
    Progress(size_t total, const char* what)
        : total_(total), what_(what), start_(platform::MonotonicNs()), nextReport_(start_ + kSecondNs)
    {
    }

    void Update(size_t done) { Update(done, platform::MonotonicNs()); }

    // Returns true when a line was printed.
    bool Update(size_t done, uint64_t now)
    {
        if (now < nextReport_)
            return false;
        nextReport_ = now + kSecondNs;
        LogMessage("  %zu of %zu %s\n", done, total_, what_);
        return true;
    }

    uint64_t StartNs() const { return start_; }

private:
    static constexpr uint64_t kSecondNs = 1000000000ull;
    size_t total_;
    const char* what_;
    uint64_t start_;
    uint64_t nextReport_;
};

} // namespace consoletool
