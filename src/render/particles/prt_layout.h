/*
 * Gives the position of each image field as a plain constant, so that code can read and write the
 * image in place by adding a field offset to the offset of its record. Header fields count from
 * kHeaderStart, all record fields from the start of their own record. Emitter and force fields
 * share the same range of a node, so a node offset must be used with the constants of its own
 * kind. PrtView::Emit and the methods it calls work this way on groups, nodes, particles and
 * grids. The numbers describe stored data, so changing one changes which bytes are read.
 */
#pragma once
// Byte layout of a ".PRT" particle-system image: the frame, the header at image offset 32 and
// the fixed-size records of its tables. All values are little-endian; offsets stored in the
// image are u32 byte offsets from the image start, 0 meaning absent.

#include <cstdint>

namespace prt {

// ---- frame (image offsets)
constexpr uint32_t kFrameMagic = 12;        // ".PRT"
constexpr uint32_t kFrameSectionTag = 16;   // ".PRT"
constexpr uint32_t kFrameVersion = 20;      // u16, 4
constexpr uint32_t kFrameSectionSize = 24;  // S; the "MAT." section header is at S + 16
constexpr uint32_t kHeaderStart = 32;
// Tags compare as little-endian words: the bytes 2E 50 52 54, read as a u32, give 0x5452502E.
constexpr uint32_t kPrtTag = 0x5452502Eu;   // ".PRT"
constexpr uint32_t kMatTag = 0x2E54414Du;   // "MAT."
constexpr uint16_t kPrtVersion = 4;
constexpr uint32_t kMaterialEntrySize = 16; // the hashcode at bytes 8-15
constexpr uint32_t kMaterialEntriesFromSection = 32;

// ---- header (offsets from the header)
constexpr uint32_t kHStatus = 0;
// Emit writes 4 into this byte once the start delay is over, whether or not anything was born.
constexpr uint32_t kHEmitMark = 2;
constexpr uint32_t kHColour = 4;
constexpr uint32_t kHDensity = 8;
constexpr uint32_t kHSpeed = 12;
constexpr uint32_t kHScale = 16;
constexpr uint32_t kHFixedStep = 20;
constexpr uint32_t kHParticles = 36;
constexpr uint32_t kHParticleCount = 40;
constexpr uint32_t kHVelocities = 48;
constexpr uint32_t kHPositions = 52;
// The five tables from here to kHRecords are 12 bytes apart, so the last one ends at 116, the
// header size.
constexpr uint32_t kHGroups = 56;   // offset, count A, count B
constexpr uint32_t kHEmitters = 68;
constexpr uint32_t kHForces = 80;
constexpr uint32_t kHLinks = 92;
constexpr uint32_t kHRecords = 104;
constexpr uint32_t kHeaderSize = 116;

// ---- record sizes
constexpr uint32_t kGroupSize = 144;
constexpr uint32_t kNodeSize = 560;
constexpr uint32_t kLinkSize = 32;
constexpr uint32_t kRecordSize = 272;
constexpr uint32_t kParticleSize = 64;
constexpr uint32_t kVelocitySize = 32;
constexpr uint32_t kPositionSize = 16;
// Four arrays of eight 4-byte values, one entry per neighbour: the particle offset at 0, then
// floats at 32, 64 and 96.
constexpr uint32_t kSpringSize = 128;
constexpr uint32_t kCellSize = 144;

// ---- group
constexpr uint32_t kGPresent = 0;
constexpr uint32_t kGEnabled = 2;
// For births, 2 registers the newborn in the cell grid and 3 links it into the spring grid,
// provided kGGrid is not 0.
constexpr uint32_t kGMode = 4;
constexpr uint32_t kGRecycle = 6; // i16
constexpr uint32_t kGFlags = 8;
// Stops Emit from recycling: once no slot is free, births end.
constexpr uint8_t kGroupOneShot = 0x02;
constexpr uint8_t kGroupStopped = 0x04;
constexpr uint32_t kGIntegrate = 9;
constexpr uint32_t kGCount = 16;
// Emit relies on this count to decide when to recycle, so it has to change together with kPSlot.
constexpr uint32_t kGFree = 20;
constexpr uint32_t kGFirst = 24;
// The offset comes last here, while the header's group table has it first.
constexpr uint32_t kGEmitterList = 28; // count A, count B, offset
constexpr uint32_t kGForceList = 40;
constexpr uint32_t kGLinkList = 52;
constexpr uint32_t kGRecordList = 64;
constexpr uint32_t kGTimeFactor = 76;
constexpr uint32_t kGStep = 80;
constexpr uint32_t kGCleared = 84;
constexpr uint32_t kGRadius = 88;
constexpr uint32_t kGLive = 92;
constexpr uint32_t kGAcceleration = 96;
constexpr uint32_t kGCurrentNode = 112;
constexpr uint32_t kGGrid = 116;
constexpr uint32_t kGSeed = 128;
constexpr uint32_t kGCentre = 132;

// ---- node (shared part)
constexpr uint32_t kNPresent = 0;
constexpr uint32_t kNEnabled = 2;
constexpr uint32_t kNScale = 16;
constexpr uint32_t kNAngles = 32;
constexpr uint32_t kNPosition = 48;
// This matrix and the two after it take 64 bytes each and end at 256, where the emitter fields go
// on.
constexpr uint32_t kNMatrix = 64;
constexpr uint32_t kNSecondMatrix = 128; // emitter: rest matrix; force: inverse matrix
constexpr uint32_t kNMatrixCopy = 192;

// ---- emitter node
constexpr uint32_t kENoRecycle = 4;
constexpr uint32_t kEOrientation = 5;
constexpr uint32_t kESpeedDistribution = 6;
// Like the speed, interval and life bytes, this is the type passed to Distribution.
constexpr uint32_t kESpreadDistribution = 7;
constexpr uint32_t kEAttachment = 8;
constexpr uint32_t kEIntervalDistribution = 12;
constexpr uint32_t kELifeDistribution = 13;
constexpr uint32_t kEShape = 14;
constexpr uint32_t kEShapeFlags = 15;
constexpr uint32_t kESizeFactor = 256;
constexpr uint32_t kETimer = 320;
constexpr uint32_t kEInterval = 324;
constexpr uint32_t kEBurst = 328;
constexpr uint32_t kEBurstMultiplier = 332;
constexpr uint32_t kESpeed = 336; // base, range
constexpr uint32_t kESpread = 344;
constexpr uint32_t kEGridSize = 352; // two i32
constexpr uint32_t kEGridCursor = 360;
constexpr uint32_t kERate = 368;
// Stored as a rate; Emit uses its reciprocal as the spread of the interval, and 0 means a fixed
// interval.
constexpr uint32_t kERateSpread = 372;
constexpr uint32_t kEDelay = 376;
constexpr uint32_t kELinkTimer = 380;
constexpr uint32_t kELife = 384; // base, range
constexpr uint32_t kEStepsPerBirth = 392;
constexpr uint32_t kELinkCleared = 396;
// The ranges repeat the layout of the bases 68 bytes further on: mass base 424 and range 492, drag
// base 448 and range 516. A field moved in one block must move in the other.
constexpr uint32_t kESpawnDataA = 404;
constexpr uint32_t kESizeByteBase = 412;
constexpr uint32_t kEColourABase = 416;
constexpr uint32_t kEColourBBase = 420;
constexpr uint32_t kEMassBase = 424;
constexpr uint32_t kESizeBase = 440;
constexpr uint32_t kESpareBase = 444;
constexpr uint32_t kEDragBase = 448;
constexpr uint32_t kESpawnDataB = 472;
constexpr uint32_t kESizeByteRange = 480;
constexpr uint32_t kEColourARange = 484;
constexpr uint32_t kEColourBRange = 488;
constexpr uint32_t kEMassRange = 492;
constexpr uint32_t kESizeRange = 508;
constexpr uint32_t kESpareRange = 512;
constexpr uint32_t kEDragRange = 516;
constexpr uint32_t kESpawnCallback = 536;
// Generator state of this node, changed by each EmitStep and halved once per sampled shape.
constexpr uint32_t kERandom = 540;
constexpr uint32_t kEDelayCountdown = 552;

// ---- force node
constexpr uint32_t kFDrag = 320;
constexpr uint32_t kFWind = 336;
constexpr uint32_t kFVortexAxis = 352;
constexpr uint32_t kFAcceleration = 368;
// Six entries of 16 bytes end at 528, just before the curve count at 532.
constexpr uint32_t kFCurves = 432; // 16-byte entries: flags, divisor, target, samples offset
constexpr uint32_t kFCurveCount = 532;
constexpr uint32_t kFAttachment = 536;
constexpr uint32_t kFLinkTimer = 540;
constexpr uint32_t kFCallback = 544;
constexpr uint32_t kFWorldSpace = 548;
constexpr uint32_t kFSpaceMode = 549;
constexpr uint32_t kFFlags = 550; // u16
constexpr uint32_t kMaxCurves = 6;
constexpr uint32_t kCurveSamples = 16;
constexpr uint16_t kForceAcceleration = 0x0001;
constexpr uint16_t kForceVortex = 0x0008;
constexpr uint16_t kForceDrag = 0x0020;
constexpr uint16_t kForceCurves = 0x0040;
constexpr uint16_t kForceCallback = 0x0200;
constexpr uint32_t kCurveAgeInput = 0x01;
constexpr uint32_t kCurveDistanceInput = 0x02;
constexpr uint32_t kCurvePlaneInput = 0x04;
constexpr uint32_t kCurveSizeInput = 0x08;
constexpr uint32_t kCurveByteTarget = 0x40;

// ---- link
constexpr uint32_t kLPresent = 0;
constexpr uint32_t kLEnabled = 2;
constexpr uint32_t kLTarget = 8;
constexpr uint32_t kLTrigger = 9;
constexpr uint32_t kLSkip = 10;
constexpr uint32_t kLSkipReload = 11;
constexpr uint32_t kLDuration = 12;
constexpr uint32_t kLNodeCount = 16;
constexpr uint32_t kLNodeList = 20;

// ---- render record
constexpr uint32_t kRPresent = 0;
constexpr uint32_t kREnabled = 2;
constexpr uint32_t kRDrawFlags = 11;
constexpr uint8_t kDrawFillBudget = 0x10;
constexpr uint32_t kRFillBudget = 13;
constexpr uint32_t kRKind = 14;
constexpr uint32_t kRAlphaCutOff = 15;
constexpr uint32_t kRMaterial = 64;
constexpr uint32_t kRWidth = 116;
constexpr uint32_t kRTexFlags = 120; // u16
// Three i16 values at 122, 124 and 126, which end where the texture scale begins.
constexpr uint32_t kRFrames = 122;   // i16 count, columns, rows
constexpr uint32_t kRTexScale = 128;
constexpr uint32_t kRAngle = 136;
constexpr uint32_t kRSpin = 140;
constexpr uint32_t kRFrameRate = 144;
// Nine colours of 4 bytes end at 184, the palette weight.
constexpr uint32_t kRPalette = 148; // 9 colours
constexpr uint32_t kRPaletteWeight = 184;
constexpr uint32_t kRCorners = 188;
constexpr uint32_t kRMatrix = 192;
constexpr uint32_t kRUnread = 260;

// ---- particle
constexpr uint32_t kPSlot = 0;
constexpr uint32_t kPLife = 3;
constexpr uint32_t kPIndex = 4;
constexpr uint32_t kPSizeByte = 8;
constexpr uint32_t kPVisible = 9;
constexpr uint32_t kPColumn = 10;
constexpr uint32_t kPRow = 11;
constexpr uint32_t kPColourA = 12;
constexpr uint32_t kPColourB = 16;
constexpr uint32_t kPMass = 20;
constexpr uint32_t kPInverseMass = 24;
constexpr uint32_t kPAge = 28;
constexpr uint32_t kPLifetime = 32;
constexpr uint32_t kPSize = 36;
constexpr uint32_t kPSpare = 40;
constexpr uint32_t kPDrag = 44;
constexpr uint32_t kPTimeScale = 48;
// An offset whose target depends on the group mode: a cell in mode 2, a spring record in mode 3.
constexpr uint32_t kPCell = 56;
constexpr uint32_t kPSeed = 60;
// Emit takes a slot only if it holds exactly this value; 0 does not count as free.
constexpr uint8_t kSlotFree = 1;
constexpr uint8_t kSlotUsed = 2;
constexpr uint8_t kLifeAlive = 2;
constexpr uint8_t kLifeDying = 3;
constexpr uint8_t kLifeDead = 4;
// Set at birth, and treated like kLifeAlive when Emit recycles a slot and lowers the live count.
constexpr uint8_t kLifeNewborn = 5;

// ---- grids
constexpr uint32_t kGridColumns = 0;
constexpr uint32_t kGridRows = 4;
constexpr uint32_t kGridColumnCursor = 8;
constexpr uint32_t kGridRowCursor = 12;
constexpr uint32_t kGridCells = 16;
constexpr uint32_t kGridSprings = 20;
// Followed for mode 2 groups, where 0 means that nothing is registered; the spring links of mode 3
// use the fields before it.
constexpr uint32_t kGridCellGrid = 28;
constexpr uint32_t kGridDescriptorSize = 32;
constexpr uint32_t kCellGridSize = 4;
// Cells per axis, so the grid holds the cube of this number: 4 means 64 cells.
constexpr uint32_t kCellGridCount = 8;
constexpr uint32_t kCellGridOrigin = 16;
constexpr uint32_t kCellSlotCount = 0;
constexpr uint32_t kCellSlotList = 32;

// The most particles of one group a step works on.
constexpr uint32_t kMaxGroupParticles = 2048;

} // namespace prt
