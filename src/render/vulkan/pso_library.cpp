/*
 * Keeps a keyed list of graphics pipeline states and stores it on disk, so that the state behind a
 * pipeline can be put back into a factory later. Add copies the current state of a PsoFactory into
 * a PsoRecord, Save encodes the records as 32-bit words, and Load decodes and range-checks them.
 * ApplyTo and BuildLayout turn a record back into factory state and a vertex layout. PsoLibrary
 * holds the records in records_ and their positions by key in index_, so a change to one must be
 * matched in the other. Encode and Decode must agree word for word.
 */
#include "render/vulkan/pso_library.h"

#include "core/logger.h"
#include "render/vulkan/pso_factory.h"
#include "render/vulkan/vertex_layout.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

constexpr uint32_t kMagic = 0x4C505652u; // "RVPL"

// Reads words in order; past the end it yields 0 and clears the valid flag.
class Cursor {
public:
    Cursor(const uint32_t* words, size_t count) : words_(words), count_(count) {}
    uint32_t Next()
    {
        // at_ stops at count_, so repeated reads past the end stay harmless and callers need to
        // test valid only at certain points, not after each read.
        if (at_ >= count_) {
            valid = false;
            return 0;
        }
        return words_[at_++];
    }
    uint64_t Next64()
    {
        // The low word is read in its own statement because the order of two Next calls within one
        // expression is not fixed. It mirrors PushWords64: the words 1, 2 give 0x0000000200000001.
        const uint64_t lo = Next();
        return lo | uint64_t(Next()) << 32;
    }
    // A value that must lie in [0, limit]; out of range clears the flag.
    uint32_t Upto(uint32_t limit)
    {
        // An out-of-range value is still returned, so the result must not be used as an index or
        // loop bound before valid is checked; Count is the variant for that.
        const uint32_t v = Next();
        if (v > limit)
            valid = false;
        return v;
    }
    // A count above its maximum clears the flag and is taken as 0.
    uint32_t Count(uint32_t maximum)
    {
        const uint32_t v = Next();
        if (v > maximum) {
            valid = false;
            return 0;
        }
        return v;
    }
    // Also true after a read past the end, as at_ then rests on count_, so it means something only
    // together with valid.
    bool Consumed() const { return at_ == count_; }
    bool valid = true;

private:
    // Borrowed from the caller; the word buffer must outlive the cursor.
    const uint32_t* words_;
    size_t count_;
    size_t at_ = 0;
};

// Accepts exactly the powers of two from 1 to 64. For 4, 4 & 3 is 0 and it passes; for 6, 6 & 5 is
// 4 and it fails.
bool IsSampleCount(uint32_t v) { return v != 0 && v <= 64 && (v & (v - 1)) == 0; }

// The core formats of Vulkan 1.0 (1 to 184).
bool IsFormat(uint32_t v) { return v >= 1 && v <= uint32_t(VK_FORMAT_ASTC_12x12_SRGB_BLOCK); }

// Layouts are listed one by one because the enum has gaps: VK_IMAGE_LAYOUT_PRESENT_SRC_KHR is an
// extension value far above the core ones, so an upper limit would let undefined numbers through.
bool IsImageLayout(uint32_t v)
{
    switch (v) {
    case VK_IMAGE_LAYOUT_UNDEFINED:
    case VK_IMAGE_LAYOUT_GENERAL:
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
    case VK_IMAGE_LAYOUT_PRESENT_SRC_KHR:
        return true;
    default:
        return false;
    }
}

// Takes seven words in the order WriteStencil puts them. The operations are limited to the last
// core enumerator, while the masks and the reference may hold any value.
void ReadStencil(Cursor& c, VkStencilOpState& s)
{
    s.failOp = VkStencilOp(c.Upto(VK_STENCIL_OP_DECREMENT_AND_WRAP));
    s.passOp = VkStencilOp(c.Upto(VK_STENCIL_OP_DECREMENT_AND_WRAP));
    s.depthFailOp = VkStencilOp(c.Upto(VK_STENCIL_OP_DECREMENT_AND_WRAP));
    s.compareOp = VkCompareOp(c.Upto(VK_COMPARE_OP_ALWAYS));
    s.compareMask = c.Next();
    s.writeMask = c.Next();
    s.reference = c.Next();
}

