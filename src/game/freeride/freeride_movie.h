#pragma once
// What free ride writes into its movies, behind one small interface: the HUD and GENERAL
// movies in the game, a recorder in the tests.

#include <cstdint>

class FlashPlayer;

class FreerideMovie {
public:
    virtual ~FreerideMovie() = default;
    virtual bool HasSprite(const char* path) = 0;
    virtual void Show(const char* path, bool visible) = 0;
    // Sends the sprite to the label, playing or stopped there.
    virtual void GotoLabel(const char* path, const char* label, bool play) = 0;
    virtual void SetInt(const char* path, int32_t value) = 0;
    // Copies the text; SetTextRef binds the caller's text (kept alive by the caller).
    virtual void SetText(const char* path, const char* text) = 0;
    virtual void SetTextRef(const char* path, const char* text) { SetText(path, text); }
    // The text of a variable (empty and false when the movie has none).
    virtual bool GetText(const char* path, char* out, uint32_t capacity) = 0;
};

// The adapter over a flash player (nothing happens without a player).
class FreerideFlashMovie final : public FreerideMovie {
public:
    explicit FreerideFlashMovie(FlashPlayer* movie = nullptr) : player(movie) {}
    bool HasSprite(const char* path) override;
    void Show(const char* path, bool visible) override;
    void GotoLabel(const char* path, const char* label, bool play) override;
    void SetInt(const char* path, int32_t value) override;
    void SetText(const char* path, const char* text) override;
    void SetTextRef(const char* path, const char* text) override;
    bool GetText(const char* path, char* out, uint32_t capacity) override;

    FlashPlayer* player = nullptr;
};
