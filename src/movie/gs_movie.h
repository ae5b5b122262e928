#pragma once
// The movie service: drives the movie module once per frame.

#include "game_system.h"

class GSMovie : public GameSystem {
public:
    GSMovie();
    ~GSMovie() override;

    const char* GetName() const override { return "Service : Movie"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;
};

extern GSMovie* gpMovie;
