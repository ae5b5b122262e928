// The world of the seam over the library's discrete dynamics world: a handle table of bodies,
// one overlap filter for layers and groups, a near callback that names sub-shapes and lets the
// shape filter and the collide routine see every candidate point, and contact callbacks made
// by diffing the step's contact pairs against the last step's.
#include "physics/backend/backend_internal.h"

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletDynamics/ConstraintSolver/btFixedConstraint.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace {

// Every body gets this as its angular sleeping threshold, at creation and again when settings
// change. PhysicsSettings supplies the linear threshold alone.
constexpr float kSleepAngularThreshold = 0.1f;

// Body 1 is the body whose BodyID compares lower, whichever order the library's manifold had, so
// two sub-shapes in contact give the same key from step to step.
struct PairKey {
    uint32_t body1, sub1, body2, sub2;
    bool operator==(const PairKey& o) const
    {
        return body1 == o.body1 && sub1 == o.sub1 && body2 == o.body2 && sub2 == o.sub2;
    }
    // Both bodies are compared before either sub-shape, so the sub-shape pairs of two bodies lie
    // next to each other. A pair of bodies 1 and 2 with sub-shape 5 comes before bodies 1 and 3
    // with sub-shape 0. The merges in CollectContacts need their lists in this order.
    bool operator<(const PairKey& o) const
    {
        if (body1 != o.body1)
            return body1 < o.body1;
        if (body2 != o.body2)
            return body2 < o.body2;
        if (sub1 != o.sub1)
            return sub1 < o.sub1;
        return sub2 < o.sub2;
    }
};

// One pair of sub-shapes in contact this step. The lists of pairs are kept sorted by key, so
// that a step finds last step's pairs by a merge, with no allocation once the lists are warm.
struct PairContact {
    PairKey key;
    ContactManifold manifold;
    // This count takes in every library point of the pair, so it can be larger than
    // manifold.pointCount, which stops at kMaxPoints. The range indexes pointRefs and means
    // nothing once the step is over, so a pair kept asleep has its count set to 0.
    uint32_t firstPoint = 0, pointCount = 0; // its manifold points in the step's point list
    bool swapped = false;                    // body 1 of the pair is the manifold's second body
    bool asleep = false;                     // kept from last step while both bodies sleep
    // Set when the listener turns a new pair down. Such a pair is erased before the list becomes
    // last step's, so it leaves no trace for the next step.
    bool rejected = false;
};

// A manifold point of the step, before the points are grouped into pairs.
struct RawContactPoint {
    PairKey key;
    // The pointer and index are good until points are removed from the manifold, which
    // CollectContacts puts off until its callbacks are done.
    btPersistentManifold* manifold;
    int index;
    bool swapped;
    uint32_t order; // its place in the step's list, which orders the points of one pair
};

void* SeamAlloc(size_t size) { return std::malloc(size); }
// One release function serves both allocators, since free takes memory from malloc and from
// aligned_alloc alike.
void SeamFree(void* p) { std::free(p); }
void* SeamAlignedAlloc(size_t size, int alignment)
{
    // An alignment below the size of a pointer is raised to it: on a 64-bit platform a request for
    // 4 becomes 8.
    const size_t a = size_t(alignment < int(sizeof(void*)) ? int(sizeof(void*)) : alignment);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects. For size 20
    // and alignment 16 that is (20 + 15) / 16 * 16 = 32.
    return std::aligned_alloc(a, (size + a - 1) / a * a);
}

} // namespace

// The native constraint keeps a pointer to the feedback member, so this struct must not move once
// the two are joined. Holding it by unique_ptr in FixedConstraint ensures that.
struct FixedConstraint::Data {
    std::unique_ptr<btFixedConstraint> native;
    btJointFeedback feedback;
    BodyID a, b;
    // Length of the last step, written by PostStep while the constraint is in the world. It is
    // zero before that, which makes the reported impulse zero too.
    float lastStep = 0.0f;
};

struct PhysicsSystem::Impl {
    PhysicsSystem* owner = nullptr;
    // These three are borrowed from the caller of Init and read whenever the broad phase tests a
    // new overlap, so they must outlive the system.
    const BroadPhaseLayerInterface* broadPhaseLayers = nullptr;
    const ObjectVsBroadPhaseLayerFilter* objectVsBroadPhase = nullptr;
    const ObjectLayerPairFilter* objectPairs = nullptr;
    ContactListener* listener = nullptr;
    const SimShapeFilter* shapeFilter = nullptr;
    SimCollideBodyVsBody collide = DefaultSimCollideBodyVsBody;
    CombineFunction combineFriction = nullptr;
    CombineFunction combineRestitution = nullptr;
    std::vector<PhysicsStepListener*> stepListeners;
    // Kept even while there is no world, so settings given before Init are applied by Init.
    PhysicsSettings settings;
    // Written by PreStep and read by PostStep, which hands it to the fixed constraints.
    float stepTime = 0.0f;

    std::deque<Body::Record> bodies; // stable addresses: the library's objects point at their records
    // Slots of destroyed bodies. The last one freed is the first one used again.
    std::vector<uint32_t> freeSlots;
    uint32_t maxBodies = 0;
    // Counts live bodies, whether or not they are in the world.
    uint32_t bodyCount = 0;

    // The world refers to the configuration, dispatcher, broad phase and solver without owning
    // them. The destructor therefore resets the world first.
    std::unique_ptr<btDefaultCollisionConfiguration> configuration;
    std::unique_ptr<btCollisionDispatcher> dispatcher;
    std::unique_ptr<btBroadphaseInterface> broadphase;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
    std::unique_ptr<btDiscreteDynamicsWorld> world;
    std::unique_ptr<btOverlapFilterCallback> overlapFilter;
    std::vector<std::unique_ptr<btCollisionAlgorithmCreateFunc>> collideFunctions;
    std::vector<ConstraintRef> constraints;
    std::vector<RollLimitRef> rollLimits;

    // The accepted pairs of the last step, the pairs of this step, and the pairs collided this
    // step before the sleeping ones are merged in. CollectContacts swaps the first two at its end,
    // so their memory is used again.
    std::vector<PairContact> previous, current, fresh;
    std::vector<RawContactPoint> rawPoints;
    // PairContact::firstPoint and pointCount select a run of this list, which leads from a pair
    // back to its library points.
    std::vector<std::pair<btPersistentManifold*, int>> pointRefs; // for the settings write-back
    std::vector<std::pair<btPersistentManifold*, int>> droppedPoints;
    // Bodies whose inverse inertia is scaled down for the running step. An index is listed once,
    // and PostStep restores the bodies and empties the list.
    std::vector<uint32_t> scaledBodies;

    // Gives null for an invalid id, an index past the table, an empty slot or a generation that no
    // longer matches. If slot 5 was destroyed at generation 3 and filled again at generation 4, an
    // id still holding 3 finds nothing.
    Body::Record* Find(BodyID id)
    {
        if (id.IsInvalid() || id.GetIndex() >= bodies.size())
            return nullptr;
        Body::Record& r = bodies[id.GetIndex()];
        return r.live && r.generation == id.GetSequenceNumber() ? &r : nullptr;
    }
    const Body::Record* Find(BodyID id) const { return const_cast<Impl*>(this)->Find(id); }

    // The user pointer is set by CreateBody. An object without one, such as a query object, gives
    // null, which callers must expect.
    static const Body::Record* RecordOf(const btCollisionObject* object)
    {
        return static_cast<const Body::Record*>(object->getUserPointer());
    }
    BodyID IdOf(const Body::Record* r) const
    {
        // The generation sits above the 23 index bits, and CreateBody keeps it to 9 bits, so both
        // fill 32 bits exactly. Generation 2 and index 5 give (2 << 23) | 5 = 16777221.
        return BodyID((r->generation << 23) | r->index);
    }

    // The cheap layer tests come first and the group filter last. A refusal at any stage settles
    // the matter.
    bool LayersMeet(const Body::Record& a, const Body::Record& b) const
    {
        if (!objectPairs->ShouldCollide(a.layer, b.layer))
            return false;
        // Asked both ways: the object layer of each body must accept the broad phase layer of the
        // other, and one refusal is enough to keep them apart.
        if (!objectVsBroadPhase->ShouldCollide(a.layer, broadPhaseLayers->GetBroadPhaseLayer(b.layer)) ||
            !objectVsBroadPhase->ShouldCollide(b.layer, broadPhaseLayers->GetBroadPhaseLayer(a.layer)))
            return false;
        const CollisionGroup& ga = a.group;
        const CollisionGroup& gb = b.group;
        // The group filter decides when both bodies share a group id other than 0xFFFFFFFF, and it
        // is a's filter that is asked. Bodies of different groups meet on their layers alone.
        if (ga.filter && ga.groupID != 0xFFFFFFFFu && ga.groupID == gb.groupID)
            return ga.filter->IsCollisionEnabled(ga.subGroupID, gb.subGroupID);
        return true;
    }

    // The three hooks of a step, in the order they run: PreStep from the world's tick callback,
    // CollectContacts after the near phase, PostStep once the solver is done.
    void PreStep(float dt);
    void CollectContacts();
    void PostStep();
    SubShapeID SubShapeOf(const Body::Record& r, int part, int index) const;
};

