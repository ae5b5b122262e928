#pragma once
// Per-road cache of piece arc lengths: built the first time a road is asked for, kept in one
// of the AI pool's 32 road-path slots and recycled least recently used. A held path may be
// recycled by any later road query: get it anew with AiGetRoadPath before each use.

#include "ai/ai_math.h"

#include <cstdint>
#include <vector>

class GameObject;
struct AiRoad;
struct AiRoadOccupant;
struct AiRoadPos;

struct AiRoadPiece {
    int32_t segment = 0;
    int32_t piece = 0;
    float length = 0.0f; // arc length over [0, 1]

    // |derivative| of the piece at u.
    static float Speed(const AiRoad* road, int32_t segment, int32_t piece, float u);
    // Romberg estimate of the piece's length between parameters a and b.
    static float ArcLength(const AiRoad* road, int32_t segment, int32_t piece, float a, float b);
};

struct AiRoadPath {
    int32_t useStamp = 0; // 0 for a free slot
    AiRoad* road = nullptr;
    // The pieces in road order (segments without pieces are skipped); the storage is kept
    // when the slot is recycled, so that warm slots build without allocating.
    std::vector<AiRoadPiece> pieces;
    int32_t controlPointCount = 0;
    int32_t knotCount = 0;
    int32_t pieceCount = 0;
    float totalLength = 0.0f;
    // The objects the road phantoms report on this road, sorted by (segment, piece).
    AiRoadOccupant* occupantHead = nullptr;
    AiRoadOccupant* occupantTail = nullptr;
    int32_t occupantCount = 0;

    // Forgets the road; the occupants go back to the road buckets' pool.
    void Release();
    void AddOccupant(GameObject* object, int32_t segment, int32_t piece, uint32_t roadId);
    void RemoveOccupant(const GameObject* object, int32_t segment, int32_t piece);
    // Distance covered since the road's start in the direction of travel (from start), or
    // still ahead to its end. Without a path: straight lines to the end knots.
    static float DistanceAlong(const AiRoadPath* path, bool fromStart, const AiRoadPos& position);
    float FractionFromPos(const AiRoadPos& position) const;
    void PosFromFraction(float fraction, AiRoadPos* out) const;
    void PointAtFraction(float fraction, float lateral, AiVec4* out) const;
    float PieceParamFromPos(const AiRoadPos& position) const;
    void PosFromPieceParam(float fraction, AiRoadPos* out) const;

private:
    int32_t FindPiece(const AiRoadPos& position, float* before) const;
};

// The road's path, built on first use and stamped; null when the road has no geometry.
AiRoadPath* AiGetRoadPath(AiRoad* road);
// The global use counter: the next stamp (it skips 0 when it wraps).
int32_t AiNextRoadPathStamp();
void AiSetRoadPathUseCounter(int32_t value);
