#pragma once
// The traffic templates: the car models of the database's traffic brand, weighted by the
// frequencies of the current traffic zone, at most 8 of them loaded at once. The table streams
// one model in at a time, retires models that have been used more than their weight asks for,
// and hands out loaded models for the traffic, police, road-block and parked cars.

#include "core/matrix44.h"

#include <cstdint>
#include <string>
#include <vector>

class AiPool;
class CarState;
class VehicleTraffic;
struct AiRoad;
struct AiTrafficZone;
struct VehicleResources;

// What the templates ask of the database, the car states and the file service. The default
// reads the game's services; tests put their own.
class AiTrafficSource {
public:
    virtual ~AiTrafficSource() = default;
    // The database's traffic models in list order: a car row of the traffic brand, the car
    // and its brand enabled.
    virtual std::vector<int32_t> TrafficCarIds();
    // The model's three database dimensions (width, length, height in mm); false when the car
    // is not in the database.
    virtual bool CarDimensions(int32_t carId, float out[3]);
    // The forced models (FORCECARMODEL; null or empty: none) and the database id a name finds
    // (brand "TRAFFIC", the name without its last character, that character); -1 for none.
    virtual const std::vector<std::string>* ForcedModels();
    virtual int64_t FindForcedModel(const std::string& name);
    virtual bool FileServiceBusy();
    // A record whose loading has started (synchronously finished with async false); null when
    // it could not start, nothing held.
    virtual VehicleResources* BeginLoad(int32_t carId, int32_t variant, bool async);
    // 1 loaded, 0 still loading, -1 failed.
    virtual int32_t LoadState(VehicleResources* resources);
    // How many cars use the record.
    virtual int32_t UseCount(VehicleResources* resources);
    // Unloads the record and gives it back.
    virtual void Unload(VehicleResources* resources);
    // One zero-time step of the file service; false when it holds no read any more (nothing
    // queued, nothing being read), so that a wait on a load can end.
    virtual bool PumpFileService();
    // A traffic car built from the loaded record in the car-state slot (-1: the first free
    // one below 16) at the transform; null when none could be made.
    virtual CarState* SpawnCar(VehicleResources* resources, int32_t slot, const Matrix44& transform);
    // Gives a template's car back to the car states, leaving the record to its template.
    virtual void ReleaseCar(CarState* car);
    // Whether the car's bounding sphere touches another listed game object of the AI.
    virtual bool Overlaps(CarState* car);
    // Whether an object located on the road lies within the radius of the point.
    virtual bool RoadOccupiedNear(const AiRoad* road, const Vec4& point, float radius);
    // The model's colour rows: their count and the name of the n-th ("" without one).
    virtual int32_t CountCarColors(int32_t carId);
    virtual std::string CarColourName(int32_t carId, int32_t n);
    // The car's display when it is a traffic display, else null.
    virtual VehicleTraffic* TrafficDisplay(CarState* car);
};
AiTrafficSource& GetAiTrafficSource();
// Replaces the source (null: the game's). The object must outlive its use.
void SetAiTrafficSource(AiTrafficSource* source);

class AiTrafficTemplates;

// One model of the table.
struct AiTrafficTemplate {
    int32_t spawnedSinceLoad = 0;
    int32_t spawnedTotal = 0;
    bool police = false;   // the police car model
    bool retiring = false; // unloaded once no car uses it
    bool failed = false;   // its load failed: never tried again in this run
    float weight = 0.0f;   // frequency in the current zone
    int32_t carId = -1;    // -1: an empty entry
    int32_t variant = 0;
    AiTrafficTemplates* owner = nullptr;
    VehicleResources* resources = nullptr; // null while not loaded
};

class AiTrafficTemplates {
public:
    static constexpr int32_t kEntries = 34;
    static constexpr int32_t kPoliceCarId = 2032;
    // The largest model a parked car may be (database dimensions, mm).
    static constexpr float kParkedMaxWidth = 2100.0f, kParkedMaxLength = 5300.0f, kParkedMaxHeight = 2000.0f;

    AiTrafficTemplates();

    // The pool's generator, which the streaming and the picks draw from, and the pool whose
    // cars an eviction removes.
    uint32_t* randomState = nullptr;
    AiPool* pool = nullptr;
    float maxWeight = 0.0f;
    float meanWeight = 0.0f;
    // The switch that freezes the streaming (the AI's simulation switch): set by the
    // service's stop, start and resets, cleared when the AI resumes or the intro gives its
    // resources up.
    bool streamingFrozen = false;
    AiTrafficTemplate templates[kEntries];
    // Head first: the loaded models and those loading.
    std::vector<AiTrafficTemplate*> loaded;
    std::vector<AiTrafficTemplate*> loading;
    int32_t templateCount = 0;
    int32_t weightedCount = 0;
    int32_t policeTemplateCount = 0;
    int32_t maxLoaded = 8;
    int32_t maxRetiring = 0;
    int32_t retiringCount = 0;
    // The retiring threshold, worked out on its first use in a run (negative: not yet).
    float retireThreshold = -1.0f;
    // The zone whose frequencies weigh the models (the simulation bubble's; null: zone 0).
    const AiTrafficZone* zone = nullptr;

    int32_t LoadedCount() const { return int32_t(loaded.size()); }
    int32_t LoadingCount() const { return int32_t(loading.size()); }

    // The table from the database: its traffic models in order, the police model marked;
    // beyond 34 models the rest are left out. Then the weights.
    void Init();
    // The weights from the zone's frequencies (or the forced models), the mean and how many
    // models may retire at once.
    void ComputeWeights();
    // Once per pool update: one finished load collected, then (unless frozen) one model
    // streamed in, one retired model unloaded and the over-used ones marked to retire.
    void Update();
    AiTrafficTemplate* FindLoaded(int32_t carId);
    // A loaded model drawn by the zone's frequencies (zone -1: the current one; size limit:
    // the parked-car limit); null when there is none.
    AiTrafficTemplate* Pick(int32_t zoneIndex, bool sizeLimit);
    // Loaded resources of the model for the cinematics, evicting the least used model when
    // the table is full; null when it cannot load or is loaded already.
    VehicleResources* GetCarResources(int32_t carId);
    // Waits for the loads in flight (a load the file service no longer holds counts as
    // failed), then unloads every model.
    void ReleaseAll();
    bool IsLoaded(const AiTrafficTemplate& t);
    void Unload(AiTrafficTemplate& t);

private:
    bool Unloaded(const AiTrafficTemplate& t) const;
    void CollectFinishedLoad(bool fileServiceGone);
    void StartLoad(AiTrafficTemplate& t);
};
