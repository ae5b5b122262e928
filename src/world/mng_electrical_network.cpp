/*
 * Draws the cables that hang between the posts of loaded sectors. RegisterSector checks a sector's
 * file, takes a slot and builds a quadtree over its links. Each Update queries the trees with the
 * camera's planes, turns the links found into thin three-sided tubes in staging arrays, and copies
 * those to the draw list that Draw submits. Init loads the post layouts, which are needed to draw
 * links but not to register them. The slots share one set of node and reference pools, and the
 * lock in Impl guards these while sectors come and go.
 */
#include "world/mng_electrical_network.h"

#include "core/logger.h"
#include "core/unaligned.h"
#include "core/matrix44.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "render/camera/camera.h"
#include "render/camera/camera_views.h"
#include "render/draw_list.h"
#include "render/frame_graph.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/draw_list_streams.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/sector.h"
#include "world/streaming_manager.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr float kPowerDrawDistance = 200.0f;
// A node splits while its depth is below the minimum, or while it holds more than kPowerLeafLinks
// links, up to the maximum depth. Nodes at depth 3 may still split, so leaves can lie at depth 4,
// where a sector side of 768 is cut to 48.
constexpr int32_t kPowerTreeMinDepth = 1;
constexpr int32_t kPowerTreeMaxDepth = 3;
constexpr int32_t kPowerLeafLinks = 2;
constexpr int32_t kPowerNearSegments = 15;
// Marks a link already met in the current query, since a link that crosses quadrants hangs in
// several leaves.
constexpr uint32_t kPowerLinkCollected = 1u << 1;

// Shape of one kind of cable, indexed by the style number at the start of a layout. The
// widthDivisor is the distance at which a cable is drawn at twice its width: 30 for style 0, 15
// for style 1.
struct CableStyle {
    float sagDepth, halfWidth, widthDivisor, windFactor, gravityFactor;
};
constexpr CableStyle kCableStyles[2] = {{3.5f, 0.01f, 30.0f, 0.8f, 2.0f}, {3.0f, 0.017f, 15.0f, 0.8f, 2.0f}};
constexpr float kCableSagHeightDivisor = 2.0f;
constexpr float kCableWindLimit = 100.0f;

bool PowerTag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// Scales x, y and z and leaves w alone. A zero vector comes back unchanged, which avoids a
// division by zero.
Vec4 PowerNormalised(const Vec4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    return length > 0.0f ? Vec4{v.x / length, v.y / length, v.z / length, v.w} : v;
}

} // namespace

struct NetworkLinkEntry;

// One list cell of a leaf. A link that overlaps several quadrants has one cell in each, all
// pointing to the same entry.
struct NetworkLinkRef {
    NetworkLinkRef* next = nullptr;
    NetworkLinkEntry* entry = nullptr;
};

// A node with a count above zero is a leaf and owns its list; an inner node has children and a
// count of zero. The heights start inverted, so the first min and max replace them.
struct NetworkTreeNode {
    NetworkLinkRef* first = nullptr;
    NetworkLinkRef* last = nullptr;
    int32_t count = 0;
    NetworkTreeNode* children[4] = {};
    float minY = 100000.0f, maxY = -100000.0f;
};

struct ElectricalNetworkSlot;

// State of one link within its slot. The link pointer leads into the sector's file, and distance
// has a meaning only after CollectLinks has accepted the link in the current query.
struct NetworkLinkEntry {
    uint32_t flags = 0;
    const uint8_t* link = nullptr; // the 8-byte link record
    ElectricalNetworkSlot* slot = nullptr;
    float distance = 0.0f;
};

// Fixed storage for the trees of all slots, with a stack of free pointers for each kind. The
// number in use plus the stack top equals the pool size, so an element must be pushed back exactly
// once, and to the pools it came from.
struct NetworkPools {
    int32_t nodesInUse = 0;
    int32_t referencesInUse = 0;
    NetworkTreeNode nodes[MngElectricalNetwork::kPoolNodes];
    NetworkTreeNode* freeNodes[MngElectricalNetwork::kPoolNodes];
    int32_t nodeTop = 0;
    NetworkLinkRef references[MngElectricalNetwork::kPoolReferences];
    NetworkLinkRef* freeReferences[MngElectricalNetwork::kPoolReferences];
    int32_t referenceTop = 0;

    // Must run before the first pop. The pointers are stored in reverse, so the first node popped
    // is nodes[0].
    void Fill()
    {
        for (uint32_t i = 0; i < MngElectricalNetwork::kPoolNodes; ++i)
            freeNodes[i] = &nodes[MngElectricalNetwork::kPoolNodes - 1 - i];
        nodeTop = int32_t(MngElectricalNetwork::kPoolNodes);
        for (uint32_t i = 0; i < MngElectricalNetwork::kPoolReferences; ++i)
            freeReferences[i] = &references[MngElectricalNetwork::kPoolReferences - 1 - i];
        referenceTop = int32_t(MngElectricalNetwork::kPoolReferences);
        nodesInUse = referencesInUse = 0;
    }
    NetworkTreeNode* PopNode()
    {
        if (nodeTop <= 0)
            return nullptr;
        // A recycled node still holds its old children and list, so it is reset before use.
        NetworkTreeNode* node = freeNodes[--nodeTop];
        *node = NetworkTreeNode();
        node->last = node->first = nullptr;
        ++nodesInUse;
        return node;
    }
    void PushNode(NetworkTreeNode* node)
    {
        freeNodes[nodeTop++] = node;
        --nodesInUse;
    }
    NetworkLinkRef* PopReference()
    {
        if (referenceTop <= 0)
            return nullptr;
        NetworkLinkRef* ref = freeReferences[--referenceTop];
        *ref = NetworkLinkRef();
        ++referencesInUse;
        return ref;
    }
    void PushReference(NetworkLinkRef* ref)
    {
        freeReferences[referenceTop++] = ref;
        --referencesInUse;
    }
};

struct PowerBox {
    float min[3], max[3];
};

