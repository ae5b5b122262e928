#pragma once
// A registered ocean, as the water resources see it: rebinds its reflection resources after
// the resources rebuilt their reflection target (code 2).

#include <cstdint>

class OceanResourceUser {
public:
    virtual bool RebindResources(int32_t what) = 0;

protected:
    ~OceanResourceUser() = default;
};
