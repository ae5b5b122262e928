#pragma once
// The first-run set-up: the screen the engine runs during its initialisation, before the boot
// movies, whenever the game's own front-end movies are missing or a pipeline library holds
// seed records. Its first update generates the front-end movies when their folder is missing;
// then, frame after frame, the render device creates the libraries' pipelines in slices of
// about 33 ms, and once the work has taken half a second a black screen with a progress bar
// and "Preparing shaders... N%" is shown. The mode ends itself when no record is left. It is
// not in the game-mode table: the engine builds, runs and destroys it itself.

#include "game/gm_base.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class DrawList;

// True when "/ruvane_data/flash/" does not exist or the render device holds pipeline seed
// records.
bool IsFirstRunSetupNeeded();

// Where the mode takes its pipeline records from: the render device's libraries, unless a test
// installs its own source.
struct PipelineSeedSource {
    std::function<uint64_t()> recordCount; // records in both libraries
    std::function<size_t(size_t)> seed;    // creates at most n pipelines; the count still pending
};
void SetPipelineSeedSource(PipelineSeedSource source);

class GMFirstRunSetup : public GameMode {
public:
    // Milliseconds of pipeline creation per update, and the total time after which the
    // progress screen shows.
    static constexpr double kSliceMilliseconds = 33.0;
    static constexpr float kProgressDelaySeconds = 0.5f;

    GMFirstRunSetup();
    ~GMFirstRunSetup() override;

    void Update(float delta, float time) override;
    // Rebuilds this frame's progress screen for a fraction done.
    void DrawProgress(float fraction);
    // One filled rectangle of the progress list.
    void DrawRect(float x, float y, float width, float height, uint32_t colour);

    DrawList* GetProgressList() const { return progressList.get(); }
    bool IsGenerated() const { return generated; }
    uint64_t GetInitialSeedCount() const { return initialSeedCount; }
    float GetTotalTime() const { return totalTime; }

private:
    std::unique_ptr<DrawList> progressList;
    bool generated = false;
    uint64_t initialSeedCount = 0;
    float totalTime = 0.0f;
};