void WriteStencil(std::vector<uint32_t>& w, const VkStencilOpState& s)
{
    w.insert(w.end(), {uint32_t(s.failOp), uint32_t(s.passOp), uint32_t(s.depthFailOp), uint32_t(s.compareOp),
                       s.compareMask, s.writeMask, s.reference});
}

} // namespace

// Appends the record to w without clearing it. There are no field tags, so meaning depends on
// position alone: a change of order, width or content here needs the same change in Decode and a
// new kPsoLibraryVersion, or older files would be read with shifted fields.
void PsoRecord::Encode(std::vector<uint32_t>& w) const
{
    PushWords64(w, key);
    PushWords64(w, vertexHash);
    PushWords64(w, pixelHash);
    w.insert(w.end(), {primitiveType, specVertex, specPixel1, specPixel2, specShared});
    // Each variable-length list is preceded by its length, which Decode needs to know where the
    // next field starts.
    w.push_back(uint32_t(bindings.size()));
    for (const PsoBinding& b : bindings)
        w.insert(w.end(), {b.binding, b.stride, b.inputRate});
    w.push_back(uint32_t(elements.size()));
    for (const PsoElement& e : elements)
        w.insert(w.end(), {e.binding, e.offset, e.format, e.usage, e.usageIndex});
    const VkPipelineRasterizationStateCreateInfo& r = rasterization;
    // Floats are stored as their bit patterns, so they come back exactly; a line width of 1.0 is
    // written as 0x3F800000.
    w.insert(w.end(), {r.flags, r.depthClampEnable, r.rasterizerDiscardEnable, uint32_t(r.polygonMode), r.cullMode,
                       uint32_t(r.frontFace), r.depthBiasEnable, std::bit_cast<uint32_t>(r.depthBiasConstantFactor),
                       std::bit_cast<uint32_t>(r.depthBiasClamp), std::bit_cast<uint32_t>(r.depthBiasSlopeFactor), std::bit_cast<uint32_t>(r.lineWidth)});
    const VkPipelineDepthStencilStateCreateInfo& d = depthStencil;
    w.insert(w.end(), {d.flags, d.depthTestEnable, d.depthWriteEnable, uint32_t(d.depthCompareOp),
                       d.depthBoundsTestEnable, d.stencilTestEnable});
    WriteStencil(w, d.front);
    WriteStencil(w, d.back);
    w.insert(w.end(), {std::bit_cast<uint32_t>(d.minDepthBounds), std::bit_cast<uint32_t>(d.maxDepthBounds), sampleCount});
    w.push_back(uint32_t(blendAttachments.size()));
    for (const VkPipelineColorBlendAttachmentState& a : blendAttachments)
        w.insert(w.end(), {a.blendEnable, uint32_t(a.srcColorBlendFactor), uint32_t(a.dstColorBlendFactor),
                           uint32_t(a.colorBlendOp), uint32_t(a.srcAlphaBlendFactor), uint32_t(a.dstAlphaBlendFactor),
                           uint32_t(a.alphaBlendOp), a.colorWriteMask});
    for (float f : blendConstants)
        w.push_back(std::bit_cast<uint32_t>(f));
    w.insert(w.end(), {renderPass.colourCount, renderPass.hasDepth ? 1u : 0u});
    // The bound of 9 covers eight colour attachments plus one depth attachment and keeps the index
    // limited whatever count the description reports.
    for (uint32_t i = 0; i < renderPass.AttachmentCount() && i < 9; ++i) {
        const VkAttachmentDescription& a = renderPass.attachments[i];
        w.insert(w.end(), {a.flags, uint32_t(a.format), uint32_t(a.samples), uint32_t(a.loadOp), uint32_t(a.storeOp),
                           uint32_t(a.stencilLoadOp), uint32_t(a.stencilStoreOp), uint32_t(a.initialLayout),
                           uint32_t(a.finalLayout)});
        w.insert(w.end(), {renderPass.references[i].attachment, uint32_t(renderPass.references[i].layout)});
    }
}

