/*
 * Options sit in a fixed array in registration order, and a linear search looks up each dashed
 * word. Of two equal names, the earlier registration wins. Handlers run inside Parse, in
 * command-line order, so an option must be registered before that call.
 */
#include "core/arg_parser.h"

#include "core/logger.h"

bool ArgParser::NamesMatch(const char* a, const char* b)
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
        // Both bytes are equal here, so a zero ends both strings; "no" against "nolog" has already
        // failed on 0 versus 'l'.
        if (ca == 0)
            return true;
    }
}

ArgParser& ArgParser::Instance()
{
    static ArgParser instance;
    return instance;
}

uint32_t ArgParser::Register(const char* name, Handler handler)
{
    ASSERT_FATAL(registeredParserCount < kMaxNumParsers);
    Slot& slot = slots[registeredParserCount];
    slot.name = name ? name : "";
    slot.handler = std::move(handler);
    return registeredParserCount++;
}

void ArgParser::Parse(const char* const* words, uint32_t count) const
{
    if (!words)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const char* word = words[i];
        if (!word || word[0] != '-')
            continue;
        const char* name = word + 1;
        const Slot* match = nullptr;
        for (uint32_t s = 0; s < registeredParserCount; ++s) {
            if (NamesMatch(slots[s].name.c_str(), name)) {
                match = &slots[s];
                break;
            }
        }
        if (!match) {
            LOG_WARN("Unknown cmdline argument '%s'\n", name);
            continue;
        }
        // For "-a -b" the handler of a receives "-b", and b is still looked up on the next turn;
        // the last word gets "".
        const char* value = (i + 1 < count && words[i + 1]) ? words[i + 1] : "";
        if (match->handler)
            match->handler(value);
    }
}
