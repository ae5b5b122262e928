#pragma once
// BankFlash: one movie slot of the flash service. It loads a movie bank (the movie image,
// its 2DM material file, its 2DB bitmaps and its sounds), builds the movie's player and
// render list, and binds every bitmap, material and sound of the bank to the movie's
// characters; an asynchronous load finishes through its streamed-resource side.

#include "filesystem/bank.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_resource.h"
#include "streamed_resource.h"

#include <cstdint>
#include <string>
#include <vector>

class FlashBankServices;
class FlashFontBank;
class FlashPlayer;
class GSFile;

class BankFlash : public Bank, public StreamedResource {
public:
    enum LoadState : int32_t {
        kIdle = 0,
        kReady = 1,
        kAsyncRequested = 2,
        kAsyncReady = 3,
        kUnreadable = 5,
        kNoMovie = 6,
        kNoPlayer = 7,
    };

    struct Sound {
        int32_t number = -1;
        uint8_t* data = nullptr;
    };

    BankFlash();
    ~BankFlash() override;

    void SetPaths(const char* folder, const char* movieName);
    void SetSizes(int32_t maxVertices, int32_t maxPrimitives, int32_t variableTableSize);
    void SetFontBank(FlashFontBank* fontBank) { fontBank_ = fontBank; }
    // The file service and the render side (defaults: the installed ones).
    void SetServices(GSFile* files, FlashBankServices* services);
    void SetMessageHandler(FlashMessageHandler handler) { messageHandler_ = handler; }

    void MarkInUse();
    bool IsInUse() const { return inUse_; }

    // Loads folder + movie name + ".bnk" and returns the load state.
    int32_t Load(bool async);
    void loadContent() override;
    void instanciate(Thread* thread) override;
    void instanciate() override;
    void Unload();

    int32_t GetState() const { return state_; }
    void SetState(int32_t state) { state_ = state; }
    FlashPlayer* GetPlayer() const { return player_; }
    FlashDrawTarget* GetDrawList() const { return drawList_; }
    const std::vector<FlashTextureBinding>& Bindings() const { return bindings_; }
    const std::vector<Sound>& Sounds() const { return sounds_; }
    const std::string& Folder() const { return folder_; }
    const std::string& MovieName() const { return name_; }

    // The number a 2DB entry name gives: the decimal text between the last underscore and
    // the last dot (at most 7 characters), negated unless the character three places before
    // that underscore is an F; 0 without underscore or dot.
    static int32_t BitmapNumber(const std::string& name);
    // A sound's number: the decimal text there (at most 31 characters), -1 without
    // underscore or dot.
    static int32_t SoundNumber(const std::string& name);

private:
    bool isInUse() const { return inUse_; }
    int32_t Instantiate();
    void BindTextures();

    std::string folder_, name_;
    FlashFontBank* fontBank_ = nullptr;
    FlashPlayer* player_ = nullptr;
    FlashDrawTarget* drawList_ = nullptr;
    void* collection_ = nullptr;
    FlashMessageHandler messageHandler_ = nullptr;
    int32_t maxPrimitives_ = 10;
    int32_t maxVertices_ = 100;
    int32_t variableTableSize_ = 10;
    int32_t state_ = kIdle;
    std::vector<FlashTextureBinding> bindings_;
    void* materialFile_ = nullptr;
    std::vector<void*> bitmaps_;
    std::vector<Sound> sounds_;
    uint8_t* movieImage_ = nullptr;
    void* playerBlock_ = nullptr;
    size_t playerBlockSize_ = 0;
    GSFile* files_ = nullptr;
    FlashBankServices* services_ = nullptr;
    bool inUse_ = false;
};