namespace {

// Once installed, this takes the place of the library's own group and mask test. It is asked when
// a new overlap is found, not again for a pair already made, which is why SetObjectLayer has to
// take a body out and back.
class LayerOverlapFilter : public btOverlapFilterCallback {
public:
    explicit LayerOverlapFilter(const PhysicsSystem::Impl& impl) : impl_(impl) {}
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override
    {
        const auto* a = static_cast<const btCollisionObject*>(p0->m_clientObject);
        const auto* b = static_cast<const btCollisionObject*>(p1->m_clientObject);
        const Body::Record* ra = PhysicsSystem::Impl::RecordOf(a);
        const Body::Record* rb = PhysicsSystem::Impl::RecordOf(b);
        if (!ra || !rb)
            return true; // query objects
        return impl_.LayersMeet(*ra, *rb);
    }

private:
    const PhysicsSystem::Impl& impl_;
};

// Names the sub-shapes of each candidate point and lets the shape filter and the collide
// routine see it before the library keeps it. The sub-shape of each side travels in the
// point's part and index fields: child and triangle.
class SeamManifoldResult : public btManifoldResult {
public:
    // Both wrapped objects must be bodies with a record, because addContactPoint reads r0_ and r1_
    // directly.
    SeamManifoldResult(const PhysicsSystem::Impl& impl, const btCollisionObjectWrapper* w0,
                       const btCollisionObjectWrapper* w1)
        : btManifoldResult(w0, w1), impl_(impl), r0_(PhysicsSystem::Impl::RecordOf(w0->getCollisionObject())),
          r1_(PhysicsSystem::Impl::RecordOf(w1->getCollisionObject()))
    {
    }

    // The library's compound and mesh algorithms call these before they add points. The values
    // hold until the next call replaces them.
    void setShapeIdentifiersA(int part, int index) override { Track(part, index, child0_, triangle0_); }
    void setShapeIdentifiersB(int part, int index) override { Track(part, index, child1_, triangle1_); }

    // A candidate is turned to this result's body order, named, shown to the shape filter and
    // passed to the collide routine. Only what the routine gives to its collector reaches the
    // manifold, so a routine can drop the point, change it or add others.
    void addContactPoint(const btVector3& normalIn, const btVector3& pointIn, btScalar depth) override
    {
        // The depth is a signed distance, negative when the bodies overlap. With a threshold of
        // 0.02, a gap of 0.03 is dropped here while 0.01 and -0.05 go on.
        if (depth > m_manifoldPtr->getContactBreakingThreshold())
            return;
        // The algorithm's point and normal follow its manifold's body order, which a compound
        // algorithm may have swapped against this result's: turn them to body 2's point and
        // a normal from body 2 to body 1.
        const bool swapped = Swapped();
        const btVector3 normalOnB = swapped ? -normalIn : normalIn;
        // The incoming point lies on the algorithm's second body. In the swapped case a move by
        // depth along the normal gives the point on the other body: with a normal of (0, 1, 0), a
        // point at y = 0 and depth -0.1 it lands at y = -0.1.
        const btVector3 pointInWorld = swapped ? pointIn + normalIn * depth : pointIn;
        const SubShapeID s0 = Make(*r0_, child0_, triangle0_);
        const SubShapeID s1 = Make(*r1_, child1_, triangle1_);
        const BodyID id0 = impl_.IdOf(r0_), id1 = impl_.IdOf(r1_);
        const Body b0(r0_, id0), b1(r1_, id1);
        if (impl_.shapeFilter &&
            !impl_.shapeFilter->ShouldCollide(b0, r0_->shape->GetLeafShape(s0), s0, b1, r1_->shape->GetLeafShape(s1), s1))
            return;
        // Body 1 is side A of this result: the seam's axis moves B out of A (against normalOnB).
        const Vec4 base = b0.GetPosition();
        // Contact points in the hit are relative to body 1's position. The sink adds the same base
        // back before the point goes to the library.
        CollideShapeResult hit;
        const btVector3 pointOnA = pointInWorld + normalOnB * depth;
        hit.contactPointOn1 = FromBt(pointOnA) - base;
        hit.contactPointOn2 = FromBt(pointInWorld) - base;
        hit.penetrationAxis = FromBt(-normalOnB);
        // The seam counts overlap as positive, so a library distance of -0.1 becomes a depth of
        // 0.1 and a small gap becomes a negative depth.
        hit.penetrationDepth = -depth;
        hit.subShapeID1 = s0;
        hit.subShapeID2 = s1;
        hit.bodyID2 = id1;
        // Lives on this stack and points at this result, so a collide routine must hand over its
        // hits before it returns.
        struct Sink : CollideShapeCollector {
            SeamManifoldResult* result;
            Vec4 base;
            void AddHit(const CollideShapeResult& h) override
            {
                btVector3 axis;
                // The library works out the point on body 1 from the point on body 2, the normal
                // and the depth. A routine that alters contactPointOn1 alone therefore changes
                // nothing. A hit whose axis UnitPenetrationAxis turns down is dropped.
                if (UnitPenetrationAxis(h.penetrationAxis, axis))
                    result->Keep(-axis, ToBt(base + h.contactPointOn2), -h.penetrationDepth, h);
            }
        } sink;
        sink.result = this;
        sink.base = base;
        impl_.collide(b0, b1, base, hit, sink);
    }

    // Asked again for each point and not stored, since the algorithm chooses the manifold this
    // result writes to.
    bool Swapped() const { return m_manifoldPtr->getBody0() != m_body0Wrap->getCollisionObject(); }

    void Keep(const btVector3& normalOnB, const btVector3& point, btScalar depth, const CollideShapeResult& hit)
    {
        // Back to the manifold's order for the library.
        if (Swapped()) {
            // The reverse of the turn in addContactPoint: the normal is negated and the point
            // moved by depth along it onto the other body.
            KeepInManifoldOrder(-normalOnB, point + normalOnB * depth, depth, hit);
            return;
        }
        KeepInManifoldOrder(normalOnB, point, depth, hit);
    }

    // Sends the sub-shape ids through the library's part and index members. The base call copies
    // them into the new point and exchanges the two sides itself when the manifold is swapped, so
    // here they are set in this result's order, not the manifold's.
    void KeepInManifoldOrder(const btVector3& normalOnB, const btVector3& point, btScalar depth,
                             const CollideShapeResult& hit)
    {
        const int part0 = m_partId0, part1 = m_partId1, index0 = m_index0, index1 = m_index1;
        // The top 8 bits travel as the part and the remaining bits, masked with kNoTriangle, as
        // the index. CollectContacts joins them again with the same shift and mask.
        m_partId0 = int(hit.subShapeID1.value >> 24);
        m_index0 = int(hit.subShapeID1.value & SubShapeID::kNoTriangle);
        m_partId1 = int(hit.subShapeID2.value >> 24);
        m_index1 = int(hit.subShapeID2.value & SubShapeID::kNoTriangle);
        btManifoldResult::addContactPoint(normalOnB, point, depth);
        // The members are put back, so the ids of one hit do not carry over to whatever the
        // algorithm does next with this result.
        m_partId0 = part0, m_partId1 = part1, m_index0 = index0, m_index1 = index1;
    }

private:
    // The library passes a part of -1 with a compound's child index, and a part of 0 or more with
    // a triangle index. A call with (-1, 3) followed by (0, 42) therefore names triangle 42 of
    // child 3.
    static void Track(int part, int index, int& child, int& triangle)
    {
        if (part < 0)
            child = index;
        else
            triangle = index;
    }
    static SubShapeID Make(const Body::Record& r, int child, int triangle)
    {
        const Shape* shape = r.shape.get();
        // An offset wrapper has no sub-shapes of its own, so the type that matters is the one
        // beneath it.
        while (shape->GetSubType() == EShapeSubType::OffsetCenterOfMass)
            shape = shape->GetData().inner.get();
        const EShapeSubType t = shape->GetSubType();
        uint32_t c = SubShapeID::kNoChild, tri = SubShapeID::kNoTriangle;
        // The child index counts only when the seam's shape is itself a compound. CreateBody may
        // wrap a plain shape in a one-child library compound, and the index of that wrapper's
        // child must not show up as a sub-shape.
        if (t == EShapeSubType::StaticCompound && child >= 0) {
            c = uint32_t(child);
            const Shape* leaf = shape->GetLeafShape(SubShapeID::Make(c, 0));
            // The tracked triangle is not reset between children, so it is used only when the leaf
            // has triangles. Otherwise a box child could inherit the triangle of a mesh child
            // handled before it.
            if (leaf && (leaf->GetSubType() == EShapeSubType::Mesh || leaf->GetSubType() == EShapeSubType::HeightField))
                tri = uint32_t(triangle);
        } else if ((t == EShapeSubType::Mesh || t == EShapeSubType::HeightField) && triangle >= 0) {
            tri = uint32_t(triangle);
        }
        return SubShapeID::Make(c, tri);
    }

    const PhysicsSystem::Impl& impl_;
    const Body::Record* r0_;
    const Body::Record* r1_;
    // -1 means the algorithm has not named that part yet. A result is made afresh for each pair,
    // so nothing carries over between pairs.
    int child0_ = -1, triangle0_ = -1, child1_ = -1, triangle1_ = -1;
};

// The system whose step runs on this thread (the near callback has no context of its own).
thread_local PhysicsSystem::Impl* gNearCallbackOwner = nullptr;

// Runs once for each overlapping pair and does the discrete collision with a SeamManifoldResult in
// place of the library's plain result. That is how candidate points reach the filter and the
// collide routine.
void SeamNearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher, const btDispatcherInfo& info)
{
    auto* o0 = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    auto* o1 = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    // The library refuses a pair when neither object is active, so the manifold of two sleeping
    // bodies is not refreshed. CollectContacts has to carry such pairs over by itself.
    if (!dispatcher.needsCollision(o0, o1))
        return;
    btCollisionObjectWrapper w0(nullptr, o0->getCollisionShape(), o0, o0->getWorldTransform(), -1, -1);
    btCollisionObjectWrapper w1(nullptr, o1->getCollisionShape(), o1, o1->getWorldTransform(), -1, -1);
    // The algorithm stays with the pair and owns its manifolds, which lets contact points last
    // from step to step. NotifyShapeChanged drops it when a shape has changed.
    if (!pair.m_algorithm)
        pair.m_algorithm = dispatcher.findAlgorithm(&w0, &w1, nullptr, BT_CONTACT_POINT_ALGORITHMS);
    // There may be no algorithm for these two shapes, and then the pair makes no contacts.
    if (!pair.m_algorithm)
        return;
    SeamManifoldResult result(*gNearCallbackOwner, &w0, &w1);
    pair.m_algorithm->processCollision(&w0, &w1, info, &result);
}