// One registered sector. The file, post and link pointers lead into memory the slot does not own,
// so that file must stay in place until the slot is freed. The tree belongs to the pools and goes
// back through FreeSlot.
struct ElectricalNetworkSlot {
    const uint8_t* file = nullptr;
    uint32_t fileSize = 0;
    const uint8_t* posts = nullptr; // the POST data (count at 0, records at 16)
    uint32_t postCount = 0;
    const uint8_t* links = nullptr; // the LINK data (count at 0, records at 16)
    uint32_t linkCount = 0;
    const Sector* sector = nullptr;
    // Two opposite corners in the sector's own space, not sorted into minimum and maximum;
    // BuildNetworkTree does that when it fills box.
    Vec4 corner0{768.0f, 10000.0f, 768.0f, 0.0f};
    Vec4 corner1{0.0f, -10000.0f, 0.0f, 0.0f};
    PowerBox box{};
    int32_t minDepth = 3, maxDepth = 5, leafLinks = 1;
    NetworkPools* pools = nullptr;
    NetworkTreeNode* root = nullptr;
    NetworkLinkEntry entries[MngElectricalNetwork::kMaxLinks];
    uint8_t used = 0;

    // The index is not checked here, so callers compare it with postCount first. A record is 24
    // bytes: three position floats, then the three angles that DrawNetworkSlot reads.
    Vec4 PostPosition(uint32_t post) const
    {
        const uint8_t* p = posts + 16 + 24 * post;
        return {LoadF32(p), LoadF32(p + 4), LoadF32(p + 8), 1.0f};
    }
};

struct MngElectricalNetwork::Impl {
    std::mutex lock;
    const uint8_t* layoutFile = nullptr;
    uint32_t layoutSize = 0;
    const uint8_t* layouts[kMaxLayouts] = {};
    uint32_t layoutAttachments[kMaxLayouts] = {};
    ElectricalNetworkSlot slots[kSlots];
    Vec4 eye, direction, up;
    Camera camera;
    RenderView view;
    NetworkPools pools;
    float drawDistance = kPowerDrawDistance;
    int32_t minDepth = kPowerTreeMinDepth, maxDepth = kPowerTreeMaxDepth, leafLinks = kPowerLeafLinks;
    int32_t nearSegments = kPowerNearSegments;
    Render2DM materialFile;
    uint8_t* materialImage = nullptr;
    Material* material = nullptr;
    DrawList drawList;
    bool drawListCreated = false;
    Render2DB bitmapFile;
    uint16_t* indices = nullptr;
    float* positions = nullptr;
    float* parameter = nullptr;
    float fadeStart = 0.0f;
    float fadeEndFactor = 0.0f;
    // The links collected by the current slot query.
    NetworkLinkEntry* collected[kMaxLinks] = {};
    uint32_t collectedCount = 0;

    // ---- trees
    void GetLinkBounds(const ElectricalNetworkSlot& slot, const NetworkLinkEntry& entry, PowerBox& box) const;
    bool LinkValid(const ElectricalNetworkSlot& slot, const uint8_t* link) const;
    void BuildTreeNode(ElectricalNetworkSlot& slot, NetworkTreeNode* node, const PowerBox& box, NetworkLinkRef* list,
                       int32_t n, int32_t depth);
    void ComputeNodeHeights(NetworkTreeNode* node);
    bool BuildNetworkTree(ElectricalNetworkSlot& slot, uint32_t links);
    void ReleaseTreeNode(NetworkPools& from, NetworkTreeNode* node);
    void ClearSlot(ElectricalNetworkSlot& slot);
    void FreeSlot(ElectricalNetworkSlot& slot);

    // ---- frame
    void DrawNetworkSlot(MngElectricalNetwork& owner, ElectricalNetworkSlot& slot, const Vec4& local,
                         const Vec4 planes[6], const Vec4& offset);
    void QueryTreeNode(ElectricalNetworkSlot& slot, NetworkTreeNode* node, const PowerBox& box, const Vec4 planes[6],
                       const Vec4& local);
    void CollectLinks(ElectricalNetworkSlot& slot, NetworkTreeNode* node, const Vec4& local);
    void BuildCable(MngElectricalNetwork& owner, const Vec4& a, const Vec4& b, const Vec4& w, int32_t style,
                    float distance);
};

namespace {

// Walks the entire tree and not just its visible part, because the marks of the previous query can
// lie in branches the camera no longer sees.
void PowerClearCollected(NetworkTreeNode* node)
{
    if (!node)
        return;
    for (NetworkLinkRef* ref = node->first; ref; ref = ref->next)
        if (ref->entry)
            ref->entry->flags &= ~kPowerLinkCollected;
    for (NetworkTreeNode* child : node->children)
        PowerClearCollected(child);
}

// Bit 0 of the child number picks the upper half in x and bit 1 the upper half in z; the height is
// kept. For a box from 0 to 768, child 1 covers x 384 to 768 and z 0 to 384. Building and querying
// must use the same numbering.
PowerBox PowerQuadrant(const PowerBox& box, int32_t child)
{
    PowerBox q = box;
    const float midX = (box.min[0] + box.max[0]) * 0.5f;
    const float midZ = (box.min[2] + box.max[2]) * 0.5f;
    if (child & 1)
        q.min[0] = midX;
    else
        q.max[0] = midX;
    if (child & 2)
        q.min[2] = midZ;
    else
        q.max[2] = midZ;
    return q;
}

// A box is out when all eight corners lie on or behind one and the same plane. A box near a corner
// of the view can be outside and still pass, which costs some work but loses no cable.
bool PowerBoxOut(const PowerBox& box, const Vec4 planes[6])
{
    for (int32_t p = 0; p < 6; ++p) {
        bool allOut = true;
        for (int32_t corner = 0; corner < 8 && allOut; ++corner) {
            const float x = (corner & 1) ? box.max[0] : box.min[0];
            const float y = (corner & 2) ? box.max[1] : box.min[1];
            const float z = (corner & 4) ? box.max[2] : box.min[2];
            allOut = planes[p].x * x + planes[p].y * y + planes[p].z * z + planes[p].w <= 0.0f;
        }
        if (allOut)
            return true;
    }
    return false;
}

} // namespace