// Rebuilds the record from exactly count words and returns false if any value is out of range or
// the length does not fit. Errors mostly just clear the cursor's flag and are reported at the end,
// so after false the record may be partly filled and must be dropped.
bool PsoRecord::Decode(const uint32_t* words, size_t count)
{
    *this = PsoRecord{};
    Cursor c(words, count);
    key = c.Next64();
    vertexHash = c.Next64();
    pixelHash = c.Next64();
    primitiveType = c.Next();
    if (primitiveType >= 8)
        return false;
    // Patch lists (6) need tessellation and 7 names no topology: neither can be rebuilt.
    if (primitiveType >= 6)
        c.valid = false;
    specVertex = c.Upto(6);
    specPixel1 = c.Next();
    specPixel2 = c.Next();
    specShared = c.Upto(1);

    // Count yields 0 for an excessive number, so a damaged length can cause neither a long loop
    // nor a large allocation.
    const uint32_t bindingCount = c.Count(kPsoMaxBindings);
    for (uint32_t i = 0; i < bindingCount && c.valid; ++i) {
        PsoBinding b;
        b.binding = c.Upto(kPsoMaxBindings - 1);
        b.stride = c.Upto(2048);
        b.inputRate = c.Upto(1);
        // Binding numbers must be unique within a record, since elements refer to a binding by its
        // number and not by its position in the list.
        for (const PsoBinding& other : bindings)
            if (other.binding == b.binding)
                c.valid = false;
        bindings.push_back(b);
    }
    const uint32_t elementCount = c.Count(kPsoMaxElements);
    for (uint32_t i = 0; i < elementCount && c.valid; ++i) {
        PsoElement e;
        e.binding = c.Next();
        e.offset = c.Upto(2047);
        e.format = c.Next();
        e.usage = c.Upto(255);
        e.usageIndex = c.Upto(255);
        if (!IsFormat(e.format))
            c.valid = false;
        // An element must name a binding read above, which is why bindings come before elements in
        // the word order. A record with bindings 0 and 2 fails on an element for binding 1.
        bool known = false;
        for (const PsoBinding& b : bindings)
            known = known || b.binding == e.binding;
        if (!known)
            c.valid = false;
        elements.push_back(e);
    }

    VkPipelineRasterizationStateCreateInfo& r = rasterization;
    r.flags = c.Upto(0);
    r.depthClampEnable = c.Upto(1);
    r.rasterizerDiscardEnable = c.Upto(1);
    r.polygonMode = VkPolygonMode(c.Upto(VK_POLYGON_MODE_POINT));
    r.cullMode = c.Upto(VK_CULL_MODE_FRONT_AND_BACK);
    r.frontFace = VkFrontFace(c.Upto(VK_FRONT_FACE_CLOCKWISE));
    r.depthBiasEnable = c.Upto(1);
    r.depthBiasConstantFactor = std::bit_cast<float>(c.Next());
    r.depthBiasClamp = std::bit_cast<float>(c.Next());
    r.depthBiasSlopeFactor = std::bit_cast<float>(c.Next());
    r.lineWidth = std::bit_cast<float>(c.Next());

    VkPipelineDepthStencilStateCreateInfo& d = depthStencil;
    d.flags = c.Upto(0);
    d.depthTestEnable = c.Upto(1);
    d.depthWriteEnable = c.Upto(1);
    d.depthCompareOp = VkCompareOp(c.Upto(VK_COMPARE_OP_ALWAYS));
    d.depthBoundsTestEnable = c.Upto(1);
    d.stencilTestEnable = c.Upto(1);
    ReadStencil(c, d.front);
    ReadStencil(c, d.back);
    d.minDepthBounds = std::bit_cast<float>(c.Next());
    d.maxDepthBounds = std::bit_cast<float>(c.Next());
    sampleCount = c.Next();
    // Zero is refused too, so a sample count that was never set does not survive a round trip
    // through the file.
    if (!IsSampleCount(sampleCount))
        c.valid = false;

    const uint32_t blendCount = c.Count(kPsoMaxBlendAttachments);
    for (uint32_t i = 0; i < blendCount && c.valid; ++i) {
        VkPipelineColorBlendAttachmentState a = {};
        a.blendEnable = c.Upto(1);
        a.srcColorBlendFactor = VkBlendFactor(c.Upto(VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA));
        a.dstColorBlendFactor = VkBlendFactor(c.Upto(VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA));
        a.colorBlendOp = VkBlendOp(c.Upto(VK_BLEND_OP_MAX));
        a.srcAlphaBlendFactor = VkBlendFactor(c.Upto(VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA));
        a.dstAlphaBlendFactor = VkBlendFactor(c.Upto(VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA));
        a.alphaBlendOp = VkBlendOp(c.Upto(VK_BLEND_OP_MAX));
        a.colorWriteMask = c.Upto(0xF);
        blendAttachments.push_back(a);
    }
    for (float& f : blendConstants)
        f = std::bit_cast<float>(c.Next());

    renderPass.colourCount = c.Count(kMaxColorAttachments);
    // Any nonzero word counts as depth present and is normalised to 1, because the value is used
    // in the sum below.
    renderPass.hasDepth = c.Next() != 0 ? 1 : 0;
    // Eight framebuffer views at most, and one blend state per colour attachment.
    if (renderPass.colourCount + renderPass.hasDepth > kMaxColorAttachments ||
        blendAttachments.size() != renderPass.colourCount)
        c.valid = false;
    // Taking 0 once the record is invalid keeps unchecked counts from being used to index the
    // attachment arrays.
    const uint32_t attachments = c.valid ? renderPass.AttachmentCount() : 0;
    for (uint32_t i = 0; i < attachments && c.valid; ++i) {
        // The depth attachment follows the colour ones: with colourCount 2, indices 0 and 1 are
        // colour and index 2 is depth.
        const bool isDepth = i == renderPass.colourCount;
        VkAttachmentDescription& a = renderPass.attachments[i];
        a.flags = c.Upto(0);
        a.format = VkFormat(c.Next());
        a.samples = VkSampleCountFlagBits(c.Next());
        a.loadOp = VkAttachmentLoadOp(c.Upto(VK_ATTACHMENT_LOAD_OP_DONT_CARE));
        a.storeOp = VkAttachmentStoreOp(c.Upto(VK_ATTACHMENT_STORE_OP_DONT_CARE));
        a.stencilLoadOp = VkAttachmentLoadOp(c.Upto(VK_ATTACHMENT_LOAD_OP_DONT_CARE));
        a.stencilStoreOp = VkAttachmentStoreOp(c.Upto(VK_ATTACHMENT_STORE_OP_DONT_CARE));
        a.initialLayout = VkImageLayout(c.Next());
        a.finalLayout = VkImageLayout(c.Next());
        VkAttachmentReference& ref = renderPass.references[i];
        ref.attachment = c.Next();
        ref.layout = VkImageLayout(c.Next());
        // Each reference must point at the attachment of the same index, in the layout that fits
        // its kind. UNDEFINED is allowed as the initial layout but not as the final one, which
        // Vulkan forbids. All attachments must share the sample count of the pipeline.
        if (!IsFormat(a.format) || !IsSampleCount(a.samples) || !IsImageLayout(a.initialLayout) ||
            !IsImageLayout(a.finalLayout) || a.finalLayout == VK_IMAGE_LAYOUT_UNDEFINED || ref.attachment != i ||
            ref.layout != (isDepth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL
                                   : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL) ||
            a.samples != sampleCount)
            c.valid = false;
    }
    // Both tests are needed: valid catches bad values and a record that is too short, Consumed
    // catches one with words left over.
    return c.valid && c.Consumed();
}

