/*
 * Plays weighted clip lists on layers and turns them into skin matrices for a bound skeleton.
 * Update advances the layer times and calls BuildPose, which starts from the bind pose, samples
 * the lists through PlayList and SampleClip, merges the layers into mainPose_, runs the
 * expressions, adds the additive pose and ends in ComputeSkinMatrices. Entry 0 of a pose takes the
 * root track and bone i sits in entry i + 1; markers tell which entries were written and with what
 * weight. Bind has to come first, because it sizes the poses and sets the bone count that
 * Skeleton() checks.
 */
#include "render/animation/anim_player.h"

#include "core/quaternion.h"
#include "render/animation/anim_expression.h"
#include "render/animation/anim_math.h"
#include "render/animation/anim_set.h"
#include "render/animation/anim_skeleton.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// An entry points to a slot that holds the clip pointer, and either of the two may be null.
const AnimClip* PlayerClipOf(const AnimEntry& entry)
{
    return entry.clip ? *entry.clip : nullptr;
}

// Blend of two rotations along the shorter arc; nearly equal ones give b (possibly negated).
void PlayerBlendRotation(float* out, const float* a, const float* b, float f)
{
    float bq[4] = {b[0], b[1], b[2], b[3]};
    float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    // A quaternion and its negative are the same rotation, so flipping b takes the shorter way
    // round.
    if (d < 0.0f) {
        for (float& c : bq)
            c = -c;
        d = -d;
    }
    d = std::min(d, 1.0f);
    const float theta = std::acos(d);
    const float s = std::sin(theta);
    // theta lies between 0 and 90 degrees here, so a tiny sine means nearly equal rotations, for
    // which the division would be unreliable.
    if (s >= 0.0001f) {
        const float fa = std::sin((1.0f - f) * theta) / s;
        const float fb = std::sin(f * theta) / s;
        for (int i = 0; i < 4; ++i)
            out[i] = a[i] * fa + bq[i] * fb;
    } else {
        std::copy(bq, bq + 4, out);
    }
}

void PlayerBlendEntry(AnimPoseEntry& out, const AnimPoseEntry& a, const AnimPoseEntry& b, float f)
{
    float rotation[4];
    PlayerBlendRotation(rotation, a.rotation, b.rotation, f);
    std::copy(rotation, rotation + 4, out.rotation);
    for (int i = 0; i < 3; ++i) {
        out.translation[i] = (1.0f - f) * a.translation[i] + f * b.translation[i];
        out.scale[i] = (1.0f - f) * a.scale[i] + f * b.scale[i];
    }
}

// Blends poses a and b with factor f into out (any of them may be out), for every entry that
// either of them wrote.
void PlayerBlendPoses(const AnimPose& a, const AnimPose& b, float f, AnimPose& out)
{
    const size_t n = std::min({a.Size(), b.Size(), out.Size()});
    for (size_t j = 0; j < n; ++j) {
        // One written side is enough. The other contributes the entry it already holds, which is
        // why BuildPose fills the fade poses from the target before sampling into them.
        if (a.markers[j] == kAnimUnwritten && b.markers[j] == kAnimUnwritten)
            continue;
        PlayerBlendEntry(out.entries[j], a.entries[j], b.entries[j], f);
        out.markers[j] = 1.0f;
    }
}

// Blends the entries that layer wrote into main with factor f.
void PlayerBlendLayer(const AnimPose& layer, float f, AnimPose& main)
{
    const size_t n = std::min(layer.Size(), main.Size());
    for (size_t j = 0; j < n; ++j) {
        if (layer.markers[j] == kAnimUnwritten)
            continue;
        PlayerBlendEntry(main.entries[j], main.entries[j], layer.entries[j], f);
        main.markers[j] = 1.0f;
    }
}

// Accumulates one sampled clip into a target with weight w: the first writer of an entry sets
// it, later ones pull it toward theirs by their share of the accumulated weight.
void PlayerAccumulate(const AnimPose& scratch, float w, AnimPose& target)
{
    const size_t n = std::min(scratch.Size(), target.Size());
    for (size_t j = 0; j < n; ++j) {
        if (scratch.markers[j] == kAnimUnwritten)
            continue;
        const float accumulated = target.markers[j];
        if (accumulated == kAnimUnwritten) {
            target.entries[j] = scratch.entries[j];
            target.markers[j] = w;
            continue;
        }
        // Clips with weights 1, 1 and 2 get the shares 1, 1/2 and 2/4, which leaves translations
        // and scales at the weighted mean with parts 1/4, 1/4 and 1/2.
        const float c = w / (accumulated + w);
        // A clip with a share of one percent or less is passed over, and its weight is not added
        // to the marker either.
        if (!(c > 0.01f))
            continue;
        AnimPoseEntry& t = target.entries[j];
        const AnimPoseEntry& s = scratch.entries[j];
        QuaternionSlerp(t.rotation, t.rotation, s.rotation, c);
        for (int i = 0; i < 3; ++i) {
            t.translation[i] += (s.translation[i] - t.translation[i]) * c;
            t.scale[i] += (s.scale[i] - t.scale[i]) * c;
        }
        target.markers[j] = accumulated + w;
    }
}

