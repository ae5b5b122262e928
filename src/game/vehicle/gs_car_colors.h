#pragma once
// GSCarColors: loads "Vehicules/colors.bnk", whose one material file holds the paint colours
// (taking its bitmaps from the common car bank), and tells the paint shop and the interior
// choice which colour a paint material shows.

#include "core/vec4.h"
#include "filesystem/bank.h"
#include "game_system.h"
#include "render/file_collection_2d.h"

#include <cstdint>
#include <memory>

class Render2DM;

class GSCarColors : public GameSystem, public Bank {
public:
    GSCarColors();
    ~GSCarColors() override;

    const char* GetName() const override { return "GServiceCarColors"; }
    // False (start-up ends) when the bank cannot be loaded or holds no material file.
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;
    // The entries are taken by the install, not when the bank parses.
    void loadContent() override {}

    // The colour a paint material shows (RGBA), each channel in [0, 1].
    Vec4 GetColour(uint64_t materialHashcode) const;
    void GetColourBytes(uint8_t out[4], uint64_t materialHashcode) const;

    Render2DM* GetMaterialFile() const { return materialBound ? materialFile.get() : nullptr; }

private:
    FileCollection2D collection2D;
    std::unique_ptr<Render2DM> materialFile;
    bool materialBound = false;
    const uint8_t* materialEntry = nullptr;
};

inline GSCarColors* gpCarColors = nullptr;
