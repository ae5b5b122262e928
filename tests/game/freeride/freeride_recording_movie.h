/*
 * Lets a test check free ride's output without a real movie: the setters keep the last value
 * written for each path, label jumps pile up in call order, and the test fills the sprite set that
 * decides which paths exist.
 */
#pragma once
// A movie that records what free ride writes into it.

#include "game/freeride/freeride_movie.h"

#include <map>
#include <set>
#include <string>
#include <vector>

struct FreerideRecordingMovie : FreerideMovie {
    bool HasSprite(const char* path) override { return sprites.count(path) != 0; }
    void Show(const char* path, bool visible) override { shown[path] = visible; }
    // Stored as "path:label", the form Played must be given.
    void GotoLabel(const char* path, const char* label, bool) override { labels.emplace_back(std::string(path) + ":" + label); }
    void SetInt(const char* path, int32_t value) override { ints[path] = value; }
    void SetText(const char* path, const char* text) override { texts[path] = text; }
    bool GetText(const char* path, char* out, uint32_t capacity) override
    {
        // Text reads fail but still leave an empty string, so the buffer needs room for one
        // character.
        out[0] = '\0';
        return false;
    }
    bool Played(const std::string& entry) const
    {
        for (const std::string& l : labels)
            if (l == entry)
                return true;
        return false;
    }
    std::set<std::string> sprites;
    std::map<std::string, bool> shown;
    std::vector<std::string> labels;
    std::map<std::string, int32_t> ints;
    std::map<std::string, std::string> texts;
};
