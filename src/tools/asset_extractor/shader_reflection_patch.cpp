/*
 * Finds the reflection pattern in Direct3D 9 shader tokens and inserts the instructions that carry
 * three basis vectors from the vertex to the pixel shader. Each patch function first runs its
 * scan, which walks the instructions and notes token indexes, and touches the tokens only once all
 * checks on the result have passed. The indexes refer to the unpatched stream, so insertions go
 * from the later position to the earlier. SplitTokens and JoinTokens turn stored bytecode into
 * tokens and back.
 */
#include "tools/asset_extractor/shader_reflection_patch.h"

#include <algorithm>
#include <cstring>

namespace shaderpatch {

namespace {

constexpr uint32_t kOpMov = 1;
constexpr uint32_t kOpAdd = 2;
constexpr uint32_t kOpMad = 4;
constexpr uint32_t kOpMul = 5;
constexpr uint32_t kOpDp3 = 8;
constexpr uint32_t kOpDcl = 31;

constexpr uint32_t kRegTemp = 0;
constexpr uint32_t kRegConst = 2;
constexpr uint32_t kRegTexture = 3;
constexpr uint32_t kRegTexCoordOut = 6;

constexpr uint32_t kMaxTemporaries = 12; // r0 to r11

uint32_t RegisterNumber(uint32_t token)
{
    return token & 0x7FF;
}

// The type is split in the token: bits 28-30 hold its low three bits and bits 11-12 its upper two.
// For 0xE0070005 this gives 6, a texture coordinate output, and RegisterNumber gives 5.
uint32_t RegisterType(uint32_t token)
{
    return ((token >> 28) & 7) | ((token >> 8) & 0x18);
}

// Bit 0 of the result is x, bit 1 y, bit 2 z and bit 3 w.
uint32_t WriteMask(uint32_t token)
{
    return (token >> 16) & 0xF;
}

// Calls visit(index of the opcode token, opcode, parameter count) for every instruction, in
// order, as far as the tokens hold whole instructions and comments.
template <typename Visit>
void WalkInstructions(const std::vector<uint32_t>& tokens, Visit visit)
{
    const size_t n = tokens.size();
    size_t i = 1; // token 0 is the version
    while (i < n) {
        const uint32_t token = tokens[i];
        const uint32_t low = token & 0xFFFF;
        if (low == 0xFFFF)
            return;
        const size_t following = n - i - 1;
        if (low == 0xFFFE) {
            const size_t length = (token >> 16) & 0x7FFF;
            if (length > following)
                return; // a comment running past the last token
            i += 1 + length;
            continue;
        }
        const size_t params = (token >> 24) & 0xF;
        if (params > following)
            return;
        // The length check above guarantees that a visitor may read tokens i + 1 to i + params.
        visit(i, low, params);
        i += 1 + params;
    }
}

// Swizzle and source modifier are not compared, so a negated c119 matches as well.
bool IsConstant119(uint32_t token)
{
    return RegisterType(token) == kRegConst && RegisterNumber(token) == 119;
}

// The source token with its swizzle replaced by four copies of component k's selector.
uint32_t Broadcast(uint32_t source, unsigned k)
{
    // Each selector is two bits from bit 16 on, and multiplying by 0x55 repeats it four times.
    // With source 0xA0E40003 and k = 1 the selector is 1 and the result 0xA0550003, that is .yyyy.
    const uint32_t selector = (source >> (16 + 2 * k)) & 3;
    return (source & 0xFF00FFFFu) + selector * 0x550000u;
}

} // namespace

ShaderTokens SplitTokens(const std::vector<uint8_t>& bytecode)
{
    ShaderTokens shader;
    // Ten bytes, for example, give two tokens and a tail of two bytes.
    const size_t whole = bytecode.size() / 4;
    shader.tokens.resize(whole);
    if (whole)
        std::memcpy(shader.tokens.data(), bytecode.data(), whole * 4);
    shader.tail.assign(bytecode.begin() + ptrdiff_t(whole * 4), bytecode.end());
    return shader;
}

// The exact reverse of SplitTokens: without a patch in between, the original bytes come back, tail
// included.
std::vector<uint8_t> JoinTokens(const ShaderTokens& shader)
{
    std::vector<uint8_t> bytes(shader.tokens.size() * 4);
    if (!bytes.empty())
        std::memcpy(bytes.data(), shader.tokens.data(), bytes.size());
    bytes.insert(bytes.end(), shader.tail.begin(), shader.tail.end());
    return bytes;
}

// Remembers the temporary last written by an add with c119 and collects the dp3 that read it as
// first source and write one component of a texture coordinate output. A dp3 before the first such
// add is ignored.
VertexReflectionScan ScanVertexShader(const std::vector<uint32_t>& tokens)
{
    VertexReflectionScan scan;
    bool haveTemporary = false;
    uint32_t temporary = 0;
    WalkInstructions(tokens, [&](size_t at, uint32_t opcode, size_t params) {
        if (opcode == kOpDcl || params == 0)
            return;
        const uint32_t destination = tokens[at + 1];
        if (RegisterType(destination) == kRegTexCoordOut && RegisterNumber(destination) >= 5)
            scan.writesHighOutput = true;
        if (opcode == kOpAdd && params == 3 && RegisterType(destination) == kRegTemp &&
            (IsConstant119(tokens[at + 2]) || IsConstant119(tokens[at + 3]))) {
            haveTemporary = true;
            temporary = RegisterNumber(destination);
        }
        if (opcode == kOpDp3 && params >= 3 && RegisterType(destination) == kRegTexCoordOut && haveTemporary) {
            const uint32_t first = tokens[at + 2];
            if (RegisterType(first) != kRegTemp || RegisterNumber(first) != temporary)
                return;
            int slot = -1;
            // Only a single x, y or z counts; a mask with w or several components is no part of
            // the pattern.
            switch (WriteMask(destination)) {
            case 1: slot = 0; break;
            case 2: slot = 1; break;
            case 4: slot = 2; break;
            default: return;
            }
            // The index just behind the dp3, where the new mov goes: a dp3 with three parameters
            // at 40 gives 44. A later dp3 for the same component replaces the earlier find.
            scan.positions[slot] = at + 1 + params;
            scan.sources[slot] = tokens[at + 3];
            scan.foundMask |= 1u << slot;
        }
    });
    return scan;
}

bool PatchVertexShaderReflection(std::vector<uint32_t>& tokens)
{
    const VertexReflectionScan scan = ScanVertexShader(tokens);
    // All three components must be found, and oT5 and above must be free because the patch writes
    // oT5 to oT7.
    if (scan.foundMask != 7 || scan.writesHighOutput)
        return false;
    unsigned order[3] = {0, 1, 2};
    // Highest position first: with 44, 48 and 52, inserting at 52 leaves 48 and 44 valid.
    std::sort(order, order + 3, [&](unsigned a, unsigned b) { return scan.positions[a] > scan.positions[b]; });
    for (unsigned slot : order) {
        // A three-token mov of the basis vector to the xyz of oT5, oT6 or oT7 for slot 0, 1 or 2.
        // The source token is taken over whole, swizzle and modifier included.
        const uint32_t move[3] = {0x02000000u | kOpMov, 0xE0070000u + 5 + slot, scan.sources[slot]};
        tokens.insert(tokens.begin() + ptrdiff_t(scan.positions[slot]), move, move + 3);
    }
    return true;
}

PixelReflectionScan ScanPixelShader(const std::vector<uint32_t>& tokens)
{
    PixelReflectionScan scan;
    WalkInstructions(tokens, [&](size_t at, uint32_t opcode, size_t params) {
        if (opcode == kOpDcl) {
            // Overwritten at each declaration, so it ends up behind the last one.
            scan.declarationEnd = at + 1 + params;
            if (params >= 2 && RegisterType(tokens[at + 2]) == kRegTexture && RegisterNumber(tokens[at + 2]) >= 5)
                scan.declaresHighInput = true;
            return;
        }
        for (size_t p = 1; p <= params; ++p)
            if (RegisterType(tokens[at + p]) == kRegTemp)
                scan.highestTemporary = std::max(scan.highestTemporary, RegisterNumber(tokens[at + p]));
        if (opcode != kOpDp3 || params < 3)
            return;
        const uint32_t second = tokens[at + 3];
        const uint32_t number = RegisterNumber(second);
        if (RegisterType(second) != kRegConst || number < 8 || number > 10)
            return;
        const unsigned slot = number - 8;
        const uint32_t first = tokens[at + 2];
        // Compares whole tokens, so the same register with another swizzle or modifier also counts
        // as different.
        if (scan.foundMask != 0 && first != scan.commonSource)
            scan.sourcesDiffer = true;
        scan.commonSource = first;
        scan.positions[slot] = at;
        scan.foundMask |= 1u << slot;
        scan.first = std::min(scan.first, at);
    });
    return scan;
}

bool PatchPixelShaderReflection(std::vector<uint32_t>& tokens)
{
    const PixelReflectionScan scan = ScanPixelShader(tokens);
    // The register after the highest one used: r4 when the shader goes up to r3. A shader that
    // already uses r11 is refused.
    const uint32_t a = scan.highestTemporary + 1;
    if (scan.foundMask != 7 || scan.declaresHighInput || scan.sourcesDiffer || a >= kMaxTemporaries)
        return false;
    const uint32_t c = scan.commonSource;
    // Points the three dp3 at the new temporary. This replaces tokens without moving any, so it
    // has to come before the insertions, while the positions still hold.
    for (size_t at : scan.positions)
        tokens[at + 2] = 0x80E40000u + a;
    // rA.xyz = t5 * C.x + t6 * C.y + t7 * C.z
    const uint32_t transform[14] = {
        0x03000000u | kOpMul, 0x80070000u + a, 0xB0E40005u, Broadcast(c, 0),
        0x04000000u | kOpMad, 0x80070000u + a, 0xB0E40006u, Broadcast(c, 1), 0x80E40000u + a,
        0x04000000u | kOpMad, 0x80070000u + a, 0xB0E40007u, Broadcast(c, 2), 0x80E40000u + a,
    };
    // Each dcl is three tokens: the opcode, the usage token and the register, here t5, t6 and t7
    // with an xyz mask.
    const uint32_t declarations[9] = {
        0x02000000u | kOpDcl, 0x80000000u, 0xB0070005u,
        0x02000000u | kOpDcl, 0x80000000u, 0xB0070006u,
        0x02000000u | kOpDcl, 0x80000000u, 0xB0070007u,
    };
    // The later position first, so that the earlier one stays valid; at one position the
    // declarations go first.
    auto insert = [&](size_t at, const uint32_t* begin, const uint32_t* end) {
        tokens.insert(tokens.begin() + ptrdiff_t(at), begin, end);
    };
    // With the declarations ending at 10 and the first dp3 at 30, the transform goes in at 30 and
    // index 10 stays right for the declarations.
    if (scan.declarationEnd <= scan.first) {
        insert(scan.first, transform, transform + 14);
        insert(scan.declarationEnd, declarations, declarations + 9);
    } else {
        insert(scan.declarationEnd, declarations, declarations + 9);
        insert(scan.first, transform, transform + 14);
    }
    return true;
}

} // namespace shaderpatch