// Runs the near phase, then turns the manifolds into the seam's contact pairs.
class SeamDispatcher : public btCollisionDispatcher {
public:
    SeamDispatcher(btCollisionConfiguration* configuration, PhysicsSystem::Impl& impl)
        : btCollisionDispatcher(configuration), impl_(impl)
    {
        setNearCallback(SeamNearCallback);
    }
    void dispatchAllCollisionPairs(btOverlappingPairCache* cache, const btDispatcherInfo& info,
                                   btDispatcher* dispatcher) override
    {
        // Must be set before the base call, because the near callback reads it for each pair it
        // builds a result for.
        gNearCallbackOwner = &impl_;
        btCollisionDispatcher::dispatchAllCollisionPairs(cache, info, dispatcher);
        // This point lies after the near phase and before the solver, so friction, restitution,
        // inertia scales and rejections settled here already hold in the same step.
        impl_.CollectContacts();
    }

private:
    PhysicsSystem::Impl& impl_;
};

// The world's user info is the Impl pointer that Init passes to setInternalTickCallback.
void PreTick(btDynamicsWorld* world, btScalar dt)
{
    static_cast<PhysicsSystem::Impl*>(world->getWorldUserInfo())->PreStep(float(dt));
}

float DefaultCombineFriction(const Body& a, SubShapeID, const Body& b, SubShapeID)
{
    // The geometric mean: 0.4 and 0.9 give 0.6. A body with zero friction makes the pair
    // frictionless.
    return std::sqrt(a.GetFriction() * b.GetFriction());
}

float DefaultCombineRestitution(const Body& a, SubShapeID, const Body& b, SubShapeID)
{
    // The bouncier body decides: 0.2 and 0.5 give 0.5.
    return std::max(a.GetRestitution(), b.GetRestitution());
}

} // namespace

// Null until Init has run.
btDiscreteDynamicsWorld* GetNativeWorld(const PhysicsSystem::Impl& impl) { return impl.world.get(); }

// Passes the library's point on unchanged, so without a custom routine the manifold keeps the
// candidates that the shape filter let through.
void DefaultSimCollideBodyVsBody(const Body&, const Body&, const Vec4&, const CollideShapeResult& hit,
                                 CollideShapeCollector& collector)
{
    collector.AddHit(hit);
}

void PhysicsSystem::Impl::PreStep(float dt)
{
    // Listeners run before damping and caps, so a velocity set in OnStep is damped and capped in
    // the same step. OnStep must not add or remove step listeners, since that would disturb this
    // loop.
    for (PhysicsStepListener* l : stepListeners)
        l->OnStep(dt, *owner);
    // The seam's damping and velocity caps: the library's own damping is off.
    for (Body::Record& r : bodies) {
        // Kinematic bodies keep the velocity they were given, and sleeping bodies are left
        // untouched.
        if (!r.live || !r.added || r.motionType != EMotionType::Dynamic || !r.native->isActive())
            continue;
        // The factor stops at zero. Damping 0.05 over 0.02 s keeps 0.999 of the speed, while
        // damping 60 would give 1 - 1.2 and turn the body round without the limit.
        btVector3 v = r.native->getLinearVelocity() * std::max(0.0f, 1.0f - r.linearDamping * dt);
        btVector3 w = r.native->getAngularVelocity() * std::max(0.0f, 1.0f - r.angularDamping * dt);
        // Squares are compared, so the root is taken only for a body over its cap. A speed of 30
        // with a cap of 20 is multiplied by 20 / 30. The division cannot meet a zero length,
        // because a speed over the cap is above zero.
        if (v.length2() > r.maxLinearVelocity * r.maxLinearVelocity)
            v *= r.maxLinearVelocity / v.length();
        if (w.length2() > r.maxAngularVelocity * r.maxAngularVelocity)
            w *= r.maxAngularVelocity / w.length();
        r.native->setLinearVelocity(v);
        r.native->setAngularVelocity(w);
    }
    stepTime = dt;
}

namespace {

// Whether a body takes part in this step's contacts (a static body never does).
bool IsAwake(const Body::Record& r) { return r.motionType != EMotionType::Static && r.native->isActive(); }

} // namespace

