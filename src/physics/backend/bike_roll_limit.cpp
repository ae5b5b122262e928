// The bike's roll limit: one angular row about the chassis' forward axis against the fixed
// world, present only while the roll lies past the limit, one-sided so that it only ever
// pushes the roll back toward the limit.
#include "physics/backend/backend_internal.h"

#include <cmath>

namespace {

// The solver asks getInfo1 for the row count and then getInfo2 for the row, so the excess measured
// in the first is kept for the second. Measuring it again could make the count and the data
// disagree.
class SeamRollLimit : public btTypedConstraint {
public:
    // The fixed world is body A and the chassis body B, so m_rbB below is the chassis.
    SeamRollLimit(btRigidBody& body, float maxRollAngle)
        : btTypedConstraint(MAX_CONSTRAINT_TYPE, getFixedBody(), body), maxRoll_(maxRollAngle)
    {
    }

    void buildJacobian() override {}

    void getInfo1(btConstraintInfo1* info) override
    {
        excess_ = Excess();
        info->m_numConstraintRows = excess_ != 0.0f ? 1 : 0;
        info->nub = 6 - info->m_numConstraintRows;
    }

    void getInfo2(btConstraintInfo2* info) override
    {
        if (excess_ == 0.0f)
            return;
        const btVector3 f = quatRotate(m_rbB.getOrientation(), btVector3(0, 0, 1));
        // The row's velocity is the roll angle's rate: a positive impulse raises it.
        btVector3* j1 = reinterpret_cast<btVector3*>(info->m_J1angularAxis);
        btVector3* j2 = reinterpret_cast<btVector3*>(info->m_J2angularAxis);
        j1->setValue(f.x(), f.y(), f.z());
        j2->setValue(-f.x(), -f.y(), -f.z());
        // With a limit of 0.4 and a roll of 0.5 the excess is 0.1; at fps 60 and erp 0.2 the
        // target rate is -1.2, and the bounds allow only impulses that lower the roll. A roll of
        // -0.5 mirrors the signs.
        info->m_constraintError[0] = -info->fps * info->erp * excess_;
        info->m_lowerLimit[0] = excess_ > 0.0f ? -SIMD_INFINITY : 0.0f;
        info->m_upperLimit[0] = excess_ > 0.0f ? 0.0f : SIMD_INFINITY;
    }

    void setParam(int, btScalar, int) override {}
    btScalar getParam(int, int) const override { return 0.0f; }

private:
    float Excess() const
    {
        float a = 0.0f;
        if (!BikeRollLimitConstraint::RollAngle(FromBt(m_rbB.getOrientation()), a))
            return 0.0f;
        if (a > maxRoll_)
            return a - maxRoll_;
        if (a < -maxRoll_)
            return a + maxRoll_;
        return 0.0f;
    }

    float maxRoll_;
    float excess_ = 0.0f;
};

} // namespace

std::unique_ptr<btTypedConstraint> CreateNativeRollLimit(btRigidBody& body, float maxRollAngle)
{
    return std::make_unique<SeamRollLimit>(body, maxRollAngle);
}

BikeRollLimitConstraint::BikeRollLimitConstraint(std::unique_ptr<Data> data) : data_(std::move(data)) {}
BikeRollLimitConstraint::~BikeRollLimitConstraint() = default;
BodyID BikeRollLimitConstraint::GetBody() const { return data_->body; }
float BikeRollLimitConstraint::GetMaxRollAngle() const { return data_->maxRollAngle; }
void BikeRollLimitConstraint::SetEnabled(bool enabled) { data_->native->setEnabled(enabled); }
bool BikeRollLimitConstraint::IsEnabled() const { return data_->native->isEnabled(); }

bool BikeRollLimitConstraint::RollAngle(const PhysicsQuat& rotation, float& angle)
{
    // Projects world up onto the plane across the forward axis and measures the signed angle from
    // the body's up to it. Forward (0, 0, 1) with body up (0.5, 0.866, 0) gives atan2(0.5, 0.866),
    // about 0.52.
    const Vec4 f = RotateVector(rotation, Vec4{0, 0, 1, 0});
    Vec4 r = Vec4{0, 1, 0, 0} - f * f.y;
    const float len = std::sqrt(Dot3(r, r));
    // A forward axis close to vertical leaves no roll to measure; Excess then reports 0 and no row
    // is made.
    if (len < 0.001f)
        return false;
    r = r * (1.0f / len);
    const Vec4 u = RotateVector(rotation, Vec4{0, 1, 0, 0});
    angle = std::atan2(Dot3(Cross3(u, r), f), Dot3(r, u));
    return true;
}