// Covers the indices DrawNetworkSlot uses without further checks. It runs at draw time, so a
// sector can be registered before the layouts are there. The style must be 0 or 1 because
// kCableStyles has two entries.
bool MngElectricalNetwork::Impl::LinkValid(const ElectricalNetworkSlot& slot, const uint8_t* link) const
{
    const uint16_t postA = LoadU16(link), layoutA = LoadU16(link + 2);
    const uint16_t postB = LoadU16(link + 4), layoutB = LoadU16(link + 6);
    if (postA >= slot.postCount || postB >= slot.postCount || layoutA >= kMaxLayouts || layoutB >= kMaxLayouts)
        return false;
    if (!layouts[layoutA] || !layouts[layoutB])
        return false;
    const uint32_t style = LoadU32(layouts[layoutA]);
    const uint32_t styleB = LoadU32(layouts[layoutB]);
    return style <= 1 && styleB <= 1;
}

void MngElectricalNetwork::Impl::GetLinkBounds(const ElectricalNetworkSlot& slot, const NetworkLinkEntry& entry,
                                               PowerBox& box) const
{
    const uint16_t postA = LoadU16(entry.link), postB = LoadU16(entry.link + 4);
    // Posts outside the file give no box worth testing: an empty one.
    if (postA >= slot.postCount || postB >= slot.postCount) {
        box = PowerBox{{0, 0, 0}, {0, 0, 0}};
        return;
    }
    const Vec4 a = slot.PostPosition(postA), b = slot.PostPosition(postB);
    // The vertical margin is the larger one because a cable dips below its posts: between level
    // ends, style 0 places its inner control points 3.5 from the straight line.
    box.min[0] = std::min(a.x, b.x) - 0.5f;
    box.max[0] = std::max(a.x, b.x) + 0.5f;
    box.min[1] = std::min(a.y, b.y) - 5.5f;
    box.max[1] = std::max(a.y, b.y) + 5.5f;
    box.min[2] = std::min(a.z, b.z) - 0.5f;
    box.max[2] = std::max(a.z, b.z) + 0.5f;
}

// Takes over the given list of references. A leaf keeps the list as it is; otherwise the
// references are dealt out to four quadrants, each of which is built the same way one level
// deeper.
void MngElectricalNetwork::Impl::BuildTreeNode(ElectricalNetworkSlot& slot, NetworkTreeNode* node,
                                               const PowerBox& box, NetworkLinkRef* list, int32_t n, int32_t depth)
{
    if (!node || n <= 0 || !list)
        return;
    NetworkPools& p = *slot.pools;
    // Splitting needs up to four nodes and up to three extra references per link, as a link's own
    // reference serves its first quadrant. Ten links therefore need 30 free references. If the
    // pools can't cover that, the node becomes a leaf whatever its depth.
    const bool leaf = depth > slot.maxDepth || (depth >= slot.minDepth && n <= slot.leafLinks) ||
                      p.nodesInUse + 4 > int32_t(kPoolNodes) || 3 * n + p.referencesInUse > int32_t(kPoolReferences);
    if (leaf) {
        node->minY = box.min[1];
        node->maxY = box.max[1];
        NetworkLinkRef* tail = list;
        for (NetworkLinkRef* ref = list; ref; ref = ref->next) {
            PowerBox linkBox;
            GetLinkBounds(slot, *ref->entry, linkBox);
            node->minY = std::min(node->minY, linkBox.min[1]);
            node->maxY = std::max(node->maxY, linkBox.max[1]);
            tail = ref;
        }
        if (node->last)
            node->last->next = list;
        else
            node->first = list;
        node->last = tail;
        node->count += n;
        return;
    }
    NetworkLinkRef* heads[4] = {};
    NetworkLinkRef* tails[4] = {};
    int32_t counts[4] = {};
    PowerBox quadrants[4];
    for (int32_t c = 0; c < 4; ++c)
        quadrants[c] = PowerQuadrant(box, c);
    auto append = [&](int32_t c, NetworkLinkRef* ref) {
        // The reference still points along the source list, so it is cut loose here. This is why
        // the loop below reads the next one before it appends.
        ref->next = nullptr;
        if (tails[c])
            tails[c]->next = ref;
        else
            heads[c] = ref;
        tails[c] = ref;
        ++counts[c];
    };
    for (NetworkLinkRef* ref = list; ref;) {
        NetworkLinkRef* next = ref->next;
        PowerBox linkBox;
        GetLinkBounds(slot, *ref->entry, linkBox);
        bool placed = false;
        for (int32_t c = 0; c < 4; ++c) {
            const PowerBox& q = quadrants[c];
            bool overlap = true;
            // The comparisons are strict, so touching an edge is no overlap.
            for (int32_t axis = 0; axis < 3; ++axis)
                overlap = overlap && linkBox.min[axis] < q.max[axis] && linkBox.max[axis] > q.min[axis];
            if (!overlap)
                continue;
            // The first quadrant hit reuses the reference and later ones get a new one to the same
            // entry. In a sector 768 wide, a link with x from 380 to 390 crosses 384 and lands in
            // two quadrants.
            if (!placed) {
                append(c, ref);
                placed = true;
            } else if (NetworkLinkRef* extra = p.PopReference()) {
                extra->entry = ref->entry;
                append(c, extra);
            }
        }
        // A link that meets no quadrant leaves the tree. This also takes out the zero box of a
        // link with bad post numbers, which just touches the sector's corner.
        if (!placed)
            p.PushReference(ref);
        ref = next;
    }
    for (int32_t c = 0; c < 4; ++c) {
        if (!counts[c])
            continue;
        // The four nodes checked for above may have gone to the subtree of an earlier quadrant, so
        // this pop can still fail. The references of the quadrant then return to the pool.
        NetworkTreeNode* child = p.PopNode();
        if (!child) {
            // The pools ran dry: the links of this quadrant stay with the node.
            for (NetworkLinkRef* ref = heads[c]; ref;) {
                NetworkLinkRef* next = ref->next;
                p.PushReference(ref);
                ref = next;
            }
            continue;
        }
        node->children[c] = child;
        BuildTreeNode(slot, child, quadrants[c], heads[c], counts[c], depth + 1);
    }
}

// Works from the bottom up: a leaf already has its heights, and an inner node takes the union of
// its children. An inner node without children keeps the inverted start values, which
// QueryTreeNode recognises.
void MngElectricalNetwork::Impl::ComputeNodeHeights(NetworkTreeNode* node)
{
    if (!node || node->count > 0)
        return;
    node->minY = 100000.0f;
    node->maxY = -100000.0f;
    for (NetworkTreeNode* child : node->children) {
        if (!child)
            continue;
        ComputeNodeHeights(child);
        node->minY = std::min(node->minY, child->minY);
        node->maxY = std::max(node->maxY, child->maxY);
    }
}