// Applies the blocks of one track (rotation, translation, scale as its flags say) to an
// entry; a block that cannot be sampled stops the track.
void PlayerApplyTrackBlocks(const uint8_t* track, float time, AnimPoseEntry& entry)
{
    uint16_t flags;
    std::memcpy(&flags, track, 2);
    // The blocks follow the header in the order rotation, translation, scale. A sampler returns
    // the place where the next block begins, so an earlier block has to be read even to reach a
    // later one.
    const uint8_t* block = track + AnimClip::kTrackHeaderSize;
    if (flags & AnimClip::kTrackRotation) {
        block = SampleRotationKeys(block, time, entry.rotation);
        if (!block)
            return;
    }
    if (flags & AnimClip::kTrackTranslation) {
        block = SampleVectorKeys(block, time, entry.translation, AnimVectorKind::kTranslation);
        if (!block)
            return;
    }
    if (flags & AnimClip::kTrackScale)
        SampleVectorKeys(block, time, entry.scale, AnimVectorKind::kScale);
}

uint32_t PlayerTrackWord(const uint8_t* track, size_t offset)
{
    // Copied rather than read through a cast pointer, as a word inside the track bytes need not be
    // aligned.
    uint32_t v;
    std::memcpy(&v, track + offset, 4);
    return v;
}

} // namespace

float AnimAverageDuration(const std::vector<AnimEntry>& list, bool useDurations)
{
    float weighted = 0.0f;
    float weights = 0.0f;
    for (const AnimEntry& entry : list) {
        if (!entry.clip)
            continue;
        const AnimClip* clip = *entry.clip;
        // Clips of 1 s with weight 1 and 3 s with weight 3 average to (1 + 9) / 4 = 2.5 s. An
        // empty slot counts with length 0 but full weight.
        const float length = clip ? (useDurations ? clip->Duration() : clip->SecondLength()) : 0.0f;
        weighted += entry.weight * length;
        weights += entry.weight;
    }
    // An empty list or a zero weight sum gives 0, which Update and Seek take as a layer whose time
    // does not move.
    return weights > 0.0f ? weighted / weights : 0.0f;
}

AnimPlayer::AnimPlayer() = default;

AnimPlayer::~AnimPlayer()
{
    Unbind();
}

const AnimSkeleton* AnimPlayer::Skeleton() const
{
    // Just the bone count is compared below, so a replacement with the same number of bones is
    // used at once.
    const AnimSkeleton* skeleton = skeleton_ ? *skeleton_ : nullptr;
    // The poses are sized for the skeleton that was bound: one swapped in its slot since then
    // is not read until it is bound again.
    if (skeleton && int32_t(skeleton->BoneCount()) != boneCount_)
        return nullptr;
    return skeleton;
}

void AnimPlayer::LocalMatrix(const AnimPoseEntry& e, float* m)
{
    const float x = e.rotation[0], y = e.rotation[1], z = e.rotation[2], w = e.rotation[3];
    const float sx = e.scale[0], sy = e.scale[1], sz = e.scale[2];
    // Scale multiplies the rows, so it acts along the bone's own axes before the rotation. A
    // quarter turn about Z, (0, 0, 0.707, 0.707), sends X to -Y here, the reverse of
    // MatrixFromQuaternion.
    m[0] = sx * (1 - 2 * (y * y + z * z));
    m[1] = sx * (2 * (x * y - z * w));
    m[2] = sx * (2 * (x * z + y * w));
    m[3] = 0;
    m[4] = sy * (2 * (x * y + z * w));
    m[5] = sy * (1 - 2 * (x * x + z * z));
    m[6] = sy * (2 * (y * z - x * w));
    m[7] = 0;
    m[8] = sz * (2 * (x * z - y * w));
    m[9] = sz * (2 * (y * z + x * w));
    m[10] = sz * (1 - 2 * (x * x + y * y));
    m[11] = 0;
    m[12] = e.translation[0];
    m[13] = e.translation[1];
    m[14] = e.translation[2];
    m[15] = 1;
}

// ---- binding -----------------------------------------------------------------------------------

