// Collide routines registered per pair of leaf shape types: a collision algorithm of the
// library that hands the two seam shapes to the routine and its points to the manifold.
#include "physics/backend/backend_internal.h"

#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCollisionCreateFunc.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>

#include <mutex>

namespace {

// One registration. The types stand in the order of the function's arguments, and
// RegisterCollideShape keeps at most one entry per ordered pair.
struct RegisteredCollide {
    EShapeSubType type1;
    EShapeSubType type2;
    CollideShapeFunction function;
};

// Held while the registry is changed and while it is copied into a dispatcher, so an install sees
// a whole list.
std::mutex gCollideRegistryLock;
std::vector<RegisteredCollide>& CollideRegistry()
{
    // A function-local static is built on the first call, so a registration made during another
    // file's static initialisation still finds a constructed vector.
    static std::vector<RegisteredCollide> registry;
    return registry;
}

// Gives the library's dispatch index for a leaf type, and -1 for the rest, such as compounds.
// RegisterCollideShape turns -1 away, so the install loop has only valid indices to register with.
int ProxyTypeOf(EShapeSubType type)
{
    switch (type) {
    case EShapeSubType::Box:
        return BOX_SHAPE_PROXYTYPE;
    case EShapeSubType::Sphere:
        return SPHERE_SHAPE_PROXYTYPE;
    case EShapeSubType::Capsule:
        return CAPSULE_SHAPE_PROXYTYPE;
    case EShapeSubType::ConvexHull:
        return CONVEX_HULL_SHAPE_PROXYTYPE;
    case EShapeSubType::Mesh:
        return TRIANGLE_MESH_SHAPE_PROXYTYPE;
    case EShapeSubType::HeightField:
        return TERRAIN_SHAPE_PROXYTYPE;
    default:
        return -1;
    }
}

// The leaf's transform in its own frame (the library's frame less the native offset).
Matrix44 LeafTransform(const btCollisionObjectWrapper* wrap, const Shape& shape)
{
    // The wrapper places the library's shape, which is the leaf's frame times nativeOffset; the
    // inverse on the right takes that factor off. With no rotation, a native origin at (8, 1, 8)
    // and an offset of (8, 1, 8) give a leaf at the origin.
    const btTransform t = wrap->getWorldTransform() * shape.GetData().nativeOffset.inverse();
    return MatrixFromRotationTranslation(FromBt(t.getRotation()), FromBt(t.getOrigin(), 1.0f));
}

// Turns each hit of a collide routine into a manifold point. Swapped here means that the routine's
// shape 1 belongs to the result's second body, which is not the same question as whether the
// algorithm swapped its arguments.
class ResultCollector : public CollideShapeCollector {
public:
    ResultCollector(btManifoldResult* result, bool swapped) : result_(result), swapped_(swapped) {}
    void AddHit(const CollideShapeResult& hit) override
    {
        btVector3 axis;
        // Without a unit axis there is no contact normal, so the hit is dropped.
        if (!UnitPenetrationAxis(hit.penetrationAxis, axis))
            return;
        // The result's first body holds shape 1 unless swapped; its normal points from its
        // second body to its first and its point lies on the second.
        const SubShapeID onA = swapped_ ? hit.subShapeID2 : hit.subShapeID1;
        const SubShapeID onB = swapped_ ? hit.subShapeID1 : hit.subShapeID2;
        // The identifiers are set before addContactPoint, which copies them into the new point. A
        // leaf without triangles leaves the identifiers as the library set them.
        if (onA.GetTriangle() != SubShapeID::kNoTriangle)
            result_->setShapeIdentifiersA(0, int(onA.GetTriangle()));
        if (onB.GetTriangle() != SubShapeID::kNoTriangle)
            result_->setShapeIdentifiersB(0, int(onB.GetTriangle()));
        // The hit's axis runs from shape 1 towards shape 2. Unswapped, shape 2 is the second body,
        // so the axis is negated to point back at the first.
        const btVector3 normalOnB = swapped_ ? axis : -axis;
        const Vec4 pointOnB = swapped_ ? hit.contactPointOn1 : hit.contactPointOn2;
        // The library counts overlap as negative distance: a depth of 0.02 is added as -0.02.
        result_->addContactPoint(normalOnB, ToBt(pointOnB), -hit.penetrationDepth);
    }

private:
    btManifoldResult* result_;
    bool swapped_;
};

// The algorithm the dispatcher keeps for one pair of objects or compound children. It owns its
// manifold from the first processCollision to its destructor, so contact points persist between
// steps.
class RegisteredCollideAlgorithm : public btActivatingCollisionAlgorithm {
public:
    RegisteredCollideAlgorithm(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* w0,
                               const btCollisionObjectWrapper* w1, CollideShapeFunction function, bool swapped)
        : btActivatingCollisionAlgorithm(ci, w0, w1), function_(function), swapped_(swapped)
    {
    }
    // The manifold came from the dispatcher and has to go back to it; it is null if the pair was
    // never processed.
    ~RegisteredCollideAlgorithm() override
    {
        if (manifold_)
            m_dispatcher->releaseManifold(manifold_);
    }