// The number of links must not exceed kMaxLinks, as it indexes the slot's entries. Returns false
// for a sector without links, so such a sector gets no slot.
bool MngElectricalNetwork::Impl::BuildNetworkTree(ElectricalNetworkSlot& slot, uint32_t links)
{
    if (links == 0 || !slot.pools)
        return false;
    NetworkPools& p = *slot.pools;
    NetworkTreeNode* root = p.PopNode();
    if (!root)
        return false;
    slot.root = root;
    NetworkLinkRef* head = nullptr;
    NetworkLinkRef* tail = nullptr;
    int32_t n = 0;
    for (uint32_t i = 0; i < links; ++i) {
        NetworkLinkRef* ref = p.PopReference();
        // When the references run out, the tree is built from the links gathered so far.
        if (!ref)
            break;
        ref->entry = &slot.entries[i];
        if (tail)
            tail->next = ref;
        else
            head = ref;
        tail = ref;
        ++n;
    }
    if (!n) {
        // The root was taken before any reference, so it has to go back or the pool would lose a
        // node.
        p.PushNode(root);
        slot.root = nullptr;
        return false;
    }
    for (int32_t axis = 0; axis < 3; ++axis) {
        // Reads x, y and z of the vectors as an array, to sort the corners one axis at a time.
        const float a = (&slot.corner0.x)[axis], b = (&slot.corner1.x)[axis];
        slot.box.min[axis] = std::min(a, b);
        slot.box.max[axis] = std::max(a, b);
    }
    BuildTreeNode(slot, root, slot.box, head, n, 0);
    ComputeNodeHeights(root);
    return true;
}

// Children go first and the node last, since a pushed node may be handed out again.
void MngElectricalNetwork::Impl::ReleaseTreeNode(NetworkPools& from, NetworkTreeNode* node)
{
    if (!node)
        return;
    for (NetworkTreeNode* child : node->children)
        ReleaseTreeNode(from, child);
    for (NetworkLinkRef* ref = node->first; ref;) {
        NetworkLinkRef* next = ref->next;
        from.PushReference(ref);
        ref = next;
    }
    from.PushNode(node);
}

// Forgets the tree without returning it to the pools. A slot that has a tree must go through
// FreeSlot, which releases it first.
void MngElectricalNetwork::Impl::ClearSlot(ElectricalNetworkSlot& slot)
{
    slot.file = slot.posts = slot.links = nullptr;
    slot.fileSize = slot.postCount = slot.linkCount = 0;
    slot.sector = nullptr;
    slot.pools = nullptr;
    slot.root = nullptr;
    for (NetworkLinkEntry& entry : slot.entries)
        entry = NetworkLinkEntry();
    slot.used = 0;
}

void MngElectricalNetwork::Impl::FreeSlot(ElectricalNetworkSlot& slot)
{
    if (slot.root && slot.pools)
        ReleaseTreeNode(*slot.pools, slot.root);
    ClearSlot(slot);
}

MngElectricalNetwork::MngElectricalNetwork() : impl(std::make_unique<Impl>())
{
    // The free stacks start empty, so without this step no tree could be built.
    impl->pools.Fill();
    impl->view.camera = &impl->camera;
    gpMngElectricalNetwork = this;
}

MngElectricalNetwork::~MngElectricalNetwork()
{
    // Release nulls what it frees, so it does no harm if it was already called.
    Release();
    if (gpMngElectricalNetwork == this)
        gpMngElectricalNetwork = nullptr;
}

int32_t MngElectricalNetwork::GetUsedSlotCount() const
{
    int32_t n = 0;
    for (const ElectricalNetworkSlot& slot : impl->slots)
        n += slot.used ? 1 : 0;
    return n;
}

bool MngElectricalNetwork::IsSlotUsed(int32_t slot) const
{
    return slot >= 0 && slot < kSlots && impl->slots[slot].used;
}

// The staging arrays exist from a successful allocation in Init until Release, and are null
// outside that time.
const float* MngElectricalNetwork::GetStagedPositions() const { return impl->positions; }
const uint16_t* MngElectricalNetwork::GetStagedIndices() const { return impl->indices; }
DrawList* MngElectricalNetwork::GetDrawList() const { return &impl->drawList; }
int32_t MngElectricalNetwork::GetNodesInUse() const { return impl->pools.nodesInUse; }
int32_t MngElectricalNetwork::GetReferencesInUse() const { return impl->pools.referencesInUse; }