void AnimPlayer::Bind(const AnimSkeleton* const* skeleton, const AnimClip* const* defaultClip)
{
    skeleton_ = skeleton;
    additivePose_ = nullptr;
    const AnimSkeleton* bound = skeleton ? *skeleton : nullptr;
    if (bound) {
        const uint32_t n = bound->BoneCount();
        boneCount_ = int32_t(n);
        // The extra entry 0 keeps its default values. The markers start unwritten, so a pose
        // copied from this one shows which entries the clips have touched.
        bindPose_.entries.assign(n + 1, AnimPoseEntry{});
        bindPose_.markers.assign(n + 1, kAnimUnwritten);
        for (uint32_t i = 0; i < n; ++i)
            bound->BindPose(i, &bindPose_.entries[i + 1]);
        // Every pose buffer is sized once here, so that playing never allocates.
        for (AnimPose* pose : {&mainPose_, &scratchPose_, &layerPose_, &fadePoseA_, &fadePoseB_}) {
            pose->entries.reserve(n + 1);
            pose->markers.reserve(n + 1);
        }
        frozenPose_.entries.reserve(n + 1);
        frozenPose_.markers.reserve(n + 1);
        scratchPose_.CopyFrom(bindPose_);
        skinMatrices_.resize(n);
        for (AnimMatrix& m : skinMatrices_)
            AnimMatrixIdentity(m.m);
    } else {
        // With a count of 0, a skeleton with bones that appears in the slot later is ignored by
        // Skeleton() until the next Bind.
        boneCount_ = 0;
    }
    // Builds the pose once with dt 0 when a skeleton is bound.
    SetDefaultClip(defaultClip);
}

void AnimPlayer::Unbind()
{
    skeleton_ = nullptr;
    additivePose_ = nullptr;
    // Swapping with an empty vector gives the storage back, which clear would not do.
    std::vector<AnimLayer>().swap(layers_);
    boneCount_ = 0;
    for (AnimPose* pose : {&mainPose_, &scratchPose_, &layerPose_, &fadePoseA_, &fadePoseB_, &frozenPose_, &bindPose_})
        pose->Release();
    std::vector<AnimMatrix>().swap(skinMatrices_);
}

// ---- layers ------------------------------------------------------------------------------------

AnimLayer* AnimPlayer::FindLayer(int32_t layerId)
{
    // Ids are compared, not positions. The returned pointer holds until layers_ is resized.
    for (AnimLayer& layer : layers_)
        if (layer.id == layerId)
            return &layer;
    return nullptr;
}

const AnimLayer* AnimPlayer::FindLayer(int32_t layerId) const
{
    for (const AnimLayer& layer : layers_)
        if (layer.id == layerId)
            return &layer;
    return nullptr;
}

void AnimPlayer::SetDefaultClip(const AnimClip* const* clip)
{
    if (layers_.empty())
        layers_.emplace_back();
    if (AnimLayer* layer = FindLayer(0)) {
        const bool restart = !(layer->playMode != AnimLayer::kStopped && layer->animationId == 0);
        layer->listA.clear();
        // Without a clip the list stays empty, and BuildPose skips the layer.
        if (clip)
            layer->listA.push_back({clip, 1.0f, kAnimPhaseFollowsLayer});
        layer->animationId = 0;
        layer->playMode = AnimLayer::kPlaying;
        layer->loop = true;
        layer->transitionElapsed = 0.0f;
        layer->transitionDuration = 0.0f;
        if (restart)
            layer->timeA = 0.0f;
        layer->durationA = AnimAverageDuration(layer->listA, true);
    }
    // The front layer starts over even when the animation was already running and restart is
    // false.
    layers_.front().timeA = 0.0f;
    // Makes the matrices match the new clip before the next Update; a dt of 0 leaves running
    // expression fades where they are.
    if (Skeleton())
        BuildPose(0.0f);
}

void AnimPlayer::PlayDefault(const AnimEntry* entries, int32_t count)
{
    if (layers_.empty())
        layers_.emplace_back();
    Play(0, 0, entries, count);
    // Play keeps the time of an animation that is already running, so it is reset separately.
    layers_.front().timeA = 0.0f;
    if (Skeleton())
        BuildPose(0.0f);
}

int32_t AnimPlayer::SetLayerCount(int32_t count)
{
    // At least one layer remains, so that the calls working on layer 0 find it.
    if (count < 1)
        count = 1;
    layers_.resize(size_t(count));
    // Ids equal positions after this call. Layers that survive the resize keep what they are
    // playing.
    for (int32_t i = 0; i < count; ++i)
        layers_[size_t(i)].id = i;
    return count;
}