// Raw points are sorted into fresh pairs, merged with the sleeping pairs of last step, shown to
// the listener and written back to the library. The result is kept to compare with the next step.
// Pointers to records, manifolds and points are held throughout, so callbacks must not remove or
// destroy bodies.
void PhysicsSystem::Impl::CollectContacts()
{
    // The points of every manifold with an awake body. A pair whose bodies both sleep is
    // not collided again; it is kept as it was, with no callback, until a body wakes or goes.
    rawPoints.clear();
    const int count = dispatcher->getNumManifolds();
    for (int m = 0; m < count; ++m) {
        btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
        const Body::Record* ra = RecordOf(manifold->getBody0());
        const Body::Record* rb = RecordOf(manifold->getBody1());
        if (!ra || !rb || (!IsAwake(*ra) && !IsAwake(*rb)))
            continue;
        const BodyID ida = IdOf(ra), idb = IdOf(rb);
        // The body with the lower id becomes body 1. This is what keeps a pair's key the same when
        // the library orders its bodies differently.
        const bool swap = idb < ida;
        for (int p = 0; p < manifold->getNumContacts(); ++p) {
            const btManifoldPoint& pt = manifold->getContactPoint(p);
            // Puts the sub-shape id back together from the part and index that KeepInManifoldOrder
            // stored. Side 0 belongs to the manifold's first body.
            const SubShapeID sa{(uint32_t(pt.m_partId0) << 24) | (uint32_t(pt.m_index0) & SubShapeID::kNoTriangle)};
            const SubShapeID sb{(uint32_t(pt.m_partId1) << 24) | (uint32_t(pt.m_index1) & SubShapeID::kNoTriangle)};
            // Each sub-shape moves with its body: if the manifold holds A then B and B has the
            // lower id, the key starts with B and B's sub-shape.
            const PairKey key = swap ? PairKey{idb.GetIndexAndSequenceNumber(), sb.value, ida.GetIndexAndSequenceNumber(), sa.value}
                                     : PairKey{ida.GetIndexAndSequenceNumber(), sa.value, idb.GetIndexAndSequenceNumber(), sb.value};
            rawPoints.push_back({key, manifold, p, swap, uint32_t(rawPoints.size())});
        }
    }
    // Grouped by pair, each pair's points in the order the library holds them: the order a
    // stable sort by pair gives, from a sort that needs no buffer of its own (a stable sort
    // allocated one the size of the list, of a thousand bodies' points, every step).
    std::sort(rawPoints.begin(), rawPoints.end(), [](const RawContactPoint& a, const RawContactPoint& b) {
        // The order field breaks ties between points of one pair, so no two entries compare equal
        // and the result does not depend on the sort.
        return a.key < b.key || (a.key == b.key && a.order < b.order);
    });
    fresh.clear();
    pointRefs.clear();
    for (const RawContactPoint& raw : rawPoints) {
        // Points are sorted by key, so a change of key starts a new pair. One manifold can feed
        // several pairs, as when a body touches several triangles of a mesh, and that is why
        // points are grouped by key and not by manifold.
        if (fresh.empty() || !(fresh.back().key == raw.key)) {
            fresh.emplace_back();
            fresh.back().key = raw.key;
            fresh.back().firstPoint = uint32_t(pointRefs.size());
        }
        PairContact& c = fresh.back();
        const btManifoldPoint& pt = raw.manifold->getContactPoint(raw.index);
        const bool swap = raw.swapped;
        ContactManifold& out = c.manifold;
        // Body 1's position, the same for every point of the pair: worked out at its first.
        if (out.pointCount == 0) {
            const Body::Record* r1 = RecordOf(swap ? raw.manifold->getBody1() : raw.manifold->getBody0());
            // The library places a body at its centre of mass. Taking away the rotated offset
            // gives the position the seam reports, the same one as Body::GetPosition.
            out.baseOffset =
                FromBt(r1->native->getCenterOfMassPosition() - quatRotate(r1->native->getOrientation(), r1->comOffset));
        }
        const Vec4 base = out.baseOffset;
        const btVector3& on1 = swap ? pt.m_positionWorldOnB : pt.m_positionWorldOnA;
        const btVector3& on2 = swap ? pt.m_positionWorldOnA : pt.m_positionWorldOnB;
        // The library's normal points from its second body to its first.
        const Vec4 normal = FromBt(swap ? pt.m_normalWorldOnB : -pt.m_normalWorldOnB);
        // The first point gives the pair its normal and sub-shape ids. Later points can only raise
        // the depth, so distances of -0.01 and -0.03 end as a depth of 0.03.
        if (out.pointCount == 0) {
            out.subShapeID1 = SubShapeID{raw.key.sub1};
            out.subShapeID2 = SubShapeID{raw.key.sub2};
            out.worldSpaceNormal = normal;
            out.penetrationDepth = -pt.getDistance();
            c.swapped = swap;
        } else {
            out.penetrationDepth = std::max(out.penetrationDepth, -pt.getDistance());
        }
        // Points past kMaxPoints are not shown to the listener. They still enter pointRefs below,
        // so they receive the pair's friction and are removed if the pair is rejected.
        if (out.pointCount < ContactManifold::kMaxPoints) {
            out.relativeContactPointsOn1[out.pointCount] = FromBt(on1) - base;
            out.relativeContactPointsOn2[out.pointCount] = FromBt(on2) - base;
            ++out.pointCount;
        }
        pointRefs.emplace_back(raw.manifold, raw.index);
        ++c.pointCount;
    }

    // This step's pairs: the fresh ones merged with last step's sleeping ones, in key order.
    current.clear();
    {
        // Both lists are in key order, so one pass over each is enough and the result is sorted as
        // well.
        auto f = fresh.begin();
        for (const PairContact& old : previous) {
            const Body::Record* r1 = Find(BodyID(old.key.body1));
            const Body::Record* r2 = Find(BodyID(old.key.body2));
            // An old pair with a body gone, taken out or awake is not carried over. If an awake
            // pair still touches, it is among the fresh ones; otherwise it ends and is reported as
            // removed below.
            if (!r1 || !r2 || !r1->added || !r2->added || IsAwake(*r1) || IsAwake(*r2))
                continue;
            // Fresh pairs with lower keys go in first, to keep the merged list sorted.
            while (f != fresh.end() && f->key < old.key)
                current.push_back(*f++);
            if (f != fresh.end() && f->key == old.key)
                continue; // collided again after all: the fresh pair holds
            current.push_back(old);
            current.back().asleep = true;
            // The old range pointed into last step's pointRefs, which has been refilled since.
            current.back().pointCount = 0;
        }
        current.insert(current.end(), f, fresh.end());
    }

    // Validate new pairs; rejected ones lose their points for this step.
    bool anyRejected = false;
    // Moves forward only. The two lists share one order, so the search for known pairs takes a
    // single pass.
    auto last = previous.begin();
    for (PairContact& c : current) {
        // A sleeping pair gets no callback, and its library points keep the friction and
        // restitution already written to them.
        if (c.asleep)
            continue;
        const Body::Record* r1 = Find(BodyID(c.key.body1));
        const Body::Record* r2 = Find(BodyID(c.key.body2));
        const Body b1(r1, BodyID(c.key.body1)), b2(r2, BodyID(c.key.body2));
        while (last != previous.end() && last->key < c.key)
            ++last;
        // Pairs kept asleep count as known, so a pair that wakes while touching is reported as
        // persisted and not as added. A rejected pair was never stored, so it is validated again
        // if it still touches in the next step.
        const bool known = last != previous.end() && last->key == c.key;
        if (!known && listener) {
            // Built from the pair's first point, but with the greatest depth among all its points.
            CollideShapeResult hit;
            hit.contactPointOn1 = c.manifold.relativeContactPointsOn1[0];
            hit.contactPointOn2 = c.manifold.relativeContactPointsOn2[0];
            hit.penetrationAxis = c.manifold.worldSpaceNormal;
            hit.penetrationDepth = c.manifold.penetrationDepth;
            hit.subShapeID1 = c.manifold.subShapeID1;
            hit.subShapeID2 = c.manifold.subShapeID2;
            hit.bodyID2 = b2.GetID();
            const ValidateResult v = listener->OnContactValidate(b1, b2, c.manifold.baseOffset, hit);
            if (v == ValidateResult::RejectContact || v == ValidateResult::RejectAllContactsForThisBodyPair) {
                // The pair stays in the list for now, because its range of points is still needed
                // to take them out of the manifolds.
                c.rejected = anyRejected = true;
                continue;
            }
        }
        ContactSettings settings;
        // The combined values are filled in before the listener is called, and what settings holds
        // after that call is what reaches the points.
        settings.combinedFriction = combineFriction(b1, c.manifold.subShapeID1, b2, c.manifold.subShapeID2);
        settings.combinedRestitution = combineRestitution(b1, c.manifold.subShapeID1, b2, c.manifold.subShapeID2);
        settings.isSensor = r1->isSensor || r2->isSensor;
        if (listener) {
            if (known)
                listener->OnContactPersisted(b1, b2, c.manifold, settings);
            else
                listener->OnContactAdded(b1, b2, c.manifold, settings);
        }
        // The library works out its own combined friction and restitution when it adds or
        // refreshes a point, so the seam's values are written again each step.
        for (uint32_t i = c.firstPoint; i < c.firstPoint + c.pointCount; ++i) {
            btManifoldPoint& pt = pointRefs[i].first->getContactPoint(pointRefs[i].second);
            pt.m_combinedFriction = settings.combinedFriction;
            pt.m_combinedRestitution = settings.combinedRestitution;
        }
        // No per-contact scale exists underneath: the smallest scale of a body holds for
        // all its contacts this step.
        const float s1 = std::min(settings.inverseInertiaScale1, settings.inverseMassScale1);
        const float s2 = std::min(settings.inverseInertiaScale2, settings.inverseMassScale2);
        for (auto [record, scale] : {std::pair{const_cast<Body::Record*>(r1), s1}, std::pair{const_cast<Body::Record*>(r2), s2}})
            if (scale < record->inertiaScale && record->motionType == EMotionType::Dynamic) {
                // A scale of 1 means the body is not listed yet. With contacts asking for 0.5, 0.2
                // and 0.7 in turn, the first lists the body, the second lowers it to 0.2 and the
                // third is ignored.
                if (record->inertiaScale == 1.0f)
                    scaledBodies.push_back(record->index);
                record->inertiaScale = scale;
            }
    }
    // Remove the points of rejected pairs, highest index first within each manifold.
    if (anyRejected) {
        droppedPoints.clear();
        for (const PairContact& c : current)
            if (c.rejected)
                droppedPoints.insert(droppedPoints.end(), pointRefs.begin() + c.firstPoint,
                                     pointRefs.begin() + c.firstPoint + c.pointCount);
        // Removing a point moves the manifold's last point into its place. If points 1 and 3 of
        // four must go, taking 1 first would put point 3 at index 1 and leave the second removal
        // with a wrong index.
        std::sort(droppedPoints.begin(), droppedPoints.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second > b.second;
        });
        for (auto& [manifold, index] : droppedPoints)
            manifold->removeContactPoint(index);
        // The remaining pairs keep their order, which the diff below and the next step's merges
        // depend on.
        current.erase(std::remove_if(current.begin(), current.end(), [](const PairContact& c) { return c.rejected; }),
                      current.end());
    }
    // Applied after the last callback, when the smallest scale of each body is known.
    // updateInertiaTensor carries the local value into the world-space tensor that the solver
    // reads.
    for (uint32_t index : scaledBodies) {
        Body::Record& r = bodies[index];
        r.native->setInvInertiaDiagLocal(r.inverseInertiaLocal * r.inertiaScale);
        r.native->updateInertiaTensor();
    }
    if (listener) {
        auto now = current.begin();
        // A pair in last step's list that is missing now has ended. Rejected pairs were not in
        // that list, so the listener hears of an ending just for pairs it was not asked to drop.
        // The body of a removed pair may be destroyed already, so its id may find nothing.
        for (const PairContact& old : previous) {
            while (now != current.end() && now->key < old.key)
                ++now;
            if (now == current.end() || !(now->key == old.key))
                listener->OnContactRemoved(SubShapeIDPair{BodyID(old.key.body1), SubShapeID{old.key.sub1},
                                                          BodyID(old.key.body2), SubShapeID{old.key.sub2}});
        }
    }
    previous.swap(current);
}

// Undoes what held for one step only. It must run after stepSimulation, since the solver needs the
// scaled inertia until then.
void PhysicsSystem::Impl::PostStep()
{
    for (uint32_t index : scaledBodies) {
        Body::Record& r = bodies[index];
        // Reset even for a slot whose body has gone. The native body is touched only if it still
        // exists.
        r.inertiaScale = 1.0f;
        if (r.live && r.native) {
            r.native->setInvInertiaDiagLocal(r.inverseInertiaLocal);
            r.native->updateInertiaTensor();
        }
    }
    scaledBodies.clear();
    for (const ConstraintRef& c : constraints)
        c->GetData().lastStep = stepTime;
}

PhysicsSystem::PhysicsSystem() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }

// Taken down from the outside in: constraints, then bodies leave the world, then the bodies are
// deleted, then the world and the parts it refers to. Without Init there is no world and the first
// block is skipped.
PhysicsSystem::~PhysicsSystem()
{
    Impl& s = *impl_;
    if (s.world) {
        for (const ConstraintRef& c : s.constraints)
            s.world->removeConstraint(c->GetData().native.get());
        s.constraints.clear();
        for (const RollLimitRef& c : s.rollLimits)
            s.world->removeConstraint(c->GetData().native.get());
        s.rollLimits.clear();
        for (Body::Record& r : s.bodies)
            if (r.live && r.added)
                s.world->removeRigidBody(r.native);
    }
    // Covers bodies that were created but not added. Their shapes and motion states belong to the
    // records and go later, with the table.
    for (Body::Record& r : s.bodies)
        if (r.live)
            delete r.native;
    // The world goes before the solver, broad phase, dispatcher and configuration it points at,
    // and the dispatcher before the configuration it was built from.
    s.world.reset();
    s.solver.reset();
    s.broadphase.reset();
    s.dispatcher.reset();
    s.configuration.reset();
}

// The library's allocator is shared by the whole process, so this takes effect once. Call it
// before the library allocates anything, because a block has to be freed by the partner of the
// function that gave it.
void PhysicsSystem::InstallAllocationHooks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        btAlignedAllocSetCustom(SeamAlloc, SeamFree);
        btAlignedAllocSetCustomAligned(SeamAlignedAlloc, SeamFree);
    });
}

