#pragma once
// The screens of a demo edition around its playable part: the intro demo (game mode 30,
// "INTRO DEMO") leads to the living mode, the outro demo (27, "OUTRO DEMO") ends the program.
// Both show the movie "DEMO_END" at their own label and page through JPEG pictures: the movie
// sends "afsc" for each page, the mode loads the page's picture and draws it into the movie's
// "lure" placeholder; "ende" ends the demo.

#include "game/gm_scene.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class FlashDrawTarget;
class FlashPlayer;
class FlashSprite;
class MngScreenshots;
struct FlashRenderState;
struct Material;

// The picture path of a page: "<root>FrontEnd/AllRes/DemoBump/<prefix><page, two digits>.jpg".
std::string DemoPicturePath(const char* root, const char* prefix, int32_t page);

// A test seam: what the demos load their pictures through; unset, the screenshot holder's JPEG load.
struct DemoTestSeam {
    std::function<Material*(const char* path)> loadPicture;
};
DemoTestSeam& GetDemoTestSeam();

class GMDemoBase : public GameModeScene {
public:
    static constexpr const char* kMovie = "DEMO_END";
    static constexpr const char* kHookName = "lure";
    static constexpr uint32_t kPictureWidth = 1280;
    static constexpr uint32_t kPictureHeight = 512;

    GMDemoBase();
    ~GMDemoBase() override;

    bool Init(EngineInstance* instance) override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    virtual void OnDemoEnd() = 0;

    // The movie the demo found at start (tests bind their own).
    void BindMovie(FlashPlayer* player) { demoMovie = player; }
    FlashPlayer* GetMovie() const { return demoMovie; }
    Material* GetPicture() const { return picture; }
    const char* GetPrefix() const { return prefix; }
    void SetPrefix(const char* text);

protected:
    // Looks up DEMO_END (unless one is bound) and plays the label on its root.
    void StartMovie(const char* label);
    static void DrawPicture(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user,
                            FlashRenderState* state, const char* spriteName);

    FlashPlayer* demoMovie = nullptr;
    std::unique_ptr<MngScreenshots> screenshots;
    Material* picture = nullptr;
    char prefix[32] = {};
};

class GMIntroDemo : public GMDemoBase {
public:
    GMIntroDemo();
    void Start() override;
    void OnDemoEnd() override;
};

class GMOutroDemo : public GMDemoBase {
public:
    static constexpr float kPageSeconds = 6.0f;

    GMOutroDemo();
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    void OnDemoEnd() override;

    float GetPageTimer() const { return pageTimer; }

private:
    float pageTimer = 0.0f;
};
