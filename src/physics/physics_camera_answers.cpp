#include "physics/physics_camera_answers.h"

#include "physics/gs_physics.h"
#include "render/camera/camera_physics.h"

namespace {

class PhysicsCameraAnswers : public CameraPhysics {
public:
    explicit PhysicsCameraAnswers(GSPhysics& service) : service_(service) {}

    bool GetGroundHeight(const Vec4& point, float* height, Vec4* normal) override
    {
        return service_.GetGroundHeight(point, false, height, normal, true);
    }
    void CastRayAllHits(const Vec4& from, const Vec4& to, std::vector<CameraRayHit>* hits) override
    {
        hits->clear();
        service_.RayCastAll(from, to, rays_);
        hits->reserve(rays_.size());
        for (const RayHit& r : rays_) {
            CameraRayHit hit;
            hit.point = r.position;
            hit.normal = r.normal;
            hit.fraction = r.fraction;
            hit.layer = uint32_t(r.tag);
            hit.mass = r.mass;
            hits->push_back(hit);
        }
    }
    float GetInterpolationAlpha() override { return service_.GetInterpolationFactor(); }
    void Lock() override { service_.GetLock().Lock(); }
    void Unlock() override { service_.GetLock().Unlock(); }

    bool MoveCharacter(void* character, const Vec4& velocity, float dt, Vec4* position) override
    {
        auto* probe = static_cast<CharacterProbe*>(character);
        if (!probe || !probe->character)
            return false;
        service_.WalkProbe(probe, velocity, dt);
        if (position)
            *position = service_.GetProbePosition(probe);
        return true;
    }
    bool GetCharacterPosition(void* character, Vec4* position) override
    {
        auto* probe = static_cast<CharacterProbe*>(character);
        if (!probe || !probe->character)
            return false;
        *position = service_.GetProbePosition(probe);
        return true;
    }
    void SetCharacterPosition(void* character, const Vec4& position) override
    {
        service_.PlaceProbe(static_cast<CharacterProbe*>(character), position);
    }
    void* CreateCharacter(const Vec4& position, float radius, float height, float maxSlope) override
    {
        return service_.CreateCharacterProbe(position, radius, height, maxSlope);
    }
    void RemoveCharacter(void* character) override { service_.RemoveProbe(static_cast<CharacterProbe*>(character)); }
    Vec4 GetCharacterVelocity(void* character) override
    {
        return service_.GetProbeVelocity(static_cast<CharacterProbe*>(character));
    }
    float GetCharacterMass(void* character) override
    {
        return service_.GetProbeMass(static_cast<CharacterProbe*>(character));
    }
    void PushCharacter(void* character, const Vec4& force, float time) override
    {
        service_.MoveProbe(static_cast<CharacterProbe*>(character), force, time);
    }

    void TeleportVehicle(PhysicsVehicle* vehicle, const Matrix44& world) override
    {
        if (vehicle)
            vehicle->Teleport(world, false);
    }
    int32_t GetVehicleCount() override { return service_.GetVehicleSlotCount(); }
    PhysicsVehicle* GetVehicle(int32_t slot) override
    {
        PhysicsVehicle* v = service_.GetVehicleSlot(slot);
        return v && v->HasChassis() ? v : nullptr;
    }

private:
    GSPhysics& service_;
    std::vector<RayHit> rays_;
};

} // namespace

std::unique_ptr<CameraPhysics> MakePhysicsCameraAnswers(GSPhysics& service)
{
    return std::make_unique<PhysicsCameraAnswers>(service);
}
