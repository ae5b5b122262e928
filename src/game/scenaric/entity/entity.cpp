#include "game/scenaric/entity/entity.h"

#include "core/name_hash.h"
#include "game/cinematic/cin_res_collection.h"
#include "physics/physics_lock.h"
#include "render/particles/gs_particles.h"

#include <cstring>
#include <string>

void Entity::SetWorldMatrix(const Matrix44& matrix, bool)
{
    world = matrix;
    if (transformNode)
        *transformNode = matrix;
}

uint32_t Entity::TypeCode() const
{
    if (!record)
        return 0;
    uint32_t code;
    std::memcpy(&code, record, 4);
    return code;
}

bool Entity::IsAvatarType() const
{
    switch (TypeCode()) {
    case EntityCodeOf("AVAT"):
    case EntityCodeOf("AVCO"):
    case EntityCodeOf("AVHI"):
    case EntityCodeOf("AVPL"):
    case EntityCodeOf("AVSG"):
    case EntityCodeOf("AVTR"): return true;
    default: return false;
    }
}

bool Entity::OnCinematicMessage(const CinematicMessage& message)
{
    const uint32_t code = CinematicCode(message.text);
    if (code == EntityCodeOf("ptof")) {
        if (particleEmitter)
            particleEmitter->Stop();
        return true;
    }
    if (code == EntityCodeOf("pton")) {
        if (std::strlen(message.text) <= 5 || !gpParticles)
            return false;
        const std::string effect(message.text + 5, std::strcspn(message.text + 5, ":"));
        if (ParticleEmitter* emitter = gpParticles->StartEffect(ComputeNameKey(effect.c_str()), true))
            particleEmitter = emitter;
        return true;
    }
    return false;
}

void Entity::OnCinematicStart(const CinematicPose&, CinResCollection*)
{
    if (GetCinematicState() == 1)
        startVisible = visibleBit;
}

void Entity::BeginCinematic(const CinematicPose& pose, CinResCollection* collection, float)
{
    if (cinematicBegun)
        return;
    cinematicBegun = true;
    OnCinematicStart(pose, collection);
    if (collection && !collection->HasRootTransform() && !IsAvatarType())
        collection->RegisterSceneActor(this);
}

void Entity::ApplyCinematicPose(const CinematicPose& pose, CinResCollection* collection)
{
    visibleBit = pose.visible;
    if (!collection)
        return;
    Matrix44 matrix;
    collection->PoseToWorld(pose, matrix.Data());
    SetWorldMatrixLocked(matrix);
}

void Entity::SetWorldMatrixLocked(const Matrix44& matrix)
{
    const PhysicsLock lock;
    SetWorldMatrix(matrix, false);
}