// Returns true on each path; the outcome is in active and resourcesReady. A level without a layout
// file switches the manager off, and a later Init then leaves at once.
bool MngElectricalNetwork::Init(EngineInstance*)
{
    if (!active)
        return true;
    const StreamingManager* streaming = gpStreamingManager;
    const uint8_t* layout = streaming ? streaming->levelEntries.powerLinesIsland : nullptr;
    const uint32_t layoutSize = streaming ? streaming->levelEntries.powerLinesIslandSize : 0;
    if (!layout) {
        resourcesReady = 0;
        active = 0;
        return true;
    }
    Impl& m = *impl;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        m.layoutFile = layout;
        m.layoutSize = layoutSize;
        std::fill(std::begin(m.layouts), std::end(m.layouts), nullptr);
        std::fill(std::begin(m.layoutAttachments), std::end(m.layoutAttachments), 0u);
        // The size is tested first because the tags and the count at 32 lie within these 48 bytes.
        bool layoutOk = layoutSize >= 48 && PowerTag(layout + 12, "CPEN") && PowerTag(layout + 16, "LAYO");
        if (layoutOk) {
            const uint32_t count = std::min<uint32_t>(LoadU32(layout + 32), kMaxLayouts);
            // The position and the sizes have 64 bits, so a huge attachment count cannot wrap
            // round and pass the test. A layout with three attachment points takes 16 + 48 = 64
            // bytes, which puts the second one at 112. Layouts after a break stay null, and
            // LinkValid turns down the links that name them.
            uint64_t at = 48;
            for (uint32_t i = 0; i < count; ++i) {
                // Each layout must lie whole inside the file, its attachment points included.
                if (at + 16 > layoutSize)
                    break;
                const uint32_t attachments = LoadU32(layout + at + 4);
                const uint64_t bytes = 16ull + 16ull * attachments;
                if (at + bytes > layoutSize)
                    break;
                m.layouts[i] = layout + at;
                m.layoutAttachments[i] = attachments;
                at += bytes;
            }
        }
        resourcesReady = 0;
        if (layoutOk) {
            bool ok = true;
            m.indices = static_cast<uint16_t*>(::operator new(kMaxIndices * 2, std::nothrow));
            m.positions = static_cast<float*>(::operator new(kMaxVertices * 12, std::align_val_t(16), std::nothrow));
            ok = m.indices && m.positions;
            DrawListFormat format;
            format.normals = 0;
            format.shortIndices = 1;
            m.drawListCreated = ok && m.drawList.Create(1, kMaxVertices, kMaxIndices, false, &format, "", true);
            ok = ok && m.drawListCreated;
            const uint8_t* bitmap = streaming->levelEntries.powerLines;
            // The bitmap is optional: if it is absent or fails to load, ok keeps its value and the
            // cables are still set up.
            if (ok && bitmap && m.bitmapFile.Load(const_cast<uint8_t*>(bitmap), streaming->levelEntries.powerLinesSize)) {
                if (gpWorld)
                    gpWorld->AddBitmapFile(&m.bitmapFile);
            }
            if (ok) {
                m.materialImage = static_cast<uint8_t*>(::operator new(kMaterialBytes, std::align_val_t(16), std::nothrow));
                ok = m.materialImage != nullptr;
            }
            if (ok) {
                Material* material = Render2DM::BuildInMemory(m.materialImage, kMaterialHashcode, 0, 1, 16, 0);
                uint8_t* bytes = reinterpret_cast<uint8_t*>(material);
                material->bucketId = 26;
                bytes[27] = 2;
                bytes[32] = 5;
                bytes[33] = 6;
                bytes[34] = 1;
                MaterialLayer* layer = material->GetLayer(0);
                layer->Byte(38) = 0;
                layer->Byte(20) = 0;
                layer->GetParameterEntry(0)->Set(224, 16, 1);
                ok = m.materialFile.LoadBuilt(m.materialImage, kMaterialBytes);
                if (ok) {
                    // The pointers are set after the load has succeeded, and Update tests
                    // parameter before it writes the fade.
                    m.material = material;
                    m.parameter = reinterpret_cast<float*>(material->GetLayer(0)->GetParameterData(0));
                    if (gpWorld)
                        gpWorld->AddMaterialFile(&m.materialFile);
                }
            }
            resourcesReady = ok ? 1 : 0;
        }
    }

    // Sectors loaded before the manager existed.
    int32_t eligible = 0;
    for (uint32_t i = 0; streaming && i < StreamingManager::kSectorSlots; ++i) {
        Sector& sector = const_cast<StreamingManager*>(streaming)->GetSector(i);
        if (sector.state != Sector::kResident || !sector.powerLineFile)
            continue;
        ++eligible;
        // A sector may carry a slot number from before a Release, when that slot is now free or
        // serves another file. The number counts as valid if some slot in use holds the sector's
        // own file.
        bool held = false;
        if (sector.powerLineSlot >= 0) {
            // The lock covers just this search. RegisterSector takes it again, and a std::mutex
            // must not be locked twice by one thread.
            std::lock_guard<std::mutex> guard(m.lock);
            for (const ElectricalNetworkSlot& slot : m.slots)
                held = held || (slot.used && slot.file == sector.powerLineFile);
        }
        if (sector.powerLineSlot < 0 || !held) {
            const int32_t slot = RegisterSector(&sector, sector.powerLineFile, sector.powerLineSize);
            if (slot != -1)
                sector.powerLineSlot = slot;
        }
    }
    active = resourcesReady;
    const char* mode = gpEngineInstance ? GetGameModeName(gpEngineInstance->GetActiveGameMode()) : nullptr;
    LOG_DEBUG("Electrical network [%s]: layout=%s resources=%s active=%d networks=%d eligibleSectors=%d\n",
              mode ? mode : "?", "yes", resourcesReady ? "yes" : "NO", int(active), GetUsedSlotCount(), eligible);
    return true;
}

// Returns the slot number, or -1 if there is no free slot, the file fails its checks or the tree
// can't be built. The file is not copied and must outlive the registration. A slot counts as used
// from the last step on, so a failed attempt leaves it free.
int32_t MngElectricalNetwork::RegisterSector(const Sector* sector, const uint8_t* file, uint32_t size)
{
    if (!sector || !file)
        return -1;
    Impl& m = *impl;
    std::lock_guard<std::mutex> guard(m.lock);
    int32_t index = -1;
    for (int32_t i = 0; i < kSlots && index < 0; ++i)
        if (!m.slots[i].used)
            index = i;
    if (index < 0) {
        LOG_WARN("Electrical network: no free slot\n");
        return -1;
    }
    // The file must hold its headers, its POST section with every post record, and its LINK
    // header with every link record, all inside the resource.
    bool ok = size >= 48 && PowerTag(file + 12, "SPEN") && PowerTag(file + 16, "POST");
    // The section size counts from offset 16 and includes the section's own header. With two posts
    // the records end at 48 + 48 = 96, so the size is at least 80. The LINK tag then stands at 96,
    // its count at 112 and its records at 128, and a file with one link needs 136 bytes.
    uint64_t sectionSize = ok ? LoadU32(file + 24) : 0;
    uint32_t posts = 0, links = 0;
    if (ok) {
        posts = LoadU32(file + 32);
        // The order matters: the section must be known to lie inside the file before its end is
        // used to find the LINK tag and the link count.
        ok = 48ull + 24ull * posts <= 16ull + sectionSize && 48ull + sectionSize <= size &&
             PowerTag(file + 16 + sectionSize, "LINK");
    }
    if (ok) {
        links = LoadU32(file + 32 + sectionSize);
        ok = 48ull + sectionSize + 8ull * links <= size;
    }
    if (!ok) {
        LOG_WARN("Electrical network: ParseWorldPEN FAILED\n");
        return -1;
    }
    ElectricalNetworkSlot& slot = m.slots[index];
    m.ClearSlot(slot);
    slot.file = file;
    slot.fileSize = size;
    slot.posts = file + 32;
    slot.postCount = posts;
    slot.links = file + 32 + sectionSize;
    slot.linkCount = links;
    slot.sector = sector;
    // Links beyond kMaxLinks get no entry and are not drawn, although linkCount keeps the number
    // from the file.
    const uint32_t used = std::min(links, kMaxLinks);
    for (uint32_t i = 0; i < used; ++i) {
        slot.entries[i].link = slot.links + 16 + 8 * i;
        slot.entries[i].slot = &slot;
    }
    slot.minDepth = std::max(m.minDepth, 0);
    // The maximum must exceed the minimum: limits of 3 and 3 become 3 and 4, while the defaults 1
    // and 3 stay.
    slot.maxDepth = m.maxDepth > slot.minDepth ? m.maxDepth : slot.minDepth + 1;
    slot.leafLinks = m.leafLinks;
    slot.corner0 = {768.0f, 10000.0f, 768.0f, 0.0f};
    slot.corner1 = {0.0f, -10000.0f, 0.0f, 0.0f};
    slot.pools = &m.pools;
    if (!m.BuildNetworkTree(slot, used)) {
        LOG_WARN("Electrical network: quadtree build FAILED for slot %d (%d links)\n", index, int(used));
        // Gives back whatever part of a tree exists and clears the pointers into the file.
        m.FreeSlot(slot);
        return -1;
    }
    slot.used = 1;
    LOG_DEBUG("Electrical network: registered slot %d (%d links)\n", index, int(used));
    return index;
}

