/*
 * Builds a shader table in memory, and a SPIR-V module of ten words to put in it.
 */
#include "support/shader_table_writer.h"

#include "support/byte_writer.h"

namespace testsupport {

std::vector<uint8_t> MinimalSpirvModule()
{
    ByteWriter w;
    w.U32LE(0x07230203).U32LE(0x00010000).U32LE(0).U32LE(1).U32LE(0);
    // An instruction's first word holds its length in words above its opcode.
    w.U32LE((2u << 16) | 17).U32LE(1);        // OpCapability Shader
    w.U32LE((3u << 16) | 14).U32LE(0).U32LE(1); // OpMemoryModel Logical GLSL450
    return w.bytes;
}

std::vector<uint8_t> WriteShaderTable(const std::vector<ShaderTableModule>& modules)
{
    ByteWriter w;
    w.U64LE(modules.size());
    // Module bytes start behind the count and the records: with two modules, at 8 + 64 = 72. The
    // loop that appends them must keep the records' order.
    uint64_t offset = 8 + 32 * uint64_t(modules.size());
    for (const ShaderTableModule& m : modules) {
        w.U64LE(m.hashcode).U64LE(offset).U64LE(m.module.size()).U64LE(~0ull);
        offset += m.module.size();
    }
    for (const ShaderTableModule& m : modules)
        w.Bytes(m.module);
    return w.bytes;
}

} // namespace testsupport
