#include "game/scenaric/entity/entity.h"

#include <cstring>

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
