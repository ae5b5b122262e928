#pragma once
// What a screen of the living hub shows a career record on (the news page, the statistics
// pages): the movie's variables, texts it reads in place, and its sprites. The movie side
// implements it.

class CareerMovie {
public:
    virtual ~CareerMovie() = default;
    virtual void SetVariable(const char* name, const char* value) = 0;
    // The movie reads the text where it lies while the page is shown.
    virtual void BindVariable(const char* name, const char* text) = 0;
    virtual void SendSpriteLabel(const char*, const char*) {}
    // The size of a sprite, false when it has none.
    virtual bool GetSpriteSize(const char*, float&, float&) { return false; }
    virtual void SetSpritePosition(const char*, float, float) {}
};