void AnimPlayer::Play(int32_t layerId, int32_t animationId, const AnimEntry* entries, int32_t count)
{
    AnimLayer* layer = FindLayer(layerId);
    if (!layer)
        return;
    // Playing the id that is already running swaps the clips but keeps the time, so a caller can
    // change the list in mid-cycle without a jump back to the start.
    const bool restart = !(layer->playMode != AnimLayer::kStopped && layer->animationId == animationId);
    if (count > 0 && entries)
        layer->listA.assign(entries, entries + count);
    else
        layer->listA.clear();
    layer->animationId = animationId;
    layer->playMode = AnimLayer::kPlaying;
    layer->loop = true;
    layer->transitionElapsed = 0.0f;
    layer->transitionDuration = 0.0f;
    if (restart)
        layer->timeA = 0.0f;
    layer->durationA = AnimAverageDuration(layer->listA, true);
}

void AnimPlayer::PlayWithTransition(int32_t layerId, int32_t animationId, const AnimEntry* entries, int32_t count,
                                    float transitionDuration, bool loop)
{
    AnimLayer* layer = FindLayer(layerId);
    if (!layer)
        return;
    // The snapshot is the main pose as last built, with expression and additive edits included.
    // The player has a single one, so a transition started on another layer replaces it.
    frozenPose_.CopyFrom(mainPose_);
    Play(layerId, animationId, entries, count);
    // Set after Play, which clears the transition and turns looping on.
    layer->transitionDuration = transitionDuration;
    layer->loop = loop;
}

void AnimPlayer::PlayCrossFade(const AnimSet* setA, float startA, const AnimSet* setB, float startB, float fade)
{
    AnimLayer* layer = FindLayer(0);
    if (!layer || !setA)
        return;
    ResetLayerState(*layer);
    setA->CollectEntries(layer->listA);
    layer->durationA = AnimAverageDuration(layer->listA, true);
    layer->playMode = AnimLayer::kPlaying;
    // Layer times are fractions of the list's duration: a start of 0.5 s in a 2 s list is 0.25.
    layer->timeA = layer->durationA > 0.0f ? startA / layer->durationA : 0.0f;
    if (setB) {
        setB->CollectEntries(layer->listB);
        layer->durationB = AnimAverageDuration(layer->listB, (setB->GetFlags() & 1) != 0);
        // The fade starts part of the way through a duration of 1: a value of 0.25 shows a quarter
        // of list B, with 0.75 s left to run.
        layer->fadeElapsed = fade;
        layer->timeB = layer->durationB > 0.0f ? startB / layer->durationB : 0.0f;
        layer->fadeDuration = 1.0f;
        layer->playMode = AnimLayer::kCrossFading;
    }
}

void AnimPlayer::FinishCrossFade(AnimLayer& layer, float x)
{
    // List B takes the place of A, and x is its position in seconds. Update passes the position B
    // already has, so it plays on from there; Seek passes 0 and starts it from the beginning.
    layer.listA.swap(layer.listB);
    layer.listB.clear();
    layer.durationA = layer.durationB;
    layer.timeA = layer.durationA > 0.0f ? x / layer.durationA : 0.0f;
    layer.timeB = 0.0f;
    layer.durationB = 0.0f;
    layer.playMode = AnimLayer::kPlaying;
}

void AnimPlayer::Seek(int32_t layerId, float seconds, bool finishFade)
{
    AnimLayer* layer = FindLayer(layerId);
    if (!layer)
        return;
    if (layer->playMode == AnimLayer::kCrossFading && finishFade) {
        if (seconds < 0.0f) {
            // A negative time sets the fade instead of the clip: -0.25 gives 0.75 of 1, so the
            // fade ends 0.25 s later.
            layer->fadeElapsed = seconds + 1.0f;
            layer->fadeDuration = 1.0f;
            return;
        }
        FinishCrossFade(*layer, 0.0f);
    }
    // A cross-fade that was left running ignores the call. Otherwise the time wraps: 5 s in a 2 s
    // list becomes 1 s, a fraction of 0.5.
    if (layer->playMode == AnimLayer::kPlaying && layer->durationA > 0.0f)
        layer->timeA = std::fmod(std::max(seconds, 0.0f), layer->durationA) / layer->durationA;
}

void AnimPlayer::SetLayerMode(int32_t layerId, int32_t blendMode, float weight)
{
    if (AnimLayer* layer = FindLayer(layerId)) {
        layer->blendMode = blendMode;
        layer->weight = weight;
    }
}

void AnimPlayer::SetEntryWeights(int32_t layerId, const AnimEntry* items, int32_t count)
{
    AnimLayer* layer = FindLayer(layerId);
    if (!layer || !items)
        return;
    // A negative count is raised to 0 before the conversion, which would otherwise make it huge.
    // Entries beyond the shorter list keep their weights, and the clips themselves are not
    // replaced.
    const size_t n = std::min(size_t(std::max(count, 0)), layer->listA.size());
    for (size_t i = 0; i < n; ++i) {
        layer->listA[i].weight = items[i].weight;
        layer->listA[i].phase = items[i].phase;
    }
    // New weights shift the average duration. The layer time is a fraction, so the clips stay at
    // the same point of their cycle.
    layer->durationA = AnimAverageDuration(layer->listA, true);
}

