/*
 * Finds SPIR-V modules in a table file by hashcode and derives from each the bindings and the
 * input and output masks that the device needs. The first GetShader for a path reads the table
 * through LoadTable, which enters pointers into the file buffer in the module map. ParseSpirv runs
 * when a module is first asked for, and its result is kept under the same hashcode, so
 * GetReflection has an answer only after GetShader succeeded. Modules and reflections stay valid
 * until Clear drops them together with the buffers.
 */
#include "render/shaders/shader_binary_cache.h"

#include "core/logger.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {

// The first word of every SPIR-V module; a module stored in the opposite byte order does not match
// and is rejected.
constexpr uint32_t kSpirvMagic = 0x07230203u;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Builds the value from the highest byte down, so the result does not depend on the host's byte
// order and p needs no alignment: bytes 08 01 followed by six zeros give 0x108.
uint64_t ReadU64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// a + b, or the largest value when the sum does not fit (only used in messages).
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// An empty file succeeds with an empty vector, so callers must check the size themselves.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 0)
        return false;
    in.seekg(0, std::ios::beg);
    bytes.resize(size_t(length));
    if (length > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), length))
        return false;
    return true;
}

// Vertex input of a location: usage and usage index, false from location 16 on.
bool LocationToVertexInput(uint32_t location, ShaderVertexInput* input)
{
    // Locations 0 to 5 are position, blend weight, blend indices, normal, tangent and binormal in
    // Direct3D 9 numbering. Then come two colours and eight texture coordinates: location 7 gives
    // usage 10 index 1, location 10 gives usage 5 index 2.
    static const uint8_t kFixed[6] = {0, 1, 2, 3, 6, 7};
    input->location = location;
    if (location < 6) {
        input->usage = kFixed[location];
        input->usageIndex = 0;
    } else if (location < 8) {
        input->usage = 10;
        input->usageIndex = uint8_t(location - 6);
    } else if (location < 16) {
        input->usage = 5;
        input->usageIndex = uint8_t(location - 8);
    } else {
        return false;
    }
    return true;
}

// What the parser has learnt about one SPIR-V id, filled by several instructions since decorations
// precede the variables they describe. The meaning of typeId depends on the opcode: the pointee of
// a pointer, the element of an array, the pointer type of a variable, but the dimension of an
// image.
struct IdRecord {
    uint32_t opcode = 0;
    uint32_t typeId = kNone;
    uint32_t set = kNone;
    uint32_t binding = kNone;
    uint32_t location = kNone;
    uint32_t storageClass = kNone;
    bool flat = false;
};

} // namespace

ShaderBinaryCache& GetShaderBinaryCache()
{
    static ShaderBinaryCache cache;
    return cache;
}

// Every module pointer and reflection pointer handed out before this call dangles after it.
void ShaderBinaryCache::Clear()
{
    tables_.clear();
    buffers_.clear();
    modules_.clear();
    reflections_.clear();
}

ShaderModuleRef ShaderBinaryCache::GetShader(const ShaderDescriptor& descriptor)
{
    if (tables_.find(tablePath_) == tables_.end()) {
        // An unreadable file leaves no entry, so a null one is added here. For a file that was
        // read but rejected the emplace changes nothing, as LoadTable has already recorded it.
        // Either way the path is not tried again until Clear.
        if (!LoadTable(tablePath_, modules_))
            tables_.emplace(tablePath_, nullptr);
    }
    // The map holds the modules of all tables loaded through GetShader since the last Clear, not
    // just those of the current path.
    const auto module = modules_.find(descriptor.hashcode);
    if (module == modules_.end()) {
        LOG_ERROR("Failed to load shader 0x%016llx (shader table '%s'): missing from '%s'\n",
                  (unsigned long long)descriptor.hashcode, descriptor.family ? descriptor.family : "",
                  tablePath_.c_str());
        return {};
    }
    // Only a successful parse is remembered; an invalid module is parsed and reported again on
    // each request.
    if (reflections_.find(descriptor.hashcode) == reflections_.end()) {
        ShaderReflection reflection;
        if (!ParseSpirv(module->second.code, module->second.size, &reflection)) {
            LOG_ERROR("Failed to load shader 0x%016llx: invalid SPIR-V or vertex input location\n",
                      (unsigned long long)descriptor.hashcode);
            return {};
        }
        reflections_.emplace(descriptor.hashcode, std::move(reflection));
    }
    return module->second;
}