// Overwrites the factory's state with this record. Shaders, layout and render pass are given by
// the caller because the record holds only hashes and descriptions of them, not live objects.
void PsoRecord::ApplyTo(PsoFactory& f, const VulkanShader* vertexShader, const VulkanShader* pixelShader,
                        const VertexLayout* layout, VkRenderPass pass, uint64_t passKey) const
{
    f.SetShader(1, vertexShader);
    f.SetShader(0, pixelShader);
    f.pVertexLayout = layout;
    f.primitiveType = uint8_t(primitiveType);
    f.specVertex = specVertex;
    f.specPixel1 = specPixel1;
    f.specPixel2 = specPixel2;
    f.specShared = specShared;
    f.rasterization = rasterization;
    f.depthStencil = depthStencil;
    f.multisample.rasterizationSamples = VkSampleCountFlagBits(sampleCount);
    f.colorBlend.attachmentCount = uint32_t(blendAttachments.size());
    // The factory now points into this record's own storage, so the record must stay alive with
    // its blendAttachments unchanged for as long as the factory uses this state.
    f.colorBlend.pAttachments = blendAttachments.data();
    std::memcpy(f.colorBlend.blendConstants, blendConstants, sizeof blendConstants);
    f.renderPass = pass;
    f.renderPassKey = passKey;
    // The fields above are written directly, which does not flag a change by itself; without this
    // call the factory could go on treating its state as unchanged.
    f.MarkChanged();
}