void AnimPlayer::SetEntryWeights(const AnimEntry* items, int32_t count)
{
    SetEntryWeights(0, items, count);
}

void AnimPlayer::ResetLayerState(AnimLayer& layer)
{
    layer.blendMode = AnimLayer::kDirect;
    layer.weight = 1.0f;
    // timeA is not cleared here; a stopped layer makes the next Play restart it, and PlayCrossFade
    // sets it itself.
    layer.playMode = AnimLayer::kStopped;
    layer.animationId = -1;
    layer.listA.clear();
    layer.listB.clear();
    layer.timeB = 0.0f;
    layer.durationB = 0.0f;
    layer.fadeElapsed = 0.0f;
    layer.fadeDuration = 1.0f;
    layer.loop = true;
    layer.transitionElapsed = 0.0f;
    layer.transitionDuration = 0.0f;
    // Expressions tied to this layer are dropped with it, so BuildPose no longer evaluates them.
    if (expressionLayerId_ == layer.id) {
        expressionRoot_ = nullptr;
        expressionLayerId_ = -1;
    }
}

void AnimPlayer::ResetLayer(int32_t layerIndex)
{
    if (layerIndex >= 0 && size_t(layerIndex) < layers_.size())
        ResetLayerState(layers_[size_t(layerIndex)]);
}

void AnimPlayer::StopAnimation(int32_t animationId)
{
    for (AnimLayer& layer : layers_)
        if (layer.animationId == animationId)
            ResetLayerState(layer);
}

float AnimPlayer::GetLayerDuration(int32_t layerId) const
{
    const AnimLayer* layer = FindLayer(layerId);
    if (!layer)
        return 0.0f;
    if (layer->playMode == AnimLayer::kPlaying)
        return layer->durationA;
    // During a cross-fade the list being faded in is the one reported.
    if (layer->playMode == AnimLayer::kCrossFading)
        return layer->durationB;
    return 0.0f;
}

bool AnimPlayer::IsLayerFinished(int32_t layerId) const
{
    const AnimLayer* layer = FindLayer(layerId);
    // Update holds a layer that does not loop at exactly this value, whereas a looping one wraps
    // past it.
    return layer && layer->playMode != AnimLayer::kStopped && layer->timeA >= 0.99999f;
}

// ---- evaluation --------------------------------------------------------------------------------

void AnimPlayer::Update(float dt)
{
    if (!Skeleton())
        return;
    for (AnimLayer& layer : layers_) {
        if (layer.playMode == AnimLayer::kCrossFading) {
            // Neither list nor the transition advances while the fade runs.
            layer.fadeElapsed += dt;
            if (layer.fadeDuration <= layer.fadeElapsed)
                FinishCrossFade(layer, layer.durationB * layer.timeB);
            continue;
        }
        // Unlike a cross-fade, a transition lets the layer play on while it is blended in from the
        // frozen pose. A duration of 0 marks it as finished.
        if (layer.transitionDuration > 0.0f) {
            layer.transitionElapsed += dt;
            if (layer.transitionDuration <= layer.transitionElapsed)
                layer.transitionDuration = 0.0f;
        }
        if (layer.playMode == AnimLayer::kPlaying && layer.durationA > 0.0f) {
            layer.timeA += dt / layer.durationA;
            // A looping layer at 1.3 continues at 0.3. One that does not loop stops just below 1,
            // because the fmod in PlayList would turn exactly 1 into the first frame.
            if (layer.timeA >= 1.0f)
                layer.timeA = layer.loop ? layer.timeA - std::floor(layer.timeA) : 0.99999f;
        }
    }
    BuildPose(dt);
}

void AnimPlayer::PlayList(const std::vector<AnimEntry>& list, float x, AnimPose& target)
{
    for (const AnimEntry& entry : list) {
        const AnimClip* clip = PlayerClipOf(entry);
        if (!clip || entry.weight < 0.0001f)
            continue;
        const float duration = clip->Duration();
        if (!(duration > 0.0f))
            continue;
        // Clips that follow the layer share its fraction, which keeps different lengths in step:
        // at 0.5 a 1 s clip is sampled at 0.5 s and a 2 s clip at 1 s.
        const float p = entry.phase == kAnimPhaseFollowsLayer ? x : entry.phase;
        float t = std::fmod(duration * p, duration);
        // fmod keeps the sign of its first operand: in a 2 s clip a fraction of -0.25 gives -0.5,
        // which becomes 1.5.
        if (t < 0.0f)
            t += duration;
        if (scratchPose_.Empty())
            scratchPose_.CopyFrom(bindPose_);
        // Entries marked by the previous clip would otherwise be accumulated again with this
        // clip's weight.
        scratchPose_.MarkAllUnwritten();
        SampleClip(*this, clip, scratchPose_, t);
        PlayerAccumulate(scratchPose_, entry.weight, target);
    }
}