const ShaderReflection* ShaderBinaryCache::GetReflection(const ShaderDescriptor& descriptor) const
{
    // The pointer survives later insertions, because an unordered_map does not move its elements
    // when it grows.
    const auto it = reflections_.find(descriptor.hashcode);
    return it == reflections_.end() ? nullptr : &it->second;
}

bool ShaderBinaryCache::LoadTable(const std::string& path, ModuleMap& modules)
{
    LOG_DEBUG("Loading shader table '%s'...\n", path.c_str());
    auto buffer = std::make_unique<std::vector<uint8_t>>();
    if (!ReadWholeFile(path, *buffer)) {
        LOG_ERROR("Shader table '%s' does not exist\n", path.c_str());
        return false;
    }
    const std::vector<uint8_t>& file = *buffer;
    const uint64_t fileSize = file.size();
    const uint8_t* base = file.data();
    tables_[path] = buffer.get();
    // Only the owning pointer moves, not the vector, so file and base stay valid below.
    buffers_.push_back(std::move(buffer));

    // All sizes in 64 bits: a count or an offset from a damaged file must not wrap around.
    const uint64_t count = fileSize >= 8 ? ReadU64(base) : 0;
    const bool countFits = count <= (UINT64_MAX - 8) / 32;
    // Eight bytes of count plus 32 per entry: 3 entries need 104 bytes. A count whose product
    // would wrap gets the largest value and so fails the size check.
    const uint64_t headerSize = countFits ? 32 * count + 8 : UINT64_MAX;
    if (count == 0 || headerSize > fileSize) {
        LOG_ERROR("Shader table '%s' is corrupt or was built by another build: its header claims %llu entries "
                  "(%llu bytes) but the file is only %u bytes. Copy the ruvane_data folder of your Ruvane build "
                  "next to this executable.\n",
                  path.c_str(), (unsigned long long)count, (unsigned long long)headerSize, unsigned(fileSize));
        return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* entry = base + 8 + 32 * i;
        const uint64_t hashcode = ReadU64(entry);
        const uint64_t offset = ReadU64(entry + 8);
        const uint64_t size = ReadU64(entry + 16);
        // The order matters: size is compared with fileSize first, so the subtraction cannot wrap.
        // With one entry (header 40) and a file of 100 bytes, a module of 60 bytes fits at offset
        // 40 but not at 41.
        if (offset < headerSize || size > fileSize || offset > fileSize - size) {
            LOG_ERROR("Shader table '%s' is corrupt: entry %llu (hashcode 0x%016llx) bytecode range [%llu, %llu) is "
                      "outside the %u byte table\n",
                      path.c_str(), (unsigned long long)i, (unsigned long long)hashcode, (unsigned long long)offset,
                      (unsigned long long)SaturatingAdd(offset, size), unsigned(fileSize));
            return false;
        }
        // emplace keeps the existing module when a hashcode occurs twice.
        modules.emplace(hashcode, ShaderModuleRef{size, base + offset});
    }
    LOG_INFO("Successfully parsed '%s' (found %llu shaders in table)\n", path.c_str(), (unsigned long long)count);
    return true;
}