// The three unnamed counts are accepted and ignored. Bodies can be created only after this call.
void PhysicsSystem::Init(uint32_t maxBodies, uint32_t, uint32_t, uint32_t, const BroadPhaseLayerInterface& broadPhaseLayers,
                         const ObjectVsBroadPhaseLayerFilter& objectVsBroadPhase, const ObjectLayerPairFilter& objectPairs)
{
    Impl& s = *impl_;
    // Limited so that an index fits the index bits of a BodyID.
    s.maxBodies = std::min(maxBodies, BodyID::kIndexMask);
    s.broadPhaseLayers = &broadPhaseLayers;
    s.objectVsBroadPhase = &objectVsBroadPhase;
    s.objectPairs = &objectPairs;
    // The defaults replace whatever was there, so custom combine functions have to be set after
    // Init.
    s.combineFriction = DefaultCombineFriction;
    s.combineRestitution = DefaultCombineRestitution;
    s.configuration = std::make_unique<btDefaultCollisionConfiguration>();
    s.dispatcher = std::make_unique<SeamDispatcher>(s.configuration.get(), s);
    InstallRegisteredCollides(*s.dispatcher, s.collideFunctions);
    s.broadphase = std::make_unique<btDbvtBroadphase>();
    s.solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    s.world = std::make_unique<btDiscreteDynamicsWorld>(s.dispatcher.get(), s.broadphase.get(), s.solver.get(),
                                                        s.configuration.get());
    s.overlapFilter = std::make_unique<LayerOverlapFilter>(s);
    // In place before the first body is added, so each overlap is judged by the seam's layers from
    // the start.
    s.world->getPairCache()->setOverlapFilterCallback(s.overlapFilter.get());
    // The last argument asks for the callback before the step instead of after it. The Impl passed
    // here becomes the world user info that PreTick reads.
    s.world->setInternalTickCallback(PreTick, &s, true);
    s.world->setGravity(btVector3(0, -9.81f, 0));
    // Applies the stored settings, which until now had no solver to go to.
    SetPhysicsSettings(s.settings);
}

void PhysicsSystem::SetPhysicsSettings(const PhysicsSettings& settings)
{
    Impl& s = *impl_;
    s.settings = settings;
    if (!s.world)
        return;
    btContactSolverInfo& info = s.world->getSolverInfo();
    // The solver gets at least one iteration, even for a setting of zero or less.
    info.m_numIterations = std::max(1, settings.numVelocitySteps);
    // The position steps become the split impulse that pushes bodies apart.
    info.m_splitImpulse = settings.numPositionSteps > 0;
    // A global of the library: with several systems in one process, the last one to set it decides
    // for them all.
    gDeactivationTime = settings.timeBeforeSleep;
    // Existing bodies took their thresholds at creation and need the new ones here. Later bodies
    // read them from the stored settings.
    for (Body::Record& r : s.bodies)
        if (r.live)
            r.native->setSleepingThresholds(settings.pointVelocitySleepThreshold, kSleepAngularThreshold);
}

const PhysicsSettings& PhysicsSystem::GetPhysicsSettings() const { return impl_->settings; }
// Has no effect before Init, which also sets its own starting gravity.
void PhysicsSystem::SetGravity(const Vec4& g)
{
    if (impl_->world)
        impl_->world->setGravity(ToBt(g));
}
Vec4 PhysicsSystem::GetGravity() const { return impl_->world ? FromBt(impl_->world->getGravity()) : Vec4{}; }
void PhysicsSystem::SetContactListener(ContactListener* listener) { impl_->listener = listener; }
ContactListener* PhysicsSystem::GetContactListener() const { return impl_->listener; }
void PhysicsSystem::SetSimShapeFilter(const SimShapeFilter* filter) { impl_->shapeFilter = filter; }
// Null brings back the default, so the stored routine can be called without a test.
void PhysicsSystem::SetSimCollideBodyVsBody(SimCollideBodyVsBody routine)
{
    impl_->collide = routine ? routine : DefaultSimCollideBodyVsBody;
}
void PhysicsSystem::SetCombineFriction(CombineFunction combine)
{
    impl_->combineFriction = combine ? combine : DefaultCombineFriction;
}
void PhysicsSystem::SetCombineRestitution(CombineFunction combine)
{
    impl_->combineRestitution = combine ? combine : DefaultCombineRestitution;
}
void PhysicsSystem::AddStepListener(PhysicsStepListener* listener)
{
    // A listener added twice is stored once, so its OnStep runs once per step. Listeners run in
    // the order they were added.
    if (std::find(impl_->stepListeners.begin(), impl_->stepListeners.end(), listener) == impl_->stepListeners.end())
        impl_->stepListeners.push_back(listener);
}
void PhysicsSystem::RemoveStepListener(PhysicsStepListener* listener)
{
    auto& v = impl_->stepListeners;
    v.erase(std::remove(v.begin(), v.end(), listener), v.end());
}

int32_t PhysicsSystem::GetStepListenerCount() const
{
    return int32_t(impl_->stepListeners.size());
}

void PhysicsSystem::Update(float deltaTime, int32_t)
{
    Impl& s = *impl_;
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // times.
    if (!s.world || !(deltaTime > 0.0f))
        return;
    // With zero sub-steps allowed, the library takes one step of exactly deltaTime and does no
    // splitting or interpolation. PreStep and CollectContacts therefore run once per Update.
    s.world->stepSimulation(deltaTime, 0);
    s.PostStep();
}

uint32_t PhysicsSystem::GetMaxBodies() const { return impl_->maxBodies; }
// Includes bodies that were created but not added, so it can be larger than the list GetBodies
// returns.
uint32_t PhysicsSystem::GetNumBodies() const { return impl_->bodyCount; }

uint32_t PhysicsSystem::GetNumActiveBodies() const
{
    uint32_t n = 0;
    // The test must check live first, since an empty slot has no native body to ask.
    for (const Body::Record& r : impl_->bodies)
        n += r.live && r.added && r.motionType != EMotionType::Static && r.native->isActive();
    return n;
}

void PhysicsSystem::GetBodies(std::vector<BodyID>& out) const
{
    out.clear();
    for (const Body::Record& r : impl_->bodies)
        if (r.live && r.added)
            out.push_back(impl_->IdOf(&r));
}

// Unlike GetBodies, this also lists bodies that are not in the world.
void PhysicsSystem::GetAllBodies(std::vector<BodyID>& out) const
{
    out.clear();
    for (const Body::Record& r : impl_->bodies)
        if (r.live)
            out.push_back(impl_->IdOf(&r));
}

void PhysicsSystem::GetActiveBodies(std::vector<BodyID>& out) const
{
    out.clear();
    for (const Body::Record& r : impl_->bodies)
        if (r.live && r.added && r.motionType != EMotionType::Static && r.native->isActive())
            out.push_back(impl_->IdOf(&r));
}

