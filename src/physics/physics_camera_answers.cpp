/*
 * Answers the camera's questions about the physics world by passing them to one GSPhysics service
 * and copying the results into the camera's own types. Characters and query spheres travel as
 * untyped handles, which the methods cast back to their real type. Ray and contact queries fill
 * scratch vectors kept in the object, so two such calls of one kind must not overlap on it.
 */
#include "physics/physics_camera_answers.h"

#include "physics/gs_physics.h"
#include "render/camera/camera_physics.h"

namespace {

// A camera's query sphere: where it was last put and its radius. The contacts are collected
// at the point asked each time, so the object holds no body of its own.
struct CameraQuerySphere {
    Vec4 position;
    float radius = 1.0f;
};

// Refers to the service without owning it, so the service must outlive this object.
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
    float GetTerrainHeight(const Vec4& point, Vec4* normal) override { return service_.GetTerrainHeight(point, normal); }
    float GetInterpolationAlpha() override { return service_.GetInterpolationFactor(); }
    // No other method of this class takes this lock itself, so a caller that needs several answers
    // from one state must bracket them with Lock and Unlock.
    void Lock() override { service_.GetLock().Lock(); }
    void Unlock() override { service_.GetLock().Unlock(); }

    // Walks the probe first and reads its position afterwards, so position receives the place
    // reached. On false it is left untouched; it may be null.
    bool MoveCharacter(void* character, const Vec4& velocity, float dt, Vec4* position) override
    {
        // The cast isn't checked, so a handle from CreateQuerySphere must never be passed here.
        auto* probe = static_cast<CharacterProbe*>(character);
        if (!probe || !probe->character)
            return false;
        service_.WalkProbe(probe, velocity, dt);
        if (position)
            *position = service_.GetProbePosition(probe);
        return true;
    }
    // Unlike in MoveCharacter, position must not be null.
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

    // A frozen vehicle leaves the physics world at its next pre-step and comes back when thawed.
    void SetVehicleFrozen(PhysicsVehicle* vehicle, bool frozen) override
    {
        // Leaves just a request. A later call replaces it, so freezing and thawing before the next
        // pre-step leaves only the 2.
        if (vehicle && vehicle->HasChassis())
            vehicle->collisionRequest = frozen ? 1 : 2;
    }
    void TeleportVehicle(PhysicsVehicle* vehicle, const Matrix44& world) override
    {
        if (vehicle)
            vehicle->Teleport(world, false);
    }
    // The caller owns the sphere and gives it back through RemoveQueryObject. Null when the
    // service has no physics system.
    void* CreateQuerySphere(const Vec4& position, float radius) override
    {
        if (!service_.GetPhysicsSystem())
            return nullptr;
        return new CameraQuerySphere{position, radius};
    }
    // Needs the cast, as deleting through a void pointer is undefined. A null handle does nothing.
    void RemoveQueryObject(void* object) override { delete static_cast<CameraQuerySphere*>(object); }
    void MoveQueryObject(void* object, const Vec4& position) override
    {
        if (object)
            static_cast<CameraQuerySphere*>(object)->position = position;
    }
    // Each contact keeps the sphere's radius as the distance the camera stays away from it.
    void CollectContacts(void* object, const Vec4& position, std::vector<CameraContact>* contacts) override
    {
        // Cleared before the null check, so a null handle gives an empty list and not old
        // contacts.
        contacts->clear();
        auto* sphere = static_cast<CameraQuerySphere*>(object);
        if (!sphere)
            return;
        service_.CollideSphere(position, sphere->radius, sphereContacts_);
        contacts->reserve(sphereContacts_.size());
        for (const SphereContact& c : sphereContacts_) {
            CameraContact contact;
            contact.point = c.point;
            contact.distance = sphere->radius;
            contact.layer = uint32_t(c.tag);
            contacts->push_back(contact);
        }
    }
    float GetDomeHeight(const PhysicsVehicle* vehicle, const Vec4& point, float lengthFactor, float widthFactor,
                        float margin) override
    {
        if (!vehicle || !vehicle->HasChassis())
            return kNoGround;
        // Brings the world point into the vehicle's frame; w is 1 so that the translation counts.
        // For an unturned vehicle at (10, 0, 0), the point (11, 2, 0) becomes (1, 2, 0).
        const Vec4 local =
            MatrixTransform(Vec4{point.x, point.y, point.z, 1.0f}, MatrixRigidInverse(vehicle->transform));
        return vehicle->GetBodySurfaceHeight(local, lengthFactor, widthFactor, margin);
    }
    int32_t GetVehicleCount() override { return service_.GetVehicleSlotCount(); }
    // An empty slot or a vehicle without a chassis gives null, so a loop up to GetVehicleCount
    // must test each result.
    PhysicsVehicle* GetVehicle(int32_t slot) override
    {
        PhysicsVehicle* v = service_.GetVehicleSlot(slot);
        return v && v->HasChassis() ? v : nullptr;
    }

private:
    GSPhysics& service_;
    // Kept between calls so that its memory can be reused.
    std::vector<RayHit> rays_;
    std::vector<SphereContact> sphereContacts_;
};

} // namespace

std::unique_ptr<CameraPhysics> MakePhysicsCameraAnswers(GSPhysics& service)
{
    return std::make_unique<PhysicsCameraAnswers>(service);
}
