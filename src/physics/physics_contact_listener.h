#pragma once
// The one contact listener of the physics world: it keeps a vehicle's own parts off its
// chassis, lets vehicles pass through surface 39, accepts tag-3 ground under a chassis only
// while the car's wheel counter matches its wheels, tells the road phantoms which vehicles
// touch them, hands vehicle contacts to the contact response and the vehicle's collision
// events, raises the touch flag of vehicle-owned bodies and makes the effects' events.

#include "physics/backend/physics_backend.h"

class GSPhysics;

class PhysicsFXContactListener : public ContactListener {
public:
    explicit PhysicsFXContactListener(GSPhysics& service) : service_(service) {}

    ValidateResult OnContactValidate(const Body& body1, const Body& body2, const Vec4& baseOffset,
                                     const CollideShapeResult& result) override;
    void OnContactAdded(const Body& body1, const Body& body2, const ContactManifold& manifold,
                        ContactSettings& settings) override;
    void OnContactPersisted(const Body& body1, const Body& body2, const ContactManifold& manifold,
                            ContactSettings& settings) override;
    void OnContactRemoved(const SubShapeIDPair& pair) override;

private:
    void RespondToVehicles(const Body& body1, const Body& body2, const ContactManifold& manifold,
                           ContactSettings& settings);
    void RaiseTouchFlag(const Body& body1, const Body& body2);

    GSPhysics& service_;
};