// Numbers out of range and unused slots are ignored, so the -1 of a failed registration may be
// passed in.
void MngElectricalNetwork::UnregisterSector(int32_t slot)
{
    if (slot < 0 || slot >= kSlots)
        return;
    std::lock_guard<std::mutex> guard(impl->lock);
    if (!impl->slots[slot].used)
        return;
    impl->FreeSlot(impl->slots[slot]);
}

void MngElectricalNetwork::Update(float, float)
{
    if (!active)
        return;
    Impl& m = *impl;
    if (!CurrentCameraViews())
        return;
    const CameraGame& current = CurrentCameraViews()->renderCamera;
    m.eye = current.relPosition;
    m.eye.w = 1.0f;
    m.direction = PowerNormalised(current.relTarget - current.relPosition);
    m.direction.w = 0.0f;
    m.up = current.up;
    m.up.w = 0.0f;
    m.camera = current;
    m.view = CurrentCameraViews()->mainViewCopy;
    // The copy just made overwrites the pointer set in the constructor, so it is aimed at the
    // local camera again.
    m.view.camera = &m.camera;
    // Pulls the far plane in to the draw distance, so the planes below also cull by range.
    m.view.SetDepthRange(m.view.near, m.drawDistance);
    vertexCount = indexCount = 0;

    std::lock_guard<std::mutex> guard(m.lock);
    const Vec4 origin = WorldOrigin();
    for (ElectricalNetworkSlot& slot : m.slots) {
        if (!slot.used || !slot.sector)
            continue;
        // The trees are in sector space, so the eye is moved into it and the tree stays put. With
        // a sector corner at 1536, an origin at 1000 and the eye at 600, the offset is 536 and the
        // local x is 64.
        const Vec4 offset{float(slot.sector->cornerX) - origin.x, 0.0f, float(slot.sector->cornerZ) - origin.z, 0.0f};
        const Vec4 local = m.eye - offset;
        m.camera.LookAt(local, m.up, local + m.direction);
        const Matrix44 vp = MatrixMultiply(m.camera.view, m.view.projection);
        auto column = [&](int32_t j) {
            return Vec4{(&vp.row[0].x)[j], (&vp.row[1].x)[j], (&vp.row[2].x)[j], (&vp.row[3].x)[j]};
        };
        const Vec4 c0 = column(0), c1 = column(1), c2 = column(2), c3 = column(3);
        // Points are row vectors here, so each clip coordinate is a product with one column. The
        // planes stand for x and y between -w and w, and z between 0 and w. They are not
        // normalised, which is enough because PowerBoxOut looks at the sign alone.
        const Vec4 planes[6] = {c3 + c0, c3 - c0, c3 + c1, c3 - c1, c2, c3 - c2};
        m.DrawNetworkSlot(*this, slot, local, planes, offset);
    }

    if (indexCount > 0) {
        vertexCount = std::min<int32_t>(vertexCount, kMaxVertices);
        indexCount = std::min<int32_t>(indexCount, kMaxIndices);
        // The last segment's joining indices name the vertex after the frame's last one: they
        // are kept on the last vertex written.
        for (int32_t i = std::max(0, indexCount - 2); i < indexCount; ++i)
            if (m.indices[i] >= vertexCount)
                m.indices[i] = uint16_t(vertexCount - 1);
        // The list is recorded again only when there is something to show. Otherwise it keeps its
        // earlier contents, and Draw relies on indexCount to hold it back.
        m.drawList.Reset();
        m.drawList.SetMaterial(m.material);
        m.drawList.ResetMatrix();
        const int32_t primitive = m.drawList.ReservePrimitive(4, uint32_t(vertexCount), uint32_t(indexCount));
        if (primitive >= 0) {
            DrawListStreams streams = GetDrawListStreams(m.drawList, uint32_t(primitive));
            if (streams.indices16)
                std::memcpy(streams.indices16, m.indices, size_t(indexCount) * 2);
            if (streams.positions)
                std::memcpy(streams.positions, m.positions, size_t(vertexCount) * 12);
        }
    }
    if (m.parameter) {
        // A line that is 1 at fadeStart and fadeEndFactor at the draw distance. With the defaults
        // 0, 0 and 200 the slope is -0.005, so the value falls from 1 at the eye to 0 at 200.
        const float u = (m.fadeEndFactor - 1.0f) / (m.drawDistance - m.fadeStart);
        m.parameter[0] = 1.0f - m.fadeStart * u;
        m.parameter[1] = u;
    }
}