void AnimPlayer::SampleClip(const AnimPlayer& player, const AnimClip* clip, AnimPose& pose, float time)
{
    if (!clip)
        return;
    const uint32_t count = clip->TrackCount();
    if (count == 0 || pose.Empty())
        return;
    const AnimSkeleton* skeleton = player.Skeleton();
    const uint8_t* track = clip->Bytes() + AnimClip::kHeaderSize;
    uint32_t t = 0;
    uint16_t flags;
    std::memcpy(&flags, track, 2);
    constexpr uint16_t kBlocks = AnimClip::kTrackRotation | AnimClip::kTrackTranslation | AnimClip::kTrackScale;
    // A leading root track goes to entry 0 without a key lookup and starts from a default entry,
    // not from a bind transform.
    if ((flags & AnimClip::kTrackRoot) && (flags & kBlocks)) {
        AnimPoseEntry root;
        PlayerApplyTrackBlocks(track, time, root);
        pose.entries[0] = root;
        pose.markers[0] = 1.0f;
        const uint32_t size = PlayerTrackWord(track, 4);
        if (size == 0 || count < 2)
            return;
        track += size;
        t = 1;
    }
    for (; t < count; ++t) {
        const int32_t bone = FindBoneIndex(skeleton, PlayerTrackWord(track, 8));
        // A track whose bone this skeleton lacks is passed over, and the walk goes on with the
        // next one.
        if (bone >= 0 && size_t(bone) + 1 < pose.Size() && bone < player.boneCount_) {
            AnimPoseEntry& entry = pose.entries[size_t(bone) + 1];
            // Blocks that the track does not have must come from the bind pose, not from what an
            // earlier clip left in this pose.
            entry = player.bindPose_.entries[size_t(bone) + 1];
            PlayerApplyTrackBlocks(track, time, entry);
            pose.markers[size_t(bone) + 1] = 1.0f;
        }
        // The last track's size may lead anywhere: it is not followed.
        const uint32_t size = PlayerTrackWord(track, 4);
        if (size == 0 || t + 1 >= count)
            break;
        track += size;
    }
}

void AnimPlayer::ApplyAdditive(const AnimPose& additive, float w, AnimPose& destination) const
{
    const size_t n = std::min({additive.Size(), destination.Size(), bindPose_.Size()});
    // Starts at 1, so the root entry takes no additive motion.
    for (size_t j = 1; j < n; ++j) {
        if (additive.markers[j] == kAnimUnwritten)
            continue;
        const AnimPoseEntry& bind = bindPose_.entries[j];
        const AnimPoseEntry& p = additive.entries[j];
        const float conjugate[4] = {-bind.rotation[0], -bind.rotation[1], -bind.rotation[2], bind.rotation[3]};
        float q[4];
        // This is the turn from the bind rotation to the additive one; the conjugate serves as the
        // inverse for unit quaternions. At weight 1, a destination still in the bind pose ends at
        // exactly the additive rotation.
        QuaternionMultiply(q, conjugate, p.rotation);
        float dt[3], ds[3];
        for (int i = 0; i < 3; ++i) {
            dt[i] = p.translation[i] - bind.translation[i];
            ds[i] = p.scale[i] - bind.scale[i];
        }
        if (w != 1.0f) {
            // Scale the delta rotation's angle by the weight (through its rotation vector).
            float v[3] = {q[0], q[1], q[2]};
            // The vector part is the axis times the sine of the half angle; a / sa turns it into
            // the axis times the half angle, which can be scaled. A 90 degree delta has a half
            // angle of 45, and weight 0.5 makes it 22.5, a turn of 45 degrees.
            if (std::fabs(q[3]) < 1.0f) {
                const float a = std::acos(q[3]);
                const float sa = std::sin(a);
                if (sa >= 0.0001f)
                    for (float& c : v)
                        c *= a / sa;
            }
            for (float& c : v)
                c *= w;
            const float b = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            const float sb = std::sin(b);
            // sin(b) / b tends to 1 for small angles, so this avoids 0 / 0 when the delta or the
            // weight is zero.
            const float f = std::fabs(sb) >= 0.0001f ? sb / b : 1.0f;
            q[0] = v[0] * f;
            q[1] = v[1] * f;
            q[2] = v[2] * f;
            q[3] = std::cos(b);
            for (int i = 0; i < 3; ++i) {
                dt[i] *= w;
                ds[i] *= w;
            }
        }
        AnimPoseEntry& d = destination.entries[j];
        QuaternionMultiply(d.rotation, d.rotation, q);
        for (int i = 0; i < 3; ++i) {
            d.translation[i] += dt[i];
            d.scale[i] += ds[i];
        }
        destination.markers[j] = 1.0f;
    }
}