// Works in two steps: one pass over the instructions collects records by id, then the variables
// are resolved through them. The caller's reflection is written only on success.
bool ShaderBinaryCache::ParseSpirv(const uint8_t* code, uint64_t size, ShaderReflection* reflection)
{
    // The SPIR-V header is five words, 20 bytes.
    if (!code || size < 20)
        return false;
    const uint64_t wordCount = size / 4;
    // Copied with memcpy because a module may start at any byte offset of the table file.
    auto word = [code](uint64_t i) {
        uint32_t w;
        std::memcpy(&w, code + 4 * i, 4);
        return w;
    };
    if (word(0) != kSpirvMagic)
        return false;
    const uint32_t bound = word(3);
    // Records by id; a map, so that a damaged id bound costs nothing.
    std::unordered_map<uint32_t, IdRecord> ids;
    std::vector<uint32_t> variables;
    bool vertexShader = false;

    for (uint64_t i = 5; i < wordCount;) {
        const uint32_t first = word(i);
        // The first word of an instruction holds its length in words above its opcode: 0x0004003B
        // is an OpVariable of 4 words.
        const uint32_t count = first >> 16;
        const uint32_t opcode = first & 0xFFFFu;
        // A zero length would loop forever, and one past the end would let the operand reads below
        // leave the module.
        if (count == 0 || count > wordCount - i)
            return false;
        auto at = [&](uint32_t k) { return word(i + k); };
        switch (opcode) {
        case 15: // OpEntryPoint
            // Execution model 0 is Vertex; with several entry points the last one decides.
            if (count >= 2)
                vertexShader = at(1) == 0;
            break;
        case 25: // OpTypeImage
        case 32: // OpTypePointer
            // Word 3 is the dimension of an image but the pointee type of a pointer; both go into
            // typeId.
            if (count >= 4 && at(1) < bound) {
                IdRecord& r = ids[at(1)];
                r.opcode = opcode;
                r.typeId = at(3);
            }
            break;
        case 28: // OpTypeArray
        case 29: // OpTypeRuntimeArray
        case 30: // OpTypeStruct
            if (count >= 2 && at(1) < bound) {
                IdRecord& r = ids[at(1)];
                r.opcode = opcode;
                // A struct without members has no word 2.
                if (count >= 3)
                    r.typeId = at(2);
            }
            break;
        case 59: // OpVariable
            if (count >= 4 && at(2) < bound) {
                IdRecord& r = ids[at(2)];
                r.opcode = opcode;
                r.typeId = at(1);
                r.storageClass = at(3);
                variables.push_back(at(2));
            }
            break;
        case 71: // OpDecorate
            if (count >= 3 && at(1) < bound) {
                IdRecord& r = ids[at(1)];
                // The decorations used are 14 Flat, 30 Location, 33 Binding and 34 DescriptorSet.
                const uint32_t decoration = at(2);
                if (decoration == 14)
                    r.flat = true;
                else if (count >= 4 && decoration == 30)
                    r.location = at(3);
                else if (count >= 4 && decoration == 33)
                    r.binding = at(3);
                else if (count >= 4 && decoration == 34)
                    r.set = at(3);
            }
            break;
        default:
            break;
        }
        i += count;
    }

    ShaderReflection out;
    auto lookup = [&ids](uint32_t id) -> const IdRecord* {
        const auto it = ids.find(id);
        return it == ids.end() ? nullptr : &it->second;
    };
    for (uint32_t id : variables) {
        const IdRecord& v = ids[id];
        // Storage class 1 is Input and 3 is Output.
        if (v.storageClass == 1 || v.storageClass == 3) {
            // Built-ins carry no location and hold kNone, so they are skipped here; the test also
            // keeps the shift below 32.
            if (v.location > 31)
                continue;
            const uint32_t bit = 1u << v.location;
            if (v.storageClass == 3) {
                out.outputMask |= bit;
                continue;
            }
            out.inputMask |= bit;
            if (v.flat)
                out.flatMask |= bit;
            if (vertexShader) {
                ShaderVertexInput input;
                // A vertex input without a Direct3D 9 usage rejects the whole module.
                if (!LocationToVertexInput(v.location, &input))
                    return false;
                out.vertexInputs.push_back(input);
            }
        } else if (v.storageClass == 0 || v.storageClass == 2) {
            // Only set 0 is reflected (the sampler heap owns set 1).
            if (v.set != 0 || v.binding == kNone)
                continue;
            const IdRecord* type = lookup(v.typeId);
            // A variable's type is a pointer, so step to what it points at, then through any
            // arrays to the element.
            if (type && type->opcode == 32)
                type = lookup(type->typeId);
            // The depth limit ends the walk when array types of a damaged module refer to each
            // other in a circle.
            for (int depth = 0; type && (type->opcode == 28 || type->opcode == 29) && depth < 64; ++depth)
                type = lookup(type->typeId);
            // Types the first pass does not record, such as samplers, end here.
            if (!type)
                continue;
            ShaderBinding b;
            b.set = 0;
            b.binding = b.slot = v.binding;
            b.descriptorCount = 1;
            if (type->opcode == 25) {
                b.descriptorType = kDescriptorTypeSampledImage;
                // SPIR-V dimension 3 is Cube and 2 is 3D; the rest are treated as 2D.
                b.viewType = type->typeId == 3 ? 3u : type->typeId == 2 ? 2u : 1u;
                b.accessMask = 0x20;
            } else if (type->opcode == 30) {
                b.descriptorType = kDescriptorTypeUniformBuffer;
                b.viewType = 0x7FFFFFFFu;
                b.accessMask = 0x08;
            } else {
                continue;
            }
            out.bindings.push_back(b);
        }
    }
    // Stable, so variables that share a binding number keep their declaration order.
    std::stable_sort(out.bindings.begin(), out.bindings.end(),
                     [](const ShaderBinding& a, const ShaderBinding& b) { return a.binding < b.binding; });
    out.numBindings = uint32_t(out.bindings.size());
    out.numVertexInputs = uint32_t(out.vertexInputs.size());
    out.samplerIndexBytes = 32;
    *reflection = std::move(out);
    return true;
}