// The caller holds the lock. The collected array is shared by all slots, so marks and count are
// reset before the query, and the cables are built before the next slot reuses the array.
void MngElectricalNetwork::Impl::DrawNetworkSlot(MngElectricalNetwork& owner, ElectricalNetworkSlot& slot,
                                                 const Vec4& local, const Vec4 planes[6], const Vec4& offset)
{
    if (!slot.root)
        return;
    PowerClearCollected(slot.root);
    collectedCount = 0;
    QueryTreeNode(slot, slot.root, slot.box, planes, local);
    for (uint32_t c = 0; c < collectedCount; ++c) {
        NetworkLinkEntry& entry = *collected[c];
        if (!LinkValid(slot, entry.link))
            continue;
        const uint16_t post[2] = {LoadU16(entry.link), LoadU16(entry.link + 4)};
        const uint16_t layoutIndex[2] = {LoadU16(entry.link + 2), LoadU16(entry.link + 6)};
        Matrix44 pole[2];
        float half[2];
        for (int32_t end = 0; end < 2; ++end) {
            const uint8_t* p = slot.posts + 16 + 24 * post[end];
            Matrix44 rx, ry, rz;
            RotateX(rx, LoadF32(p + 12));
            RotateY(ry, LoadF32(p + 16));
            RotateZ(rz, LoadF32(p + 20));
            // With row vectors the leftmost matrix acts first: the post turns about x, then z,
            // then y. The position is written in afterwards, so it is not rotated.
            pole[end] = MatrixMultiply(MatrixMultiply(rx, rz), ry);
            // The offset moves the post from sector space to the space of the camera position, in
            // which the vertices are stored.
            pole[end].row[3] = {LoadF32(p) + offset.x, LoadF32(p + 4), LoadF32(p + 8) + offset.z, 1.0f};
            half[end] = kCableStyles[LoadU32(layouts[layoutIndex[end]])].halfWidth;
        }
        // Attachment points are joined by number, so the post with fewer sets the count: 4 and 6
        // points give 4 cables.
        const uint32_t count = std::min(layoutAttachments[layoutIndex[0]], layoutAttachments[layoutIndex[1]]);
        // The style of the first post decides sag and widening for the whole cable, while each end
        // is shifted by its own half width.
        const int32_t style = int32_t(LoadU32(layouts[layoutIndex[0]]));
        for (uint32_t j = 0; j < count; ++j) {
            const uint8_t* pa = layouts[layoutIndex[0]] + 16 + 16 * j;
            const uint8_t* pb = layouts[layoutIndex[1]] + 16 + 16 * j;
            const float xa = LoadF32(pa), ya = LoadF32(pa + 4), za = LoadF32(pa + 8);
            const float xb = LoadF32(pb), yb = LoadF32(pb + 4), zb = LoadF32(pb + 8);
            // The points a and a2 are opposite corners of the cable's cross-section. For style 0
            // they differ by 0.02 in x and -0.02 in y before the post's rotation, and this
            // difference is the width vector for the full length.
            const Vec4 a = MatrixTransform({xa - half[0], ya + half[0], za, 1.0f}, pole[0]);
            const Vec4 a2 = MatrixTransform({xa + half[0], ya - half[0], za, 1.0f}, pole[0]);
            const Vec4 b = MatrixTransform({xb - half[1], yb + half[1], zb, 1.0f}, pole[1]);
            BuildCable(owner, a, b, a2 - a, style, entry.distance);
        }
    }
}

void MngElectricalNetwork::Impl::QueryTreeNode(ElectricalNetworkSlot& slot, NetworkTreeNode* node, const PowerBox& box,
                                               const Vec4 planes[6], const Vec4& local)
{
    if (!node)
        return;
    // The box test decides whether the children are visited. A leaf that has been reached hands
    // over its links whatever its own box gives, and CollectLinks filters them further.
    if (!PowerBoxOut(box, planes)) {
        for (int32_t c = 0; c < 4; ++c) {
            NetworkTreeNode* child = node->children[c];
            if (!child)
                continue;
            PowerBox q = PowerQuadrant(box, c);
            // Inverted heights mean the child holds no links, and the height range of the parent
            // is then kept.
            if (child->minY < child->maxY) {
                q.min[1] = child->minY;
                q.max[1] = child->maxY;
            }
            QueryTreeNode(slot, child, q, planes, local);
        }
    }
    if (node->count > 0)
        CollectLinks(slot, node, local);
}

void MngElectricalNetwork::Impl::CollectLinks(ElectricalNetworkSlot& slot, NetworkTreeNode* node, const Vec4& local)
{
    for (NetworkLinkRef* ref = node->first; ref; ref = ref->next) {
        NetworkLinkEntry* entry = ref->entry;
        if (!entry || (entry->flags & kPowerLinkCollected) || collectedCount >= kMaxLinks)
            continue;
        // The mark is set before the tests, so a link turned down here is not tested again from
        // another leaf.
        entry->flags |= kPowerLinkCollected;
        const uint16_t postA = LoadU16(entry->link), postB = LoadU16(entry->link + 4);
        if (postA >= slot.postCount || postB >= slot.postCount)
            continue;
        const Vec4 toA = slot.PostPosition(postA) - local;
        const Vec4 toB = slot.PostPosition(postB) - local;
        // A link is dropped when both posts are behind the eye. With one post in front the cable
        // may cross the view, so it stays.
        if (Dot3(direction, toA) < 0.0f && Dot3(direction, toB) < 0.0f)
            continue;
        // This is the distance to the nearer post, not to the nearest point of the cable.
        // BuildCable uses it for both width and detail.
        entry->distance = std::min(std::sqrt(Dot3(toA, toA)), std::sqrt(Dot3(toB, toB)));
        collected[collectedCount++] = entry;
    }
}