void AnimPlayer::BuildPose(float dt)
{
    if (!Skeleton())
        return;
    // Starting over from the bind pose keeps edits of the previous frame, such as those of the
    // expressions, from piling up.
    mainPose_.CopyFrom(bindPose_);
    for (AnimLayer& layer : layers_) {
        if (layer.playMode == AnimLayer::kStopped || layer.listA.empty())
            continue;
        // A direct layer samples straight into the main pose, so entries written by earlier layers
        // count there as accumulated weight. After one direct clip of weight 1, a second of weight
        // 1 gets a share of one half.
        AnimPose& target = layer.blendMode == AnimLayer::kDirect ? mainPose_ : layerPose_;
        if (&target == &layerPose_)
            layerPose_.SetEntriesFrom(mainPose_);
        if (layer.playMode == AnimLayer::kCrossFading) {
            fadePoseA_.SetEntriesFrom(target);
            fadePoseB_.SetEntriesFrom(target);
            PlayList(layer.listA, layer.timeA, fadePoseA_);
            PlayList(layer.listB, layer.timeB, fadePoseB_);
            // The elapsed time can lie outside the fade: a Seek to -2 s sets it to -1, which the
            // clamp below turns into 0.
            const float f = layer.fadeDuration > 0.0f ? layer.fadeElapsed / layer.fadeDuration : 1.0f;
            PlayerBlendPoses(fadePoseA_, fadePoseB_, std::clamp(f, 0.0f, 1.0f), target);
        } else {
            PlayList(layer.listA, layer.timeA, target);
        }
        // The size test skips the transition when nothing was frozen or when the snapshot has
        // another bone count. The frozen pose comes first, so a factor of 0 shows the old pose and
        // 1 the new one.
        if (layer.transitionDuration > 0.0f && frozenPose_.Size() == target.Size())
            PlayerBlendPoses(frozenPose_, target, layer.transitionElapsed / layer.transitionDuration, target);
        switch (layer.blendMode) {
        case AnimLayer::kReplace:
            // Entries that this layer did not write keep showing the layers below.
            for (size_t j = 0; j < layerPose_.Size(); ++j) {
                if (layerPose_.markers[j] == kAnimUnwritten)
                    continue;
                mainPose_.entries[j] = layerPose_.entries[j];
                mainPose_.markers[j] = layerPose_.markers[j];
            }
            break;
        case AnimLayer::kHalf:
            PlayerBlendLayer(layerPose_, 0.5f, mainPose_);
            break;
        case AnimLayer::kWeighted:
            PlayerBlendLayer(layerPose_, layer.weight, mainPose_);
            break;
        case AnimLayer::kAdditive:
            ApplyAdditive(layerPose_, layer.weight, mainPose_);
            break;
        // A direct layer has nothing left to merge, as it was sampled into mainPose_.
        default:
            break;
        }
    }
    if (expressionRoot_)
        expressionRoot_->Evaluate(*this, dt);
    // Added after the expressions, which therefore do not see it. The matrices come last, because
    // the steps above all edit mainPose_.
    if (additivePose_)
        ApplyAdditive(*additivePose_, 1.0f, mainPose_);
    ComputeSkinMatrices();
}

void AnimPlayer::ComputeSkinMatrices()
{
    const AnimSkeleton* skeleton = Skeleton();
    if (!skeleton || mainPose_.Empty())
        return;
    // Entry 0 is not a bone, hence one less than the pose size.
    const size_t n = std::min(skinMatrices_.size(), mainPose_.Size() - 1);
    // World matrices first: parents precede their children.
    for (size_t i = 0; i < n; ++i) {
        float local[16];
        LocalMatrix(mainPose_.entries[i + 1], local);
        const int32_t parent = skeleton->Parent(uint32_t(i));
        if (parent < 0) {
            std::memcpy(skinMatrices_[i].m, local, 64);
            continue;
        }
        // The parent's scale does not reach the child's axes, only its offset.
        const float* pw = skinMatrices_[size_t(parent)].m;
        for (int j = 0; j < 3; ++j) {
            const float squared = pw[j * 4] * pw[j * 4] + pw[j * 4 + 1] * pw[j * 4 + 1] + pw[j * 4 + 2] * pw[j * 4 + 2];
            // Shrinking column j of the child's axes cancels the length of the parent's axis j in
            // the product. Under a parent scaled by 2, f is 0.5 and the child keeps its size,
            // while an offset of 1 still becomes 2. A collapsed axis is left alone.
            const float f = squared > 1e-12f ? 1.0f / std::sqrt(squared) : 1.0f;
            for (int r = 0; r < 3; ++r)
                local[r * 4 + j] *= f;
        }
        AnimMatrixMultiply(skinMatrices_[i].m, local, pw);
    }
    // A second pass is needed because children read their parent's world matrix above; applying
    // the inverse bind there would feed them a skin matrix instead.
    for (size_t i = 0; i < n; ++i) {
        float inverseBind[16];
        skeleton->InverseBind(uint32_t(i), inverseBind);
        AnimMatrixMultiply(skinMatrices_[i].m, inverseBind, skinMatrices_[i].m);
    }
}