// Returns an invalid id when there is no shape, no world or no room left. The new body takes no
// part in the simulation until AddBody puts it in the world.
BodyID PhysicsSystem::CreateBody(const BodyCreationSettings& settings)
{
    Impl& s = *impl_;
    if (!settings.shape || !s.world)
        return BodyID();
    uint32_t index;
    // Freed slots are used before the table grows, so the size limit is tested only when none is
    // free.
    if (!s.freeSlots.empty()) {
        index = s.freeSlots.back();
        s.freeSlots.pop_back();
    } else {
        if (s.bodies.size() >= s.maxBodies)
            return BodyID();
        s.bodies.emplace_back();
        index = uint32_t(s.bodies.size() - 1);
    }
    Body::Record& r = s.bodies[index];
    // Read before the record is cleared, and raised so that ids of the slot's former body stop
    // matching. It wraps within 9 bits, from 511 to 0.
    const uint32_t generation = (r.generation + 1) & 0x1FFu;
    r = Body::Record{};
    r.generation = generation;
    r.index = index;
    r.live = true;
    r.shape = settings.shape;
    r.userData = settings.userData;
    r.layer = settings.objectLayer;
    r.motionType = settings.motionType;
    r.isSensor = settings.isSensor;
    r.allowSleeping = settings.allowSleeping;
    r.friction = settings.friction;
    r.restitution = settings.restitution;
    r.linearDamping = settings.linearDamping;
    r.angularDamping = settings.angularDamping;
    r.maxLinearVelocity = settings.maxLinearVelocity;
    r.maxAngularVelocity = settings.maxAngularVelocity;
    r.group = settings.collisionGroup;

    const Shape::Data& data = settings.shape->GetData();
    const bool dynamic = settings.motionType != EMotionType::Static;
    // The library needs a moving body's origin at its centre of mass. A static body does not move,
    // so it keeps its shape's own origin and a zero offset.
    r.comOffset = dynamic ? ToBt(settings.shape->GetCenterOfMass()) : btVector3(0, 0, 0);
    // Shifts the shape back by the centre of mass, so that it ends up in the same place once the
    // body itself is set at that centre.
    const btTransform toNative = btTransform(btQuaternion::getIdentity(), -r.comOffset) * data.nativeOffset;
    // With nothing to shift, the body uses the shape's native object directly and shares it with
    // other bodies. Otherwise a compound with one child carries the transform.
    if (toNative == btTransform::getIdentity()) {
        r.bodyShape = data.native;
    } else {
        auto wrapper = std::make_shared<btCompoundShape>(false, 1);
        wrapper->addChildShape(toNative, data.native.get());
        std::shared_ptr<btCollisionShape> keep = data.native;
        // The library compound keeps a bare pointer to its child. The deleter does nothing itself,
        // but by holding both shared pointers it keeps wrapper and child alive as long as
        // bodyShape is.
        r.bodyShape = std::shared_ptr<btCollisionShape>(wrapper.get(), [wrapper, keep](btCollisionShape*) {});
    }

    // Zero mass is the library's mark for a body that forces do not move, so static and kinematic
    // bodies keep it.
    float mass = 0.0f;
    btVector3 inertia(0, 0, 0);
    if (settings.motionType == EMotionType::Dynamic) {
        switch (settings.overrideMassProperties) {
        case EOverrideMassProperties::CalculateMassAndInertia:
            // Volume times 1000, but not less than 0.001: a volume of 0.5 gives a mass of 500, and
            // a shape without volume still gives a dynamic body.
            mass = std::max(settings.shape->GetVolume() * 1000.0f, 1e-3f);
            r.bodyShape->calculateLocalInertia(mass, inertia);
            break;
        case EOverrideMassProperties::CalculateInertia:
            mass = settings.mass;
            r.bodyShape->calculateLocalInertia(mass, inertia);
            break;
        case EOverrideMassProperties::MassAndInertiaProvided:
            mass = settings.mass;
            inertia = ToBt(settings.inertiaDiagonal);
            break;
        }
    }
    r.mass = mass;
    const btQuaternion rotation = ToBt(settings.rotation);
    // From the seam's position to the library's centre of mass: position (0, 0, 0) with an offset
    // of (0, 1, 0) and no rotation gives (0, 1, 0). Body::GetPosition does the reverse.
    const btVector3 com = ToBt(settings.position) + quatRotate(rotation, r.comOffset);
    // The native body keeps a bare pointer to this state and to the shape, so the record holds
    // both.
    r.motionState = std::make_unique<btDefaultMotionState>(btTransform(rotation, com));
    btRigidBody::btRigidBodyConstructionInfo info(mass, r.motionState.get(), r.bodyShape.get(), inertia);
    info.m_friction = settings.friction;
    info.m_restitution = settings.restitution;
    // PreStep applies the damping of the record. A value here would damp the body a second time.
    info.m_linearDamping = 0.0f;
    info.m_angularDamping = 0.0f;
    info.m_linearSleepingThreshold = s.settings.pointVelocitySleepThreshold;
    info.m_angularSleepingThreshold = kSleepAngularThreshold;
    r.native = new btRigidBody(info);
    // The library turns this flag on for new bodies. Clearing it leaves the gyroscopic term out of
    // the step.
    r.native->setFlags(r.native->getFlags() & ~BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY);
    // The way back from a library object to its body, used by RecordOf. It holds because records
    // in the deque do not move.
    r.native->setUserPointer(&r);
    r.native->setUserIndex(int(index));
    // The unscaled value, from which contact scales are worked out and to which PostStep returns.
    r.inverseInertiaLocal = r.native->getInvInertiaDiagLocal();
    int flags = r.native->getCollisionFlags();
    if (settings.motionType == EMotionType::Kinematic)
        flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
    // A sensor still gets contact points, and so callbacks, but the solver does not push on them.
    if (settings.isSensor)
        flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    r.native->setCollisionFlags(flags);
    // This state stays until it is forced to another, so the body is never put to sleep by the
    // library.
    if (!settings.allowSleeping)
        r.native->setActivationState(DISABLE_DEACTIVATION);
    if (settings.motionType == EMotionType::Dynamic) {
        if (settings.gravityFactor != 1.0f) {
            // Without the flag the world would put its own gravity on the body when it is added. A
            // factor of 2 under -9.81 gives -19.62.
            r.native->setFlags(r.native->getFlags() | BT_DISABLE_WORLD_GRAVITY);
            r.native->setGravity(s.world->getGravity() * settings.gravityFactor);
        }
        r.native->setLinearVelocity(ToBt(settings.linearVelocity));
        r.native->setAngularVelocity(ToBt(settings.angularVelocity));
    }
    ++s.bodyCount;
    return s.IdOf(&r);
}

// An unknown id or a body already in the world is ignored, so a repeated call does no harm.
void PhysicsSystem::AddBody(BodyID id, EActivation activation)
{
    Impl& s = *impl_;
    Body::Record* r = s.Find(id);
    if (!r || r->added)
        return;
    s.world->addRigidBody(r->native);
    r->added = true;
    if (r->motionType == EMotionType::Static)
        return;
    // Without activation the body starts asleep, unless it may not sleep, in which case it stays
    // active.
    if (activation == EActivation::Activate)
        r->native->activate(true);
    else if (r->allowSleeping)
        r->native->setActivationState(ISLAND_SLEEPING);
}

BodyID PhysicsSystem::CreateAndAddBody(const BodyCreationSettings& settings, EActivation activation)
{
    const BodyID id = CreateBody(settings);
    if (!id.IsInvalid())
        AddBody(id, activation);
    return id;
}

// The record and id stay good, so the body can be added again. If it leaves while touching
// something and is still out at the next step, its pairs are reported as removed then.
void PhysicsSystem::RemoveBody(BodyID id)
{
    Body::Record* r = impl_->Find(id);
    if (!r || !r->added)
        return;
    impl_->world->removeRigidBody(r->native);
    r->added = false;
}

// Take constraints on the body out of the world first, since a native constraint refers to the
// native body itself.
void PhysicsSystem::DestroyBody(BodyID id)
{
    Impl& s = *impl_;
    Body::Record* r = s.Find(id);
    if (!r)
        return;
    if (r->added)
        s.world->removeRigidBody(r->native);
    // Deleted before the record is cleared, because the native body points at the motion state and
    // shape the record owns.
    delete r->native;
    // The generation outlives the record, so the next body in this slot gets a different id and
    // old ids fail in Find.
    const uint32_t generation = r->generation;
    *r = Body::Record{};
    r->generation = generation;
    s.freeSlots.push_back(id.GetIndex());
    --s.bodyCount;
}

bool PhysicsSystem::IsAdded(BodyID id) const
{
    const Body::Record* r = impl_->Find(id);
    return r && r->added;
}

// The view passed to visit points at the record, so it should not be kept after the call. For an
// unknown id visit is not called and the result is false.
bool PhysicsSystem::WithBody(BodyID id, void (*visit)(const Body&, void*), void* context) const
{
    const Body::Record* r = impl_->Find(id);
    if (!r)
        return false;
    visit(Body(r, id), context);
    return true;
}

// Looks up the parameter named id and leaves the record in r, or returns the given value. It is
// two statements and declares a variable, so it belongs once at the top of a function and not
// under an if.
#define SEAM_BODY_OR(value)                \
    const Body::Record* r = impl_->Find(id); \
    if (!r)                                \
    return value

Vec4 PhysicsSystem::GetPosition(BodyID id) const
{
    SEAM_BODY_OR(Vec4{});
    return Body(r, id).GetPosition();
}
PhysicsQuat PhysicsSystem::GetRotation(BodyID id) const
{
    SEAM_BODY_OR(PhysicsQuat{});
    return Body(r, id).GetRotation();
}
Vec4 PhysicsSystem::GetCenterOfMassPosition(BodyID id) const
{
    SEAM_BODY_OR(Vec4{});
    return Body(r, id).GetCenterOfMassPosition();
}
Matrix44 PhysicsSystem::GetWorldTransform(BodyID id) const
{
    SEAM_BODY_OR(Matrix44{});
    return Body(r, id).GetWorldTransform();
}
Vec4 PhysicsSystem::GetLinearVelocity(BodyID id) const
{
    SEAM_BODY_OR(Vec4{});
    return Body(r, id).GetLinearVelocity();
}
Vec4 PhysicsSystem::GetAngularVelocity(BodyID id) const
{
    SEAM_BODY_OR(Vec4{});
    return Body(r, id).GetAngularVelocity();
}
bool PhysicsSystem::IsActive(BodyID id) const
{
    SEAM_BODY_OR(false);
    return Body(r, id).IsActive();
}
uint64_t PhysicsSystem::GetUserData(BodyID id) const
{
    SEAM_BODY_OR(0);
    return r->userData;
}
ObjectLayer PhysicsSystem::GetObjectLayer(BodyID id) const
{
    SEAM_BODY_OR(0);
    return r->layer;
}
EMotionType PhysicsSystem::GetMotionType(BodyID id) const
{
    SEAM_BODY_OR(EMotionType::Static);
    return r->motionType;
}
const Shape* PhysicsSystem::GetShape(BodyID id) const
{
    SEAM_BODY_OR(nullptr);
    return r->shape.get();
}
CollisionGroup PhysicsSystem::GetCollisionGroup(BodyID id) const
{
    SEAM_BODY_OR(CollisionGroup{});
    return r->group;
}
ShapeRef PhysicsSystem::GetShapeRef(BodyID id) const
{
    SEAM_BODY_OR(nullptr);
    return r->shape;
}
bool PhysicsSystem::GetWorldBounds(BodyID id, Vec4& min, Vec4& max) const
{
    SEAM_BODY_OR(false);
    btVector3 lo, hi;
    // Worked out from the shape and the present transform, so it also serves bodies that are not
    // in the world.
    r->native->getAabb(lo, hi);
    min = FromBt(lo), max = FromBt(hi);
    return true;
}
float PhysicsSystem::GetMass(BodyID id) const
{
    SEAM_BODY_OR(0.0f);
    // The mass fixed at creation. It stays on record when a dynamic body is made kinematic, so
    // that it can be given back.
    return r->mass;
}
#undef SEAM_BODY_OR

