#pragma once
// The vehicle managers of the world modes: tyre skid marks and car transparency. Their
// behaviour comes with the vehicles.

#include "game_system.h"

class MngCarTireSkid : public Manager {
public:
    const char* GetName() const override { return "MngCarTireSkid"; }
};

class MngCarAlpha : public Manager {
public:
    const char* GetName() const override { return "MngCarAlpha"; }
};