// Creates a new layout that the caller owns and must free. Decode has limited usage and usageIndex
// to 255, so narrowing them to 8 bits loses nothing for loaded records.
VertexLayout* PsoRecord::BuildLayout() const
{
    auto* layout = new VertexLayout;
    for (const PsoElement& e : elements)
        layout->attributes.push_back({e.binding, e.offset, e.format, uint8_t(e.usage), uint8_t(e.usageIndex)});
    for (const PsoBinding& b : bindings) {
        layout->bindings.push_back({b.binding, b.stride, b.inputRate});
        // One binding with a nonzero input rate is enough to mark the whole layout as instanced.
        if (b.inputRate)
            layout->instanced = 1;
    }
    // Must come after both lists are filled, so that the key is computed on the finished layout.
    layout->ComputeKey();
    return layout;
}

// Adds a ready-made record; if the key is already present, the stored record stays and the new one
// is dropped.
void PsoLibrary::Append(PsoRecord record)
{
    if (index_.count(record.key))
        return;
    // The index entry is made first: records_.size() is then the slot the record is about to take,
    // and record.key is read before the record is moved from.
    index_.emplace(record.key, records_.size());
    records_.push_back(std::move(record));
    dirty_ = true;
}

// Replaces the contents with those of the file. A missing, unreadable or too short file leaves the
// library empty and not dirty, while rejected contents set dirty_ to show that memory and file
// differ.
void PsoLibrary::Load(const std::string& path)
{
    records_.clear();
    index_.clear();
    dirty_ = false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    // The header alone takes three words, or 12 bytes. A failed tellg gives -1 and ends here as
    // well.
    if (length < 12)
        return;
    in.seekg(0, std::ios::beg);
    // Rounds down to whole words, so a file of 14 bytes is read as 3 words and the last 2 bytes
    // are ignored.
    std::vector<uint32_t> words(size_t(length) / 4);
    if (!in.read(reinterpret_cast<char*>(words.data()), std::streamsize(words.size() * 4)))
        return;
    if (words[0] != kMagic || words[1] != kPsoLibraryVersion) {
        LOG_INFO("PSO library '%s' is outdated; discarding it\n", path.c_str());
        dirty_ = true;
        return;
    }
    const uint32_t announced = words[2];
    size_t at = 3;
    uint32_t discarded = 0;
    for (uint32_t i = 0; i < announced && at < words.size(); ++i) {
        const uint32_t n = words[at++];
        // Comparing with the words that remain avoids the overflow that at + n could have. A
        // length that does not fit also hides where later records begin, so this one and all after
        // it are given up: at i = 2 of 5 announced, 3 are counted.
        if (n > words.size() - at) {
            discarded += announced - i;
            break;
        }
        PsoRecord record;
        // A record that fails to decode or repeats a key is skipped, and the first one with that
        // key is kept. Its length is still known, so reading goes on with the next record.
        if (record.Decode(&words[at], n) && !index_.count(record.key)) {
            index_.emplace(record.key, records_.size());
            records_.push_back(std::move(record));
        } else {
            ++discarded;
        }
        at += n;
    }
    if (discarded) {
        LOG_WARN("PSO library '%s': discarded %u invalid record(s)\n", path.c_str(), discarded);
        dirty_ = true;
    }
    LOG_INFO("Loaded PSO library '%s' (%zu PSOs)\n", path.c_str(), records_.size());
}