void PhysicsSystem::SetPositionAndRotation(BodyID id, const Vec4& position, const PhysicsQuat& rotation, EActivation activation)
{
    Body::Record* r = impl_->Find(id);
    if (!r)
        return;
    const btQuaternion q = ToBt(rotation);
    // The given position is the seam's; the library's transform sits at the centre of mass, so the
    // rotated offset is added as in CreateBody.
    const btTransform t(q, ToBt(position) + quatRotate(q, r->comOffset));
    r->native->setWorldTransform(t);
    r->native->setInterpolationWorldTransform(t);
    // The library reads a kinematic body's pose from its motion state at each step, so leaving the
    // old pose there would undo the move.
    r->motionState->setWorldTransform(t);
    // The broad phase box is moved at once, so a query made before the next step finds the body in
    // its new place.
    if (r->added && r->native->getBroadphaseHandle()) {
        btVector3 lo, hi;
        r->native->getCollisionShape()->getAabb(t, lo, hi);
        impl_->world->getBroadphase()->setAabb(r->native->getBroadphaseHandle(), lo, hi, impl_->dispatcher.get());
    }
    if (activation == EActivation::Activate && r->motionType != EMotionType::Static)
        r->native->activate(true);
    // The release store pairs with the exchange in TakeChangeMarker: a thread that takes the
    // marker also sees the pose written above.
    std::atomic_ref<uint8_t>(r->changeMarker).store(1, std::memory_order_release);
}

// Reads and clears in one atomic step, so a move is reported once, and several moves between two
// calls count as one.
bool PhysicsSystem::TakeChangeMarker(BodyID id)
{
    Body::Record* r = impl_->Find(id);
    return r && std::atomic_ref<uint8_t>(r->changeMarker).exchange(0, std::memory_order_acq_rel) != 0;
}

void PhysicsSystem::SetPosition(BodyID id, const Vec4& position, EActivation activation)
{
    // For an unknown id GetRotation gives a default value, and the call below then finds no body
    // and does nothing.
    SetPositionAndRotation(id, position, GetRotation(id), activation);
}

// The body jumps to its target at once and is given the velocity that would have carried it there,
// so that bodies touching it react to the motion. Moving 0.5 in 0.1 s sets a velocity of 5.
void PhysicsSystem::MoveKinematic(BodyID id, const Vec4& position, const PhysicsQuat& rotation, float deltaTime)
{
    Body::Record* r = impl_->Find(id);
    if (!r || !(deltaTime > 0.0f))
        return;
    // Must be read before the move. Centres of mass are compared, not positions, because the
    // library's linear velocity is that of the centre of mass.
    const Vec4 from = GetCenterOfMassPosition(id);
    SetPositionAndRotation(id, position, rotation, EActivation::Activate);
    const Vec4 to = GetCenterOfMassPosition(id);
    r->native->setLinearVelocity(ToBt((to - from) * (1.0f / deltaTime)));
}

void PhysicsSystem::SetLinearVelocity(BodyID id, const Vec4& v)
{
    if (Body::Record* r = impl_->Find(id); r && r->motionType != EMotionType::Static) {
        r->native->setLinearVelocity(ToBt(v));
        // Setting a zero velocity does not wake a sleeping body.
        if (v.x != 0.0f || v.y != 0.0f || v.z != 0.0f)
            r->native->activate(true);
    }
}
void PhysicsSystem::SetAngularVelocity(BodyID id, const Vec4& v)
{
    if (Body::Record* r = impl_->Find(id); r && r->motionType != EMotionType::Static) {
        r->native->setAngularVelocity(ToBt(v));
        if (v.x != 0.0f || v.y != 0.0f || v.z != 0.0f)
            r->native->activate(true);
    }
}
void PhysicsSystem::AddImpulse(BodyID id, const Vec4& impulse)
{
    // Static and kinematic bodies have no mass to act on, so impulses, forces and torques pass
    // them by.
    if (Body::Record* r = impl_->Find(id); r && r->motionType == EMotionType::Dynamic) {
        r->native->applyCentralImpulse(ToBt(impulse));
        r->native->activate(true);
    }
}
void PhysicsSystem::AddForce(BodyID id, const Vec4& force)
{
    if (Body::Record* r = impl_->Find(id); r && r->motionType == EMotionType::Dynamic) {
        r->native->applyCentralForce(ToBt(force));
        r->native->activate(true);
    }
}
void PhysicsSystem::AddForce(BodyID id, const Vec4& force, const Vec4& point, EActivation activation)
{
    if (Body::Record* r = impl_->Find(id); r && r->motionType == EMotionType::Dynamic) {
        if (activation == EActivation::Activate && !r->native->isActive())
            r->native->activate(true);
        // The library wants the point as an arm from the centre of mass. A force of (0, 10, 0)
        // applied 1 unit along x from the centre adds a torque of (0, 0, 10).
        r->native->applyForce(ToBt(force), ToBt(point) - r->native->getCenterOfMassPosition());
    }
}
void PhysicsSystem::AddTorque(BodyID id, const Vec4& torque, EActivation activation)
{
    if (Body::Record* r = impl_->Find(id); r && r->motionType == EMotionType::Dynamic) {
        if (activation == EActivation::Activate && !r->native->isActive())
            r->native->activate(true);
        r->native->applyTorque(ToBt(torque));
    }
}
Vec4 PhysicsSystem::GetInverseInertia(BodyID id) const
{
    const Body::Record* r = impl_->Find(id);
    // Gives the unscaled value, even while a contact scale is in force during a step.
    return r && r->motionType == EMotionType::Dynamic ? FromBt(r->inverseInertiaLocal) : Vec4{};
}
void PhysicsSystem::SetInverseInertia(BodyID id, const Vec4& inverseDiagonal)
{
    Body::Record* r = impl_->Find(id);
    if (!r || r->motionType != EMotionType::Dynamic)
        return;
    r->inverseInertiaLocal = ToBt(inverseDiagonal);
    // A contact scale in force stays applied. PostStep later restores the new value, since it
    // reads the record.
    r->native->setInvInertiaDiagLocal(r->inverseInertiaLocal * r->inertiaScale);
    r->native->updateInertiaTensor();
}
void PhysicsSystem::ActivateBody(BodyID id)
{
    if (Body::Record* r = impl_->Find(id); r && r->motionType != EMotionType::Static)
        r->native->activate(true);
}
void PhysicsSystem::DeactivateBody(BodyID id)
{
    // A body that may not sleep is left as it is. For others the velocities are cleared, so they
    // do not move on with old speed when they wake.
    if (Body::Record* r = impl_->Find(id); r && r->motionType != EMotionType::Static && r->allowSleeping) {
        r->native->setActivationState(ISLAND_SLEEPING);
        r->native->setLinearVelocity(btVector3(0, 0, 0));
        r->native->setAngularVelocity(btVector3(0, 0, 0));
    }
}
void PhysicsSystem::SetUserData(BodyID id, uint64_t userData)
{
    if (Body::Record* r = impl_->Find(id))
        r->userData = userData;
}
void PhysicsSystem::SetObjectLayer(BodyID id, ObjectLayer layer)
{
    Body::Record* r = impl_->Find(id);
    // An unchanged layer ends here, which spares the body a trip out of the world and the loss of
    // its pairs.
    if (!r || r->layer == layer)
        return;
    r->layer = layer;
    // The broad phase pairs only new overlaps: taking the body out and back makes the
    // pairs of the new layer.
    if (r->added) {
        // Saved and forced back, so that a sleeping body is still asleep after the trip and one
        // that may not sleep keeps that state.
        const int state = r->native->getActivationState();
        impl_->world->removeRigidBody(r->native);
        impl_->world->addRigidBody(r->native);
        r->native->forceActivationState(state);
    }
}
void PhysicsSystem::SetMotionType(BodyID id, EMotionType type, EActivation activation)
{
    Body::Record* r = impl_->Find(id);
    // Only changes between dynamic and kinematic are made. A static body was built without a
    // centre-of-mass offset or a mass, so it cannot be turned into a moving one here.
    if (!r || r->motionType == type || r->motionType == EMotionType::Static || type == EMotionType::Static)
        return;
    r->motionType = type;
    int flags = r->native->getCollisionFlags();
    if (type == EMotionType::Kinematic) {
        flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
        r->native->setMassProps(0.0f, btVector3(0, 0, 0));
    } else {
        flags &= ~btCollisionObject::CF_KINEMATIC_OBJECT;
        btVector3 inertia(0, 0, 0);
        // The inertia is worked out anew from the shape and the stored mass, in place of one given
        // at creation or set since.
        r->bodyShape->calculateLocalInertia(r->mass, inertia);
        r->native->setMassProps(r->mass, inertia);
    }
    r->native->setCollisionFlags(flags);
    r->native->updateInertiaTensor();
    // The new base for contact scales. With the old value, PostStep would put back the inertia of
    // the former motion type.
    r->inverseInertiaLocal = r->native->getInvInertiaDiagLocal();
    if (activation == EActivation::Activate)
        r->native->activate(true);
}
void PhysicsSystem::SetFriction(BodyID id, float friction)
{
    // The default combine function reads the record and the library reads its own copy, so both
    // are written.
    if (Body::Record* r = impl_->Find(id))
        r->friction = friction, r->native->setFriction(friction);
}
void PhysicsSystem::SetRestitution(BodyID id, float restitution)
{
    if (Body::Record* r = impl_->Find(id))
        r->restitution = restitution, r->native->setRestitution(restitution);
}

// Body views.

