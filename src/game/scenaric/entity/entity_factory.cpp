/*
 * Turns a record's type code into a heap object of the matching class and gives callers one entry
 * for both making and deleting entities. Create is a flat switch, and Dispatch puts it behind an
 * operation number. A new object holds just what its constructor sets: its content comes
 * afterwards from ReadSerialized and its links from ResolveReferences. No state is kept here, so
 * calls do not depend on one another.
 */
#include "game/scenaric/entity/entity_factory.h"

#include "game/scenaric/entity/entity_actor.h"
#include "game/scenaric/entity/entity_avatar_passenger.h"
#include "game/scenaric/entity/entity_flag.h"
#include "game/scenaric/entity/entity_pedestrian.h"
#include "game/scenaric/entity/entity_population.h"
#include "game/scenaric/entity/entity_props.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/entity/entity_camera.h"
#include "game/scenaric/entity/entity_car_player.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_data.h"
#include "game/scenaric/entity/entity_life_set.h"
#include "game/scenaric/entity/entity_sound_emitter.h"
// Trigger shapes, world objects, check points and the extra challenges.
#include "game/scenaric/entity/entity_challenges.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/entity/entity_spot_mesh.h"
#include "game/scenaric/entity/entity_traffic_light.h"
#include "game/scenaric/entity/entity_volume.h"
#include "game/scenaric/entity/entity_weather_desc.h"

// A further class needs its constant in EntityCode, its header above and a case here; without the
// case its records get null.
Entity* EntityFactory::Create(uint32_t typeCode)
{
    // The codes are compile-time constants, so two names with the same value would be rejected as
    // duplicate cases instead of one hiding the other.
    switch (typeCode) {
    case EntityCode::k321G: return new Entity321Go();
    // ACTS falls through to _ACT. The constructor is not told which code was used, so a caller
    // that has to tell them apart must keep the code itself.
    case EntityCode::kACTS:
    case EntityCode::k_ACT: return new EntityActor();
    case EntityCode::k_ENT: return new Entity();
    case EntityCode::kAVAT: return new EntityAvatar();
    case EntityCode::kAVPL: return new EntityDriver();
    case EntityCode::kAVCO: return new EntityAvatarConvoy();
    case EntityCode::kAVHI: return new EntityAvatarHitchHiker();
    case EntityCode::kAVSG: return new EntityAvatarShoppingGirl();
    case EntityCode::kAVTR: return new EntityAvatarTransporter();
    // Data and prop entities.
    case EntityCode::kFLAG: return new EntityFlag();
    case EntityCode::kHODA: return new EntityHouseData();
    case EntityCode::kMUSD: return new EntityMusicDesc();
    case EntityCode::kINTE: return new EntityInterior();
    case EntityCode::kINAC: return new EntityItac();
    case EntityCode::kASLB: return new EntityLockedBarrier();
    case EntityCode::kMICR: return new EntityMicro();
    case EntityCode::kPAGO: return new EntityPassengerGoodies();
    case EntityCode::kPTDR: return new EntityPedestrian();
    // The sky and the sea.
    case EntityCode::kAIRC: return new EntityAircraft();
    case EntityCode::kAACM: return new EntityAircraftMaterials();
    case EntityCode::kACPA: return new EntityAircraftPath();
    case EntityCode::kBOAT: return new EntityBoat();
    case EntityCode::kBOPA: return new EntityBoatPath();
    case EntityCode::kBOTO: return new EntityBoatTour();
    // CACI and _CAM share the camera class in the same way.
    case EntityCode::kCACI:
    case EntityCode::k_CAM: return new EntityCamera();
    case EntityCode::kPOCA: return new EntityPosCam();
    case EntityCode::kCARP: return new EntityCarPlayer();
    case EntityCode::kPDRS: return new EntityPedestrianResources();
    case EntityCode::kCPNJ: return new EntityPnj();
    case EntityCode::kSHDA: return new EntityShopData();
    case EntityCode::kANMS: return new EntityAnmSet();
    case EntityCode::kCINE: return new EntityCinematic();
    case EntityCode::kLSET: return new EntityLifeSet();
    case EntityCode::kSDEM: return new EntitySoundEmitter();
    case EntityCode::kSDEN: return new EntitySoundDensity();
    // Trigger shapes, world objects, check points and the extra challenges.
    case EntityCode::kVELU: return new EntityVolume();
    case EntityCode::kZONE: return new EntityZone();
    case EntityCode::kSPTM: return new EntitySpotMesh();
    case EntityCode::kTRLI: return new EntityTrafficLight();
    case EntityCode::kWTHD: return new EntityWeatherDesc();
    case EntityCode::kCHPT: return new EntityCheckPoint();
    case EntityCode::kHIHI: return new EntityHitchHiker();
    case EntityCode::kCVOY: return new EntityConvoy();
    case EntityCode::kSHOG: return new EntityShoppingGirl();
    case EntityCode::kTRAN: return new EntityTransporter();
    // Null is an ordinary answer for a code without a case, so test the result before reading a
    // record into it.
    default: return nullptr;
    }
}

Entity* EntityFactory::Dispatch(Entity* entity, uint32_t typeCode, void*, int32_t operation)
{
    // Creation returns at once, so an entity passed along with it is neither touched nor deleted.
    if (operation == kCreate)
        return Create(typeCode);
    // Deleting through the base pointer relies on a virtual destructor for derived cleanup, such
    // as EntityLifeSet destroying its scenes. The caller's pointer dangles afterwards.
    if (operation == kDestroy)
        delete entity;
    // Reached after a destroy and for an unknown operation alike, so null does not signal failure
    // here.
    return nullptr;
}
