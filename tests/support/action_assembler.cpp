/*
 * Turns a text listing into action bytes in several passes. AsmSplit cuts the text into statements
 * of tokens, and AssembleActions encodes each statement as an AsmAction while noting labels as
 * action indices. Once the sizes are known it gives the actions their SWF offsets, then fills in
 * the label branches and writes the aligned output. Branch distances are therefore measured in the
 * packed SWF layout and not in the bytes emitted here.
 */
#include "support/action_assembler.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

namespace testsupport {

namespace {

struct AsmShortAction {
    const char* name;
    uint8_t code;
};

// Actions written by name alone; tokens after such a name are ignored. Call is the one entry from
// 0x80 up, so it is written with a length of 0.
constexpr AsmShortAction kAsmShortActions[] = {
    {"NextFrame", 0x04},   {"PreviousFrame", 0x05}, {"Play", 0x06},          {"Stop", 0x07},
    {"ToggleQuality", 0x08}, {"StopSounds", 0x09},  {"Add", 0x0A},           {"Subtract", 0x0B},
    {"Multiply", 0x0C},    {"Divide", 0x0D},        {"Equals", 0x0E},        {"Less", 0x0F},
    {"And", 0x10},         {"Or", 0x11},            {"Not", 0x12},           {"StringEquals", 0x13},
    {"StringLength", 0x14}, {"StringExtract", 0x15}, {"Pop", 0x17},          {"ToInteger", 0x18},
    {"GetVariable", 0x1C}, {"SetVariable", 0x1D},   {"SetTarget2", 0x20},    {"StringAdd", 0x21},
    {"GetProperty", 0x22}, {"SetProperty", 0x23},   {"CloneSprite", 0x24},   {"RemoveSprite", 0x25},
    {"Trace", 0x26},       {"StartDrag", 0x27},     {"EndDrag", 0x28},       {"StringLess", 0x29},
    {"RandomNumber", 0x30}, {"MBStringLength", 0x31}, {"CharToAscii", 0x32}, {"AsciiToChar", 0x33},
    {"GetTime", 0x34},     {"Call", 0x9E},
};

struct AsmToken {
    std::string text;
    // Keeps quoted text apart from words: "loop:" in quotes is no label, and "1.5" in quotes is
    // pushed as text.
    bool quoted = false;
};

std::vector<std::vector<AsmToken>> AsmSplit(const std::string& listing)
{
    // Starts with one empty statement so that back() is valid for the first token. Blank lines
    // leave empty statements, which the caller skips.
    std::vector<std::vector<AsmToken>> statements(1);
    for (size_t i = 0; i < listing.size();) {
        const char c = listing[i];
        if (c == '\n' || c == ';') {
            statements.emplace_back();
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '"') {
            // Runs to the next quote with no escapes, so a newline or ";" inside the quotes
            // belongs to the text.
            size_t end = listing.find('"', i + 1);
            if (end == std::string::npos)
                throw std::runtime_error("unterminated text in action listing");
            statements.back().push_back({listing.substr(i + 1, end - i - 1), true});
            i = end + 1;
        } else {
            size_t end = i;
            while (end < listing.size() && !std::strchr(" \t\r\n;\"", listing[end]))
                ++end;
            statements.back().push_back({listing.substr(i, end - i), false});
            i = end;
        }
    }
    return statements;
}

struct AsmAction {
    uint16_t code = 0;
    std::vector<uint8_t> data;
    std::string branchLabel; // Jump, If, WaitForFrame2 to a label
    // Position in the packed SWF layout, known only after the actions before this one have their
    // final size.
    uint32_t swfOffset = 0;
};

void AsmPutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

bool AsmIsNumber(const std::string& text)
{
    // strtod stops at the terminator of an empty text too, so without this test a missing operand
    // would pass for a number.
    if (text.empty())
        return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end && *end == 0;
}

} // namespace

// Throws on unterminated text, an unknown action name or an unknown label. An empty listing gives
// just the two zero bytes of the end code.
std::vector<uint8_t> AssembleActions(const std::string& listing)
{
    std::vector<AsmAction> actions;
    std::map<std::string, size_t> labels; // label -> index of the action it names
    for (std::vector<AsmToken>& tokens : AsmSplit(listing)) {
        // A loop, since several labels may stand before one action. A label names the next action
        // pushed, even one in a later statement, and a repeated label takes its last position.
        while (!tokens.empty() && !tokens[0].quoted && tokens[0].text.size() > 1 && tokens[0].text.back() == ':') {
            labels[tokens[0].text.substr(0, tokens[0].text.size() - 1)] = actions.size();
            tokens.erase(tokens.begin());
        }
        if (tokens.empty())
            continue;
        const std::string& name = tokens[0].text;
        AsmAction a;
        bool known = false;
        for (const AsmShortAction& s : kAsmShortActions) {
            if (name == s.name) {
                a.code = s.code;
                known = true;
            }
        }
        // A missing operand reads as empty text: GetURL with one argument still writes two
        // strings, and a missing number becomes 0.
        auto argText = [&](size_t i) { return i < tokens.size() ? tokens[i].text : std::string(); };
        auto putText = [&](const std::string& text) {
            a.data.insert(a.data.end(), text.begin(), text.end());
            a.data.push_back(0);
        };
        // Writes two data bytes in either case, so that the action's size is final before offsets
        // are computed. A number is kept as the distance itself; a label leaves 0 here, to be
        // replaced in the output loop.
        auto branch = [&](uint16_t code) {
            a.code = code;
            const std::string target = argText(1);
            if (AsmIsNumber(target)) {
                AsmPutU16(a.data, uint16_t(int16_t(std::strtol(target.c_str(), nullptr, 0))));
            } else {
                a.branchLabel = target;
                AsmPutU16(a.data, 0);
            }
        };
        if (known) {
            if (a.code == 0x9E) // Call has no data but a long code
                a.data.clear();
        } else if (name == "Push") {
            // Each value is a type byte and its data: 0 and zero-terminated text, or 1 and a
            // little-endian float. Push "a" 1 gives 00 61 00 01 00 00 80 3F.
            a.code = 0x96;
            for (size_t i = 1; i < tokens.size(); ++i) {
                if (tokens[i].quoted) {
                    a.data.push_back(0);
                    putText(tokens[i].text);
                } else {
                    const float f = std::strtof(tokens[i].text.c_str(), nullptr);
                    uint32_t bits;
                    std::memcpy(&bits, &f, 4);
                    a.data.push_back(1);
                    for (int k = 0; k < 4; ++k)
                        a.data.push_back(uint8_t(bits >> (8 * k)));
                }
            }
        } else if (name == "GotoFrame") {
            a.code = 0x81;
            AsmPutU16(a.data, uint16_t(std::strtol(argText(1).c_str(), nullptr, 0)));
        } else if (name == "GetURL") {
            a.code = 0x83;
            putText(argText(1));
            putText(argText(2));
        } else if (name == "SetTarget") {
            a.code = 0x8B;
            putText(argText(1));
        } else if (name == "GoToLabel") {
            a.code = 0x8C;
            putText(argText(1));
        } else if (name == "GetURL2") {
            a.code = 0x9A;
            a.data.push_back(uint8_t(std::strtol(argText(1).c_str(), nullptr, 0)));
        } else if (name == "GotoFrame2") {
            a.code = 0x9F;
            a.data.push_back(uint8_t(std::strtol(argText(1).c_str(), nullptr, 0)));
        } else if (name == "Jump") {
            branch(0x99);
        } else if (name == "If") {
            branch(0x9D);
        } else if (name == "WaitForFrame2") {
            branch(0x8D);
        } else if (name == "Raw") {
            // The code follows C notation while the data bytes are hexadecimal without a prefix,
            // so "10" is 10 as a code but 16 as data. A code below 0x80 is written without its
            // data.
            a.code = uint16_t(std::strtol(argText(1).c_str(), nullptr, 0));
            for (size_t i = 2; i < tokens.size(); ++i)
                a.data.push_back(uint8_t(std::strtol(tokens[i].text.c_str(), nullptr, 16)));
        } else {
            throw std::runtime_error("unknown action in listing: " + name);
        }
        actions.push_back(std::move(a));
    }
    // SWF offsets: a short action counts 1 byte, a long one 3 + its data.
    uint32_t offset = 0;
    for (AsmAction& a : actions) {
        a.swfOffset = offset;
        offset += a.code < 0x80 ? 1 : 3 + uint32_t(a.data.size());
    }
    auto offsetOf = [&](const std::string& label) -> uint32_t {
        const auto it = labels.find(label);
        if (it == labels.end())
            throw std::runtime_error("unknown label in listing: " + label);
        // A label behind the last action has no action to point at and resolves to the total
        // length, where the end code stands.
        return it->second < actions.size() ? actions[it->second].swfOffset : offset;
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i < actions.size(); ++i) {
        AsmAction& a = actions[i];
        if (!a.branchLabel.empty()) {
            // Jump and If count from the end of their own action, 0x8D from its start. In "loop:
            // Push 1; If loop" Push takes 3 + 5 bytes, If starts at 8 and ends at 13, so the
            // distance is -13, stored as F3 FF.
            const uint32_t next = a.swfOffset + 3 + uint32_t(a.data.size());
            const int32_t by = a.code == 0x8D ? int32_t(offsetOf(a.branchLabel)) - int32_t(a.swfOffset)
                                              : int32_t(offsetOf(a.branchLabel)) - int32_t(next);
            a.data[0] = uint8_t(by);
            a.data[1] = uint8_t(uint16_t(by) >> 8);
        }
        // The code takes two bytes here even for a short action, and odd data gets a padding byte
        // that the stored length leaves out. This keeps the next action on an even position;
        // swfOffset counts neither addition.
        AsmPutU16(out, a.code);
        if (a.code >= 0x80) {
            AsmPutU16(out, uint16_t(a.data.size()));
            out.insert(out.end(), a.data.begin(), a.data.end());
            if (a.data.size() % 2)
                out.push_back(0);
        }
    }
    AsmPutU16(out, 0);
    return out;
}

} // namespace testsupport