    void processCollision(const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1,
                          const btDispatcherInfo&, btManifoldResult* result) override
    {
        // The manifold keeps the result's body order, so that its normals read as added.
        if (!manifold_)
            manifold_ = m_dispatcher->getNewManifold(result->getBody0Internal(), result->getBody1Internal());
        // Must come before the routine runs, because addContactPoint and refreshContactPoints work
        // on the manifold set here.
        result->setPersistentManifold(manifold_);
        // The user pointer is the seam shape stored when the shape was created. If either is null
        // the routine is skipped, but the old points are still refreshed below.
        const auto* s0 = static_cast<const Shape*>(w0->getCollisionShape()->getUserPointer());
        const auto* s1 = static_cast<const Shape*>(w1->getCollisionShape()->getUserPointer());
        if (s0 && s1) {
            // A compound's child pair keeps the result's own body order, which may differ.
            const bool w0IsA = result->getBody0Internal() == w0->getCollisionObject();
            // When swapped, the routine's shape 1 is the one of w1, so it lies on the first body
            // just when w0 does not. For example swapped_ with w0 on the first body gives false,
            // and the collector then exchanges the sides.
            const bool shape1IsA = swapped_ ? !w0IsA : w0IsA;
            ResultCollector collector(result, !shape1IsA);
            if (swapped_)
                function_(*s1, *s0, LeafTransform(w1, *s1), LeafTransform(w0, *s0), collector);
            else
                function_(*s0, *s1, LeafTransform(w0, *s0), LeafTransform(w1, *s1), collector);
        }
        // Runs even when the routine found nothing, so that points kept from earlier steps are
        // moved with the bodies and dropped once they have separated.
        result->refreshContactPoints();
    }

    // A fraction of 1 means no impact within the step, so these pairs never shorten it.
    btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                   btManifoldResult*) override
    {
        return 1.0f;
    }

    // Before the first processCollision there is no manifold, and nothing is reported.
    void getAllContactManifolds(btManifoldArray& manifolds) override
    {
        if (manifold_)
            manifolds.push_back(manifold_);
    }

private:
    btPersistentManifold* manifold_ = nullptr;
    CollideShapeFunction function_;
    bool swapped_;
};

// Factory the dispatcher calls for a new pair. It carries the routine, and whether the pair was
// installed in mirrored order, into each algorithm.
struct RegisteredCreateFunc : btCollisionAlgorithmCreateFunc {
    RegisteredCreateFunc(CollideShapeFunction f, bool swapped) : function(f), reversed(swapped) {}
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* w0,
                                                   const btCollisionObjectWrapper* w1) override
    {
        // The dispatcher destroys an algorithm and hands its memory back through its own free
        // call, so the memory must come from the matching allocator and not from plain new.
        void* memory = ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(RegisteredCollideAlgorithm));
        return new (memory) RegisteredCollideAlgorithm(ci, w0, w1, function, reversed);
    }
    CollideShapeFunction function;
    bool reversed;
};

} // namespace

// Adds, replaces or, with a null function, removes the routine of an ordered pair. (Box, Sphere)
// and (Sphere, Box) are separate entries here. Dispatchers already set up don't change until
// InstallRegisteredCollides runs on them.
void RegisterCollideShape(EShapeSubType type1, EShapeSubType type2, CollideShapeFunction function)
{
    if (ProxyTypeOf(type1) < 0 || ProxyTypeOf(type2) < 0)
        return;
    std::lock_guard<std::mutex> guard(gCollideRegistryLock);
    auto& registry = CollideRegistry();
    for (auto it = registry.begin(); it != registry.end(); ++it)
        if (it->type1 == type1 && it->type2 == type2) {
            if (function)
                it->function = function;
            else
                registry.erase(it);
            // Returning at once matters after the erase, which has invalidated the iterator the
            // loop would advance.
            return;
        }
    if (function)
        registry.push_back({type1, type2, function});
}

// The dispatcher stores raw pointers to the create functions, so owned must outlive its use of
// them. Each entry fills both orders of its types; if both orders were registered, the later entry
// in the list overwrites both slots.
void InstallRegisteredCollides(btCollisionDispatcher& dispatcher,
                               std::vector<std::unique_ptr<btCollisionAlgorithmCreateFunc>>& owned)
{
    std::lock_guard<std::mutex> guard(gCollideRegistryLock);
    for (const RegisteredCollide& r : CollideRegistry()) {
        owned.push_back(std::make_unique<RegisteredCreateFunc>(r.function, false));
        dispatcher.registerCollisionCreateFunc(ProxyTypeOf(r.type1), ProxyTypeOf(r.type2), owned.back().get());
        // A pair of equal types has a single slot; a mirrored entry would replace the straight one
        // just installed.
        if (r.type1 != r.type2) {
            owned.push_back(std::make_unique<RegisteredCreateFunc>(r.function, true));
            dispatcher.registerCollisionCreateFunc(ProxyTypeOf(r.type2), ProxyTypeOf(r.type1), owned.back().get());
        }
    }
}
