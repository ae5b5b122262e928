#pragma once
// The showcase car control of the scene modes (doors and windows of a shown car). Its
// behaviour comes with the avatar and showcases.

#include "game_system.h"

class MngShowCaseCarControl : public Manager {
public:
    const char* GetName() const override { return "MngShowCaseCarControl"; }
};
