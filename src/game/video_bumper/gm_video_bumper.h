#pragma once
// The video bumper (game mode 18, "VIDEO BUMPER"): one full-screen movie over a black
// background, skippable, then optionally one frame label sent to an interface movie, then the
// next game mode. What it plays and what follows come from a small program-wide queue that the
// engine's start-up (the two boot movies) and the attract loop fill before they request the
// mode.

#include "game/gm_base.h"

#include <cstdint>
#include <memory>
#include <string>

class DrawList;
class EngineInstance;
class MngFlashLocalize;
class MngMovie;
class MngVideoBumper;

// The queue; it lives for the whole run and every operation runs on the main thread.
struct VideoBumperQueue {
    std::string nextVideo;          // relative to the movie folder ("Vorla.bik")
    int32_t nextGameMode = 11;      // LIVING
    bool skippable = true;          // nothing clears it
    bool postVideoArmed = false;    // whether the action below is sent
    std::string postVideoMovie;     // the interface movie ("LOG_IN")
    std::string postVideoPath;      // a sprite path in it ("/popup")
    std::string postVideoLabel;     // the frame label ("on")
    bool postVideoPlay = false;     // play (true) or stop at the label
};

void SetNextVideo(const char* name);
void ClearNextVideo();
void SetNextGameMode(int32_t modeId);
void AllowSkip();
void SetPostVideoAction(const char* movie, const char* path, const char* label, bool play);
const VideoBumperQueue& GetVideoBumperQueue();
// Back to the values of a fresh start (tests).
void ResetVideoBumperQueue();

// The boot movies of the engine's start-up: the publisher movie, then the maker movie, each in
// a bumper of its own, then the request of LOGIN.
void RunBootMovies(EngineInstance* instance);

class GMVideoBumper : public GameMode {
public:
    // The disable and pause reason bit of the bumper in the flash service's flag words.
    static constexpr uint32_t kFlashReasonBit = 1u << 1;

    GMVideoBumper();
    ~GMVideoBumper() override;

    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;

    MngMovie& GetMovieManager() { return *movieManager; }
    DrawList* GetQuad() const { return quad.get(); }
    bool IsSkipArmed() const { return skipArmed; }

private:
    void SubmitQuad(uint32_t scene);
    void Leave();

    bool skipArmed = false;
    // Set once the movie has ended (finished, skipped or never opened): a skip then holds
    // though the key is let go before the mode leaves.
    bool movieEnded = false;
    std::unique_ptr<MngMovie> movieManager;
    std::unique_ptr<MngFlashLocalize> localizeManager;
    std::unique_ptr<MngVideoBumper> flashManager;
    std::unique_ptr<DrawList> quad;
};