// Writes to a temporary file beside the target and then renames it, so a failed write leaves the
// existing file as it was. On failure, error holds the temporary path if writing failed, or the
// system's message if renameFailed is set.
AtomicWriteResult WriteFileAtomically(const std::string& path, const void* data, size_t size)
{
    AtomicWriteResult result;
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // The error code is not examined here; if the directory could not be made, opening the
    // temporary file fails and reports it.
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    const std::string tmp = path + ".tmp";
    {
        // The enclosing block closes the stream, and so flushes its buffer, before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (out)
            out.write(static_cast<const char*>(data), std::streamsize(size));
        if (!out) {
            result.error = tmp;
            return result;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        result.renameFailed = true;
        // The message is taken before std::remove, which may change errno.
        result.error = std::strerror(errno);
        std::remove(tmp.c_str());
        return result;
    }
    result.ok = true;
    return result;
}

// Writes magic, version and record count, then each record preceded by its length in words, which
// is the layout Load expects. dirty_ is cleared only on success, so after a failure the library
// still counts as unsaved.
bool PsoLibrary::Save(const std::string& path)
{
    std::vector<uint32_t> words = {kMagic, kPsoLibraryVersion, uint32_t(records_.size())};
    std::vector<uint32_t> record;
    for (const PsoRecord& r : records_) {
        record.clear();
        r.Encode(record);
        words.push_back(uint32_t(record.size()));
        words.insert(words.end(), record.begin(), record.end());
    }
    const AtomicWriteResult written = WriteFileAtomically(path, words.data(), words.size() * 4);
    if (!written.ok) {
        if (written.renameFailed)
            LOG_WARN("Failed to save PSO library '%s': %s\n", path.c_str(), written.error.c_str());
        else
            LOG_WARN("Failed to write PSO library '%s'\n", written.error.c_str());
        return false;
    }
    dirty_ = false;
    LOG_INFO("Saved PSO library (%zu PSOs)\n", records_.size());
    return true;
}

// Records the factory's current state under key. Nothing happens if the key is known or if there
// is no vertex shader or vertex layout, since the record is built from both.
void PsoLibrary::Add(const PsoFactory& factory, uint64_t key, const RenderPassDescription& renderPass)
{
    const VulkanShader* vs = factory.pGraphicsShaderStages[0];
    if (index_.count(key) || !factory.pVertexLayout || !vs)
        return;
    PsoRecord r;
    r.key = key;
    r.vertexHash = vs->hashcode;
    const VulkanShader* ps = factory.pGraphicsShaderStages[1];
    // A pixel hash of 0 stands for no pixel shader; the stage must be flagged as bound and also
    // have a shader.
    r.pixelHash = factory.bIsStageBound[1] && ps ? ps->hashcode : 0;
    r.primitiveType = factory.primitiveType;
    r.specVertex = factory.specVertex;
    r.specPixel1 = factory.specPixel1;
    r.specPixel2 = factory.specPixel2;
    r.specShared = factory.specShared;
    for (const VertexBinding& b : factory.pVertexLayout->bindings)
        r.bindings.push_back({b.binding, b.stride, b.inputRate});
    for (const VertexAttribute& a : factory.pVertexLayout->attributes)
        r.elements.push_back({a.binding, a.offset, a.format, a.usage, a.usageIndex});
    r.rasterization = factory.rasterization;
    // The extension chain is not part of the encoded record, and keeping the pointer would tie the
    // record to memory it does not own.
    r.rasterization.pNext = nullptr;
    r.depthStencil = factory.depthStencil;
    r.depthStencil.pNext = nullptr;
    r.sampleCount = factory.multisample.rasterizationSamples;
    const VkPipelineColorBlendStateCreateInfo& cb = factory.colorBlend;
    // The attachments are copied by value, so later changes to the factory's blend state do not
    // reach the record.
    for (uint32_t i = 0; i < cb.attachmentCount && cb.pAttachments; ++i)
        r.blendAttachments.push_back(cb.pAttachments[i]);
    std::memcpy(r.blendConstants, cb.blendConstants, sizeof r.blendConstants);
    r.renderPass = renderPass;
    index_.emplace(key, records_.size());
    records_.push_back(std::move(r));
    dirty_ = true;
}

// Removes in constant time by moving the last record into the gap, so the order of records is not
// kept and positions held from before may be stale.
void PsoLibrary::Remove(uint64_t key)
{
    const auto it = index_.find(key);
    if (it == index_.end())
        return;
    const size_t i = it->second;
    index_.erase(it);
    // With five records and i = 1, record 4 moves to slot 1 and its index entry is set to 1. The
    // test skips this when the removed record is the last, which would otherwise be moved onto
    // itself and be indexed again.
    if (i + 1 != records_.size()) {
        records_[i] = std::move(records_.back());
        index_[records_[i].key] = i;
    }
    records_.pop_back();
    dirty_ = true;
}

// Gives a record a new key without moving it. An unknown old key or an equal new key changes
// nothing.
void PsoLibrary::Rekey(uint64_t oldKey, uint64_t newKey)
{
    const auto it = index_.find(oldKey);
    if (it == index_.end() || oldKey == newKey)
        return;
    // If the new key is already taken, that record stays and the old one is removed, so no two
    // records share a key.
    if (index_.count(newKey)) {
        Remove(oldKey);
        return;
    }
    // The position must be read before the erase, which invalidates the iterator.
    const size_t i = it->second;
    index_.erase(it);
    records_[i].key = newKey;
    index_.emplace(newKey, i);
    dirty_ = true;
}