// Lays a cubic Bezier curve from a to b, with its two inner control points pushed away from the
// straight line by gravity and wind, and appends a three-sided tube along it to the staging
// arrays. The style must be a valid index into kCableStyles, which LinkValid has ensured.
void MngElectricalNetwork::Impl::BuildCable(MngElectricalNetwork& owner, const Vec4& a, const Vec4& b, const Vec4& w,
                                            int32_t style, float d)
{
    const CableStyle& s = kCableStyles[style];
    // A far cable is widened so that it does not thin out to nothing: style 0 at distance 60 is
    // drawn at three times its width.
    const Vec4 width = w * (d / s.widthDivisor + 1.0f);
    // Distance lowers the detail: 80 gives 6 segments, and exactly 30 still gives nearSegments.
    const int32_t segments = d > 100.0f ? 3 : d > 70.0f ? 6 : d > 30.0f ? 8 : nearSegments;
    const Vec4 delta = (b - a) * (1.0f / 3.0f);
    const Vec4 c1 = a + delta, c2 = a + 2.0f * delta;
    const float h = std::fabs(delta.y);
    // Here h is a third of the height difference between the ends. For style 0, level ends give a
    // sag of 3.5, a difference of 3 gives 0.5 * 3.5 + 1 = 2.75, and from a difference of 6 on the
    // first term is gone and the sag equals h.
    const float sag = std::max(0.0f, 1.0f - h / kCableSagHeightDivisor) * s.sagDepth + h;
    const float g = s.gravityFactor * -9.81f;
    Vec4 d1{0.0f, g, 0.0f, 0.0f}, d2 = d1;
    if (gpWeather) {
        gpWeather->RefreshIfDirty();
        const WeatherState& random = gpWeather->GetRandomState();
        const Vec4 w1 = random.GetWindSwayDirection(1.0f, c1);
        const float f1 = std::min(kCableWindLimit, random.GetWindGust(1.0f, c1)) * s.windFactor;
        d1 = {w1.x * f1, g, w1.z * f1, 0.0f};
        const Vec4 w2 = random.GetWindSwayDirection(1.0f, c2);
        const float f2 = random.GetWindGust(1.0f, c2) * s.windFactor;
        d2 = {w2.x * f2, g, w2.z * f2, 0.0f};
    }
    // Once normalised, the wind tilts the sag without making it deeper. Gravity contributes 19.62
    // downwards, so a gust of about 24.5 times the factor 0.8 along a level unit direction swings
    // the cable out by 45 degrees.
    d1 = PowerNormalised(d1);
    d2 = PowerNormalised(d2);
    const Vec4 p0 = a, p1 = c1 + sag * d1, p2 = c2 + sag * d2, p3 = b;
    // The control points are turned into polynomial coefficients once, so each step below needs
    // three multiplications by t. At t = 1 the four terms add up to p3, so the curve ends on b.
    const Vec4 k3 = (-1.0f * p0) + 3.0f * p1 - 3.0f * p2 + p3;
    const Vec4 k2 = 3.0f * p0 - 6.0f * p1 + 3.0f * p2;
    const Vec4 k1 = -3.0f * p0 + 3.0f * p1;
    Vec4 prev = a;
    for (int32_t j = 1; j <= segments; ++j) {
        const float t = float(j) / float(segments);
        const Vec4 cur = ((k3 * t + k2) * t + k1) * t + p0;
        int32_t& v = owner.vertexCount;
        int32_t& i = owner.indexCount;
        // A segment needs 6 vertices and 10 indices. When either array is full the rest of the
        // cable is left out, and what is already written stays valid.
        if (v + 6 > int32_t(kMaxVertices) || i + 10 > int32_t(kMaxIndices))
            return;
        const Vec4 up{0.0f, width.y, 0.0f, 0.0f};
        const Vec4 side{width.x * 0.5f, 0.0f, width.z * 0.5f, 0.0f};
        // Three edge lines run along the cable, and each gives one point at the start and one at
        // the end of the segment. The pairs alternate between start and end, which suits the
        // zigzag order of the indices.
        const Vec4 corners[6] = {prev + up, cur + up, prev + width, cur + width, prev + side, cur + side};
        for (int32_t k = 0; k < 6; ++k) {
            positions[3 * (v + k)] = corners[k].x;
            positions[3 * (v + k) + 1] = corners[k].y;
            positions[3 * (v + k) + 2] = corners[k].z;
        }
        // Read as a triangle strip, the first eight indices form six triangles, or three faces, by
        // returning to the first edge. The last two repeat v + 1 and name the first vertex of the
        // next segment, which may belong to another cable. The triangles across the joint have no
        // area, so separate cables can share one strip.
        const int32_t order[10] = {v, v + 1, v + 2, v + 3, v + 4, v + 5, v, v + 1, v + 1, v + 6};
        for (int32_t k = 0; k < 10; ++k)
            indices[i + k] = uint16_t(order[k]);
        // The counters belong to the manager, so the next cable carries on where this one stops.
        v += 6;
        i += 10;
        prev = cur;
    }
}

void MngElectricalNetwork::Draw()
{
    // The index count has to be tested because the list may still hold the cables of an earlier
    // frame.
    if (!active || !display || indexCount <= 0)
        return;
    if (RenderScene* scene = GetManagerMainView())
        scene->AddDrawList(&impl->drawList);
}

// Frees everything Init and RegisterSector set up. The lock is held throughout, so slots are freed
// with FreeSlot and not with UnregisterSector, which would lock again.
void MngElectricalNetwork::Release()
{
    Impl& m = *impl;
    std::lock_guard<std::mutex> guard(m.lock);
    ::operator delete(m.indices);
    m.indices = nullptr;
    ::operator delete(m.positions, std::align_val_t(16));
    m.positions = nullptr;
    if (m.drawListCreated) {
        m.drawList.Destroy();
        m.drawListCreated = false;
    }
    // The world drops its pointer before the file is unloaded, and the image the file was built on
    // is freed after that.
    if (m.materialFile.IsBound()) {
        if (gpWorld)
            gpWorld->RemoveMaterialFile(&m.materialFile);
        m.materialFile.Unload();
    }
    m.material = nullptr;
    m.parameter = nullptr;
    ::operator delete(m.materialImage, std::align_val_t(16));
    m.materialImage = nullptr;
    if (m.bitmapFile.IsBound()) {
        if (gpWorld)
            gpWorld->RemoveBitmapFile(&m.bitmapFile);
        m.bitmapFile.Unload();
    }
    // The slot numbers stored in the sectors are not reset here; Init notices them by comparing
    // files.
    for (ElectricalNetworkSlot& slot : m.slots)
        if (slot.used)
            m.FreeSlot(slot);
    m.layoutFile = nullptr;
    m.layoutSize = 0;
    // Null layouts are enough to retire the attachment counts, which are read after LinkValid has
    // accepted both layouts.
    std::fill(std::begin(m.layouts), std::end(m.layouts), nullptr);
    resourcesReady = 0;
    // A zero index count keeps Draw from submitting the destroyed list.
    vertexCount = indexCount = 0;
}
