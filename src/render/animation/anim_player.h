#pragma once
// The skeleton animation player: animates one skeleton from layers of weighted clip entries,
// corrected by a chain of animation expressions, into one skin matrix per bone.
//
// Every frame Update advances the layers' times and builds the pose: the main pose starts as
// the bind pose; each playing layer plays its entry list (or cross-fades between two lists)
// and enters the main pose by its blend mode; then the expression root corrects the pose, an
// optional additive pose is added, and the skin matrices are computed. Pose buffers and skin
// matrices are sized once per skeleton, so that Update allocates nothing.

#include "render/animation/anim_clip.h"
#include "render/animation/anim_pose.h"

#include <cstdint>
#include <vector>

class AnimExpression;
class AnimSet;
class AnimSkeleton;

// A 4x4 float matrix, row by row; a point is a row vector multiplied on the left.
struct AnimMatrix {
    float m[16];
};

struct AnimLayer {
    enum PlayMode : int32_t { kStopped = 0, kPlaying = 1, kCrossFading = 2 };
    enum BlendMode : int32_t { kDirect = 0, kReplace = 1, kHalf = 2, kWeighted = 3, kAdditive = 4 };

    int32_t id = 0;
    int32_t playMode = kStopped;
    int32_t blendMode = kDirect;
    float weight = 1.0f; // blend modes 3 and 4
    int32_t animationId = 0; // -1 after a reset
    std::vector<AnimEntry> listA;
    float timeA = 0.0f; // normalized, 0 to 1
    float durationA = 0.0f; // seconds
    std::vector<AnimEntry> listB; // the list being faded to
    float timeB = 0.0f;
    float durationB = 0.0f;
    float fadeElapsed = 0.0f;
    float fadeDuration = 1.0f;
    bool loop = true;
    float transitionElapsed = 0.0f; // since a transition from the frozen pose started
    float transitionDuration = 0.0f; // 0 when no transition runs
};

class AnimPlayer {
public:
    AnimPlayer();
    ~AnimPlayer();
    AnimPlayer(const AnimPlayer&) = delete;
    AnimPlayer& operator=(const AnimPlayer&) = delete;

    // skeleton points to the owner's slot of a checked skeleton (AnimSkeleton::Check).
    void Bind(const AnimSkeleton* const* skeleton, const AnimClip* const* defaultClip);
    void Unbind();
    void SetDefaultClip(const AnimClip* const* clip);
    void PlayDefault(const AnimEntry* entries, int32_t count);

    int32_t SetLayerCount(int32_t count);
    void Play(int32_t layerId, int32_t animationId, const AnimEntry* entries, int32_t count);
    void PlayWithTransition(int32_t layerId, int32_t animationId, const AnimEntry* entries, int32_t count,
                            float transitionDuration, bool loop);
    // On layer 0: set A from startA seconds, cross-fading into set B (when given) from startB.
    void PlayCrossFade(const AnimSet* setA, float startA, const AnimSet* setB, float startB, float fade);
    void Seek(int32_t layerId, float seconds, bool finishFade);
    void SetLayerMode(int32_t layerId, int32_t blendMode, float weight);
    // Takes weight and phase of the first min(count, list length) items.
    void SetEntryWeights(int32_t layerId, const AnimEntry* items, int32_t count);
    void SetEntryWeights(const AnimEntry* items, int32_t count);
    void ResetLayer(int32_t layerIndex);
    void StopAnimation(int32_t animationId);
    float GetLayerDuration(int32_t layerId) const;
    bool IsLayerFinished(int32_t layerId) const;

    void Update(float dt);

    // Product of the local matrices of the main pose from bone up its parent chain, stopping
    // before stop (-1: the bone's model-space transform).
    void GetBoneTransform(float* out16, int32_t stop, int32_t bone) const;

    // Bone operations of the expressions (bone indices; nothing for a bone outside 0 to n-1).
    void RotateBone(int32_t bone, const float* q);
    void AimBone(int32_t bone, int32_t child, const float* target, float weight);
    void SetBoneFromMatrix(int32_t bone, const float* matrix16, float weight);

    // Samples every animated bone of a clip at time into pose (root track into entry 0).
    static void SampleClip(const AnimPlayer& player, const AnimClip* clip, AnimPose& pose, float time);

    // Set by the owner: the expression chain (not owned; dropped when its layer is reset) and
    // an additive pose applied with weight 1 (not owned; same size as the player's poses).
    void SetExpressionRoot(AnimExpression* root, int32_t layerId)
    {
        expressionRoot_ = root;
        expressionLayerId_ = layerId;
    }
    AnimExpression* ExpressionRoot() const { return expressionRoot_; }
    int32_t ExpressionLayerId() const { return expressionLayerId_; }
    void SetAdditivePose(const AnimPose* pose) { additivePose_ = pose; }

    // The bound skeleton, null when unbound.
    const AnimSkeleton* Skeleton() const;
    int32_t BoneCount() const { return boneCount_; }
    const std::vector<AnimLayer>& Layers() const { return layers_; }
    AnimLayer* FindLayer(int32_t layerId);
    const AnimPose& MainPose() const { return mainPose_; }
    AnimPose& MainPose() { return mainPose_; }
    const AnimMatrix* SkinMatrices() const { return skinMatrices_.data(); }
    // The local matrix of a pose entry.
    static void LocalMatrix(const AnimPoseEntry& entry, float* out16);

private:
    const AnimLayer* FindLayer(int32_t layerId) const;
    void ResetLayerState(AnimLayer& layer);
    void FinishCrossFade(AnimLayer& layer, float x);
    void BuildPose(float dt);
    void PlayList(const std::vector<AnimEntry>& list, float x, AnimPose& target);
    void ApplyAdditive(const AnimPose& additive, float weight, AnimPose& destination) const;
    void ComputeSkinMatrices();

    const AnimSkeleton* const* skeleton_ = nullptr;
    std::vector<AnimLayer> layers_;
    int32_t boneCount_ = 0;
    AnimPose mainPose_;
    AnimPose scratchPose_;
    AnimPose layerPose_;
    AnimPose fadePoseA_;
    AnimPose fadePoseB_;
    AnimPose frozenPose_;
    AnimPose bindPose_; // the skeleton's bind poses behind an identity root entry
    AnimExpression* expressionRoot_ = nullptr;
    int32_t expressionLayerId_ = -1;
    const AnimPose* additivePose_ = nullptr;
    std::vector<AnimMatrix> skinMatrices_;
};

// Weighted average duration of an entry list: sum of weight x clip duration (or the clips'
// second length values) over the sum of weights, 0 when that is not positive.
float AnimAverageDuration(const std::vector<AnimEntry>& list, bool useDurations);
