#pragma once
// The entity factory: a four-character type code of a scenario record makes a new object of
// its class. The actor manager, the entity table reader, the avatar bank and the life sets
// create and destroy entities through it. Any other code reads as unknown.

#include "game/scenaric/entity/entity.h"

#include <cstdint>

// The 47 type codes of scenario entity records.
namespace EntityCode {
constexpr uint32_t k321G = EntityCodeOf("321G");
constexpr uint32_t kAACM = EntityCodeOf("AACM");
constexpr uint32_t kACPA = EntityCodeOf("ACPA");
constexpr uint32_t kACTS = EntityCodeOf("ACTS");
constexpr uint32_t kAIRC = EntityCodeOf("AIRC");
constexpr uint32_t kANMS = EntityCodeOf("ANMS");
constexpr uint32_t kASLB = EntityCodeOf("ASLB");
constexpr uint32_t kAVAT = EntityCodeOf("AVAT");
constexpr uint32_t kAVCO = EntityCodeOf("AVCO");
constexpr uint32_t kAVHI = EntityCodeOf("AVHI");
constexpr uint32_t kAVPL = EntityCodeOf("AVPL");
constexpr uint32_t kAVSG = EntityCodeOf("AVSG");
constexpr uint32_t kAVTR = EntityCodeOf("AVTR");
constexpr uint32_t kBOAT = EntityCodeOf("BOAT");
constexpr uint32_t kBOPA = EntityCodeOf("BOPA");
constexpr uint32_t kBOTO = EntityCodeOf("BOTO");
constexpr uint32_t kCACI = EntityCodeOf("CACI");
constexpr uint32_t kCARP = EntityCodeOf("CARP");
constexpr uint32_t kCHPT = EntityCodeOf("CHPT");
constexpr uint32_t kCINE = EntityCodeOf("CINE");
constexpr uint32_t kCPNJ = EntityCodeOf("CPNJ");
constexpr uint32_t kCVOY = EntityCodeOf("CVOY");
constexpr uint32_t kFLAG = EntityCodeOf("FLAG");
constexpr uint32_t kHIHI = EntityCodeOf("HIHI");
constexpr uint32_t kHODA = EntityCodeOf("HODA");
constexpr uint32_t kINAC = EntityCodeOf("INAC");
constexpr uint32_t kINTE = EntityCodeOf("INTE");
constexpr uint32_t kLSET = EntityCodeOf("LSET");
constexpr uint32_t kMICR = EntityCodeOf("MICR");
constexpr uint32_t kMUSD = EntityCodeOf("MUSD");
constexpr uint32_t kPAGO = EntityCodeOf("PAGO");
constexpr uint32_t kPDRS = EntityCodeOf("PDRS");
constexpr uint32_t kPOCA = EntityCodeOf("POCA");
constexpr uint32_t kPTDR = EntityCodeOf("PTDR");
constexpr uint32_t kSDEM = EntityCodeOf("SDEM");
constexpr uint32_t kSDEN = EntityCodeOf("SDEN");
constexpr uint32_t kSHDA = EntityCodeOf("SHDA");
constexpr uint32_t kSHOG = EntityCodeOf("SHOG");
constexpr uint32_t kSPTM = EntityCodeOf("SPTM");
constexpr uint32_t kTRAN = EntityCodeOf("TRAN");
constexpr uint32_t kTRLI = EntityCodeOf("TRLI");
constexpr uint32_t kVELU = EntityCodeOf("VELU");
constexpr uint32_t kWTHD = EntityCodeOf("WTHD");
constexpr uint32_t kZONE = EntityCodeOf("ZONE");
constexpr uint32_t k_ACT = EntityCodeOf("_ACT");
constexpr uint32_t k_CAM = EntityCodeOf("_CAM");
constexpr uint32_t k_ENT = EntityCodeOf("_ENT");
} // namespace EntityCode

class EntityFactory {
public:
    // Operations of Dispatch.
    static constexpr int32_t kCreate = 0;
    static constexpr int32_t kDestroy = 1;

    // A new entity of the code's class, owned by the caller; null for an unknown code.
    static Entity* Create(uint32_t typeCode);
    // Operation 0: Create (the entity ignored). Operation 1: destroys the entity (nothing for
    // null). Answers the new entity, else null.
    static Entity* Dispatch(Entity* entity, uint32_t typeCode, void* spare, int32_t operation);
};