uint64_t Body::GetUserData() const { return record_->userData; }
ObjectLayer Body::GetObjectLayer() const { return record_->layer; }
EMotionType Body::GetMotionType() const { return record_->motionType; }
bool Body::IsSensor() const { return record_->isSensor; }
bool Body::IsActive() const { return record_->motionType != EMotionType::Static && record_->native->isActive(); }
const Shape* Body::GetShape() const { return record_->shape.get(); }
float Body::GetFriction() const { return record_->friction; }
const CollisionGroup& Body::GetCollisionGroup() const { return record_->group; }
float Body::GetRestitution() const { return record_->restitution; }
PhysicsQuat Body::GetRotation() const { return FromBt(record_->native->getOrientation()); }
Vec4 Body::GetCenterOfMassPosition() const { return FromBt(record_->native->getCenterOfMassPosition(), 1.0f); }
Vec4 Body::GetPosition() const
{
    const btTransform& t = record_->native->getWorldTransform();
    // The transform's origin is the centre of mass; taking off the rotated offset gives the
    // position the body was created with or last moved to.
    return FromBt(t.getOrigin() - t.getBasis() * record_->comOffset, 1.0f);
}
Matrix44 Body::GetWorldTransform() const { return MatrixFromRotationTranslation(GetRotation(), GetPosition()); }
Vec4 Body::GetLinearVelocity() const { return FromBt(record_->native->getLinearVelocity()); }
Vec4 Body::GetAngularVelocity() const { return FromBt(record_->native->getAngularVelocity()); }
float Body::GetInverseMass() const
{
    // The record keeps its mass while a body is kinematic, so the motion type is tested as well
    // and such a body reports zero.
    return record_->motionType == EMotionType::Dynamic && record_->mass > 0.0f ? 1.0f / record_->mass : 0.0f;
}
Vec4 Body::GetInverseInertiaDiagonal() const
{
    return record_->motionType == EMotionType::Dynamic ? FromBt(record_->inverseInertiaLocal) : Vec4{};
}

// The shape answers in its own space: the point is taken there by the inverse rotation, and the
// normal is turned back to world space.
Vec4 Body::GetWorldSpaceSurfaceNormal(SubShapeID id, const Vec4& worldPoint) const
{
    const PhysicsQuat q = GetRotation();
    // Negating the vector part inverts a quaternion of unit length, which a body's rotation is
    // expected to be.
    const PhysicsQuat inverse{-q.x, -q.y, -q.z, q.w};
    Vec4 local = RotateVector(inverse, worldPoint - GetPosition());
    local.w = 0.0f;
    return RotateVector(q, record_->shape->GetSurfaceNormal(id, local));
}

// Constraints.

FixedConstraint::FixedConstraint(std::unique_ptr<Data> data) : data_(std::move(data)) {}
FixedConstraint::~FixedConstraint() = default;
BodyID FixedConstraint::GetBody1() const { return data_->a; }
BodyID FixedConstraint::GetBody2() const { return data_->b; }
Vec4 FixedConstraint::GetTotalLambdaPosition() const
{
    // The library reports a force, and force times step length is the impulse: 600 over 0.02 s
    // gives 12. The value belongs to body 1.
    return FromBt(data_->feedback.m_appliedForceBodyA * data_->lastStep);
}

// Gives null for an unknown id or when both ids name the same body. The constraint acts only once
// AddConstraint has put it in the world, and it must be taken out before either body is destroyed.
ConstraintRef PhysicsSystem::CreateFixedConstraint(BodyID a, BodyID b)
{
    Body::Record* ra = impl_->Find(a);
    Body::Record* rb = impl_->Find(b);
    if (!ra || !rb || ra == rb)
        return nullptr;
    auto data = std::make_unique<FixedConstraint::Data>();
    const btTransform ta = ra->native->getWorldTransform(), tb = rb->native->getWorldTransform();
    // The frames meet at the midpoint of the two centres, keeping the present relative pose.
    const btVector3 mid = 0.5f * (ta.getOrigin() + tb.getOrigin());
    const btTransform pivot(btQuaternion::getIdentity(), mid);
    // The same world frame is expressed in the space of each body, so the two frames agree at the
    // start and the joint does not pull the bodies as it begins.
    data->native = std::make_unique<btFixedConstraint>(*ra->native, *rb->native, ta.inverse() * pivot, tb.inverse() * pivot);
    // Without this the library would not record the force that GetTotalLambdaPosition reads.
    data->native->setJointFeedback(&data->feedback);
    data->a = a;
    data->b = b;
    return std::make_shared<FixedConstraint>(std::move(data));
}

void PhysicsSystem::AddConstraint(const ConstraintRef& constraint)
{
    if (!constraint || std::find(impl_->constraints.begin(), impl_->constraints.end(), constraint) != impl_->constraints.end())
        return;
    // The second argument turns off collision between the two joined bodies. A constraint added
    // twice is caught above, so the world holds it once.
    impl_->world->addConstraint(constraint->GetData().native.get(), true);
    impl_->constraints.push_back(constraint);
}

void PhysicsSystem::RemoveConstraint(const ConstraintRef& constraint)
{
    auto& v = impl_->constraints;
    auto it = std::find(v.begin(), v.end(), constraint);
    // A constraint that was never added, or is already out, is left alone.
    if (it == v.end())
        return;
    impl_->world->removeConstraint(constraint->GetData().native.get());
    v.erase(it);
}

// Like a fixed constraint, it does nothing until added, and it refers to the native body, so it
// should leave the world before the body is destroyed.
RollLimitRef PhysicsSystem::CreateBikeRollLimitConstraint(BodyID body, float maxRollAngle)
{
    Body::Record* r = impl_->Find(body);
    if (!r)
        return nullptr;
    auto data = std::make_unique<BikeRollLimitConstraint::Data>();
    data->native = CreateNativeRollLimit(*r->native, maxRollAngle);
    data->body = body;
    data->maxRollAngle = maxRollAngle;
    return std::make_shared<BikeRollLimitConstraint>(std::move(data));
}

void PhysicsSystem::AddConstraint(const RollLimitRef& constraint)
{
    auto& v = impl_->rollLimits;
    if (!constraint || std::find(v.begin(), v.end(), constraint) != v.end())
        return;
    impl_->world->addConstraint(constraint->GetData().native.get(), true);
    // Holding the reference keeps the native constraint alive while the world has a bare pointer
    // to it. PostStep does not visit this list.
    v.push_back(constraint);
}

void PhysicsSystem::RemoveConstraint(const RollLimitRef& constraint)
{
    auto& v = impl_->rollLimits;
    auto it = std::find(v.begin(), v.end(), constraint);
    if (it == v.end())
        return;
    impl_->world->removeConstraint(constraint->GetData().native.get());
    v.erase(it);
}

namespace {

// The compound under a body's centre-of-mass offsets, or null.
Shape::Data* SeamCompoundOf(const Body::Record& r)
{
    const Shape* shape = r.shape.get();
    while (shape && shape->GetSubType() == EShapeSubType::OffsetCenterOfMass)
        shape = shape->GetInnerShape();
    if (!shape || shape->GetSubType() != EShapeSubType::StaticCompound)
        return nullptr;
    // This data belongs to the shape and not to the body, so a change made through one body
    // reaches every body created with the same shape.
    return const_cast<Shape::Data*>(&shape->GetData());
}

} // namespace

// Returns the new child's index, or -1 if there is no such body, no compound, no child shape or no
// room. Call NotifyShapeChanged afterwards so that the body's bounds in the broad phase follow.
int32_t PhysicsSystem::AddCompoundChild(BodyID id, const CompoundChild& child)
{
    Body::Record* r = impl_->Find(id);
    Shape::Data* d = r ? SeamCompoundOf(*r) : nullptr;
    // A sub-shape id has 8 bits for the child, so the count stops at 255 and the highest index is
    // 254.
    if (!d || !child.shape || d->children.size() >= 255)
        return -1;
    auto* compound = static_cast<btCompoundShape*>(d->native.get());
    btTransform t(ToBt(child.rotation), ToBt(child.position));
    const Shape::Data& leaf = child.shape->GetData();
    compound->addChildShape(t * leaf.nativeOffset, leaf.native.get());
    // Both lists grow at the end, so a child has the same index here and in the native compound.
    // SetCompoundChildTransform and the naming of contacts rely on that.
    d->children.push_back(child);
    return int32_t(d->children.size() - 1);
}

void PhysicsSystem::SetCompoundChildTransform(BodyID id, int32_t index, const Vec4& position, const PhysicsQuat& rotation)
{
    Body::Record* r = impl_->Find(id);
    Shape::Data* d = r ? SeamCompoundOf(*r) : nullptr;
    if (!d || index < 0 || size_t(index) >= d->children.size())
        return;
    CompoundChild& c = d->children[size_t(index)];
    c.position = position;
    c.rotation = rotation;
    auto* compound = static_cast<btCompoundShape*>(d->native.get());
    // The false leaves the compound's bounds as they were, so many children can be moved before a
    // single NotifyShapeChanged brings the bounds up to date.
    compound->updateChildTransform(index, btTransform(ToBt(rotation), ToBt(position)) * c.shape->GetData().nativeOffset,
                                   false);
}

int32_t PhysicsSystem::GetCompoundChildCount(BodyID id) const
{
    const Body::Record* r = impl_->Find(id);
    const Shape::Data* d = r ? SeamCompoundOf(*r) : nullptr;
    return d ? int32_t(d->children.size()) : 0;
}

void PhysicsSystem::NotifyShapeChanged(BodyID id, bool invalidateContacts)
{
    Body::Record* r = impl_->Find(id);
    Shape::Data* d = r ? SeamCompoundOf(*r) : nullptr;
    if (!d)
        return;
    // The compound comes first, because the bounds of a wrapper around it are worked out from it.
    static_cast<btCompoundShape*>(d->native.get())->recalculateLocalAabb();
    // The two differ when CreateBody had to wrap the shape to shift its centre of mass, and then
    // the wrapper has bounds of its own to renew.
    if (r->bodyShape.get() != d->native.get() && r->bodyShape->isCompound())
        static_cast<btCompoundShape*>(r->bodyShape.get())->recalculateLocalAabb();
    if (!r->added || !r->native->getBroadphaseHandle())
        return;
    impl_->world->updateSingleAabb(r->native);
    // Drops the algorithms and manifolds stored with the body's pairs but keeps the pairs. The
    // next near callback finds no algorithm, makes a new one and starts from empty contacts.
    if (invalidateContacts)
        impl_->world->getBroadphase()->getOverlappingPairCache()->cleanProxyFromPairs(r->native->getBroadphaseHandle(),
                                                                                     impl_->dispatcher.get());
}
