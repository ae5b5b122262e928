#pragma once
// The streams of one primitive of a draw list opened with ReservePrimitive, for the managers
// that write their vertices straight into the list: positions (three floats), the first colour
// and texture-coordinate channels when the format has them, and the indices (16-bit or 32-bit
// by the format). Each pointer is null when the list has no such stream.

#include <cstdint>

class DrawList;

struct DrawListStreams {
    float* positions = nullptr;
    uint32_t* colours = nullptr;
    float* texCoords = nullptr;
    uint16_t* indices16 = nullptr;
    uint32_t* indices32 = nullptr;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
};

DrawListStreams GetDrawListStreams(DrawList& list, uint32_t primitive);