void AnimPlayer::GetBoneTransform(float* out16, int32_t stop, int32_t bone) const
{
    // The identity stands if there is no usable pose, and also when bone equals stop.
    AnimMatrixIdentity(out16);
    const AnimSkeleton* skeleton = Skeleton();
    if (!skeleton || mainPose_.Size() != size_t(boneCount_) + 1)
        return;
    // Parents are earlier bones, so the walk ends within n steps.
    while (bone != stop && bone >= 0 && bone < boneCount_) {
        float local[16];
        LocalMatrix(mainPose_.entries[size_t(bone) + 1], local);
        // Multiplying by the parent's local matrix on the right carries the result one level up.
        // The walk leaves out stop itself, so the outcome is in that bone's frame, or in model
        // space for -1.
        AnimMatrixMultiply(out16, out16, local);
        bone = skeleton->Parent(uint32_t(bone));
    }
}

// ---- bone operations of the expressions ---------------------------------------------------------

void AnimPlayer::RotateBone(int32_t bone, const float* q)
{
    if (bone < 0 || bone >= boneCount_ || mainPose_.Size() != size_t(boneCount_) + 1)
        return;
    const size_t j = size_t(bone) + 1;
    // Counts as written from here on, so a later transition from this pose blends the turned bone
    // even if no clip moves it.
    if (mainPose_.markers[j] == kAnimUnwritten)
        mainPose_.markers[j] = 0.0f;
    // q is given in the bone's own frame and has to act before the bone's existing rotation, so
    // the order of the operands matters.
    QuaternionMultiply(mainPose_.entries[j].rotation, q, mainPose_.entries[j].rotation);
}

void AnimPlayer::AimBone(int32_t bone, int32_t child, const float* target, float weight)
{
    float m[16];
    // Elements 12 to 14 become the child's position in the bone's frame, the frame target must be
    // given in too. The child may lie several levels below the bone.
    GetBoneTransform(m, bone, child);
    float q[4];
    AnimRotationBetween(q, m + 12, target, weight);
    RotateBone(bone, q);
}

void AnimPlayer::SetBoneFromMatrix(int32_t bone, const float* x, float weight)
{
    if (bone < 0 || bone >= boneCount_ || mainPose_.Size() != size_t(boneCount_) + 1)
        return;
    const auto X = [x](int r, int c) { return x[r * 4 + c]; };
    float q[4];
    const float trace = X(0, 0) + X(1, 1) + X(2, 2);
    // For a pure rotation the trace is 4w² - 1, so a positive one means w is above 0.5 in size and
    // the division is well conditioned. The identity has trace 3, which gives f 2 and w 1.
    if (trace > 0.0f) {
        const float f = std::sqrt(trace + 1.0f);
        const float s = 0.5f / f;
        q[0] = (X(2, 1) - X(1, 2)) * s;
        q[1] = (X(0, 2) - X(2, 0)) * s;
        q[2] = (X(1, 0) - X(0, 1)) * s;
        q[3] = f / 2.0f;
    } else {
        // With a small w the largest of x, y and z is at least 0.5, so starting from the largest
        // diagonal element keeps r at 1 or more. A half turn about X has the diagonal 1, -1, -1: i
        // is 0, r is 2 and x is 1.
        int i = 0;
        if (X(2, 2) > std::max(X(0, 0), X(1, 1)))
            i = 2;
        else if (X(1, 1) > X(0, 0))
            i = 1;
        const int j = (i + 1) % 3;
        const int k = (j + 1) % 3;
        const float r = std::sqrt(X(i, i) - X(j, j) - X(k, k) + 1.0f);
        const float s = 0.5f / r;
        q[i] = r / 2.0f;
        q[j] = (X(i, j) + X(j, i)) * s;
        q[k] = (X(i, k) + X(k, i)) * s;
        q[3] = (X(k, j) - X(j, k)) * s;
    }
    AnimPoseEntry& entry = mainPose_.entries[size_t(bone) + 1];
    // The weight applies to the rotation alone: the translation is taken over whole, and the scale
    // stays as it was.
    QuaternionSlerp(entry.rotation, entry.rotation, q, weight);
    entry.translation[0] = x[12];
    entry.translation[1] = x[13];
    entry.translation[2] = x[14];
    mainPose_.markers[size_t(bone) + 1] = 1.0f;
}
