/*
 * Lets a test play the HUD's part: calls that change the HUD land in maps and vectors, while
 * queries answer from public fields the test may change between two updates. The maps keep the
 * latest value for a variable, the vectors keep the calls in order. The render hook is only stored
 * here, so nothing is drawn until the test calls it with the stored user pointer; the resulting
 * quads are then recorded too.
 */
#pragma once
// A radio HUD that records what the radio asks of it: the HUD movie's variables and gotos,
// the menu openings and the render hooks; the menu's availability, page and state are set
// by the test.

#include "audio/radio/radio_hud.h"

#include <map>
#include <string>
#include <vector>

class FakeRadioHud : public RadioHud {
public:
    bool HasHudMovie() override { return hudMovie; }
    void SetVariableInt(const char* variable, int32_t value) override { ints[variable] = value; }
    void SetVariableString(const char* variable, const char* text) override { strings[variable] = text; }
    // The text is copied at the call, so a buffer the caller reuses later can't change the history
    // in refTexts. It goes to refs and not to strings, which keeps the two ways of setting a text
    // apart in the checks.
    void SetVariableStringRef(const char* variable, const char* text) override
    {
        refs[variable] = text;
        refTexts.push_back(text);
    }
    bool GetVariableText(const char* variable, char* buffer, size_t capacity) override
    {
        auto it = strings.find(variable);
        if (it == strings.end() || capacity == 0)
            return false;
        // copy() writes no terminator, hence the next line. With capacity 3, "Tone" becomes "To"
        // plus the zero.
        it->second.copy(buffer, capacity - 1);
        buffer[std::min(it->second.size(), capacity - 1)] = '\0';
        return true;
    }
    void GotoLabel(const char* label, const char* sprite, bool play) override
    {
        gotos.push_back(std::string("label ") + label + " " + sprite + (play ? " play" : " stop"));
    }
    void GotoFrame(const char* sprite, int32_t frame, bool play) override
    {
        gotos.push_back(std::string("frame ") + std::to_string(frame) + " " + sprite + (play ? " play" : " stop"));
    }
    bool GetSpriteRect(const char* sprite, float rect[4]) override
    {
        // One sprite has a rectangle; any other name fails and leaves rect untouched.
        if (std::string(sprite) != "/HUD/radio/radio_lure")
            return false;
        rect[0] = 10.0f, rect[1] = 20.0f, rect[2] = 64.0f, rect[3] = 32.0f;
        return true;
    }
    bool IsWorldBlocking() override { return worldBlocking; }
    bool IsMenuAvailable() override { return menuAvailable; }
    int32_t GetMenuPage() override { return menuPage; }
    int32_t GetMenuState() override { return menuState; }
    void OpenMenu(int32_t page) override { opened.push_back(page); }
    void RegisterRenderHook(const char* name, DrawHook hook, void* user) override
    {
        hookName = name;
        this->hook = hook;
        hookUser = user;
    }
    void UnregisterRenderHook(DrawHook h) override
    {
        // A hook other than the registered one is ignored. The name and user pointer stay after a
        // removal.
        if (h == hook)
            hook = nullptr;
    }
    FileCollection2D* GetCollection2D() override { return collection; }
    void DrawImageQuad(void* drawList, Material* material, const float rect[4]) override
    {
        quads.push_back({drawList, material, {rect[0], rect[1], rect[2], rect[3]}});
    }

    struct Quad {
        void* list;
        Material* material;
        std::vector<float> rect;
    };

    bool hudMovie = true;
    bool worldBlocking = false;
    bool menuAvailable = true;
    int32_t menuPage = kRadioPage;
    int32_t menuState = kMenuFullyOpen;
    // Borrowed: the test owns the collection and keeps it alive while a display uses it.
    FileCollection2D* collection = nullptr;
    std::map<std::string, int32_t> ints;
    std::map<std::string, std::string> strings;
    std::map<std::string, std::string> refs;
    std::vector<std::string> refTexts;
    std::vector<std::string> gotos;
    std::vector<int32_t> opened;
    std::vector<Quad> quads;
    std::string hookName;
    DrawHook hook = nullptr;
    void* hookUser = nullptr;
};
