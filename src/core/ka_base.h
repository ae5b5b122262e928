#pragma once
// Base of the engine's module objects (kaSys, kaRender, kaAudio, kaDev, kaMovie, kaFlash).
//
// Each module is one global object built by the static initialisation of its unit. It
// carries a version record and an initialise / shut-down pair; its Init sets the
// initialised flag and its Shutdown clears it.

#include <cstdint>
#include <string>

struct kaModuleRecord;

class kaBase {
public:
    static constexpr const char* kDefaultBuildDate = "Jun 20 2007";
    static constexpr const char* kDefaultBuildTime = "10:59:18";

    kaBase(const char* name, int32_t major, int32_t minor, int32_t revision);
    // Name, version and build stamp from the module's row of the table below.
    explicit kaBase(const kaModuleRecord& record);
    virtual ~kaBase();

    kaBase(const kaBase&) = delete;
    kaBase& operator=(const kaBase&) = delete;

    // 0 on success, a module-specific non-zero code on failure.
    virtual int Init() = 0;
    virtual void Shutdown() = 0;

    const std::string& GetName() const { return name_; }
    const std::string& GetBuildDate() const { return buildDate_; }
    const std::string& GetBuildTime() const { return buildTime_; }
    const std::string& GetPlatform() const { return platform_; }
    const std::string& GetVariant() const { return variant_; }
    uint64_t GetReserved() const { return reserved_; }
    int32_t GetVersion(int index) const { return version_[index]; }
    bool IsInitialised() const { return (flags_ & kFlagInitialised) != 0; }

protected:
    // Modules built on another day replace the default build stamp in their constructor.
    void SetBuildStamp(const char* date, const char* time);
    void SetInitialised(bool initialised);

private:
    static constexpr uint8_t kFlagInitialised = 0x01;

    std::string name_;
    std::string buildDate_ = kDefaultBuildDate;
    std::string buildTime_ = kDefaultBuildTime;
    std::string platform_ = "PC";
    std::string variant_ = "O";
    uint64_t reserved_ = 0;
    int32_t version_[3];
    uint8_t flags_ = 0;
};

// The version record of each module of the game program; a module's constructor passes
// its row to kaBase (and its build stamp when it has its own).
struct kaModuleRecord {
    const char* name;
    int32_t version[3];
    const char* buildDate;
    const char* buildTime;
};

constexpr kaModuleRecord kModuleAudio{"kaAudio", {3, 6, 0}, kaBase::kDefaultBuildDate, kaBase::kDefaultBuildTime};
constexpr kaModuleRecord kModuleFlash{"kaFlash", {2, 41, 4}, "Mar 20 2007", "09:38:25"};
constexpr kaModuleRecord kModuleDev{"kaDev", {1, 1, 5}, "Apr  6 2007", "09:48:05"};
constexpr kaModuleRecord kModuleMovie{"kaMovie", {0, 1, 0}, "Oct 27 2006", "16:08:14"};
constexpr kaModuleRecord kModuleRender{"kaRender", {0, 12, 1}, kaBase::kDefaultBuildDate, kaBase::kDefaultBuildTime};
constexpr kaModuleRecord kModuleSys{"kaSys", {1, 13, 0}, kaBase::kDefaultBuildDate, kaBase::kDefaultBuildTime};
