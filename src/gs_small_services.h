#pragma once
// Services with little or no behaviour of their own, registered so that the service order
// and the debug menu stay complete.

#include "game_system.h"

#include <cstdint>

class GSSubtitles : public GameSystem {
public:
    GSSubtitles();
    ~GSSubtitles() override;
    const char* GetName() const override { return "Service : Subtitles"; }
    bool Init(EngineInstance* engineInstance) override;
    void Release() override {}

private:
    char text[256] = {};
    uint32_t counters[3] = {};
    void* generalMoviePlayer = nullptr; // the player of the "GENERAL" movie, when loaded
};

class GSPub : public GameSystem {
public:
    GSPub();
    ~GSPub() override;
    const char* GetName() const override { return "Service : Pub"; }
    bool Init(EngineInstance* engineInstance) override { return true; }
    void Release() override {}
    static bool IsNoPub();
};

class GSConsole : public GameSystem {
public:
    GSConsole();
    ~GSConsole() override;
    const char* GetName() const override { return "Service : Console"; }
    bool Init(EngineInstance* engineInstance) override { return true; }
    void Release() override {}
};

class GSProfile : public GameSystem {
public:
    GSProfile();
    ~GSProfile() override;
    const char* GetName() const override { return "Service : Profile"; }
    bool Init(EngineInstance* engineInstance) override { return true; }
    void Release() override {}
};

extern GSSubtitles* gpSubtitles;
extern GSPub* gpPub;
extern GSConsole* gpConsole;
extern GSProfile* gpProfile;
