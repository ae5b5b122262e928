#pragma once
// A small piecewise-linear curve of at most N keys {x, y}, kept sorted by x in a doubly linked
// list over a fixed array of N nodes. Adding a key to a full curve, or one whose x is already
// a key, changes nothing. Outside its keys the curve holds its end values; without keys it is 0.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

template <int N>
class KeyCurve {
public:
    static_assert(N > 0, "a curve holds at least one key");
    static constexpr uint32_t kMaxKeys = uint32_t(N);

    KeyCurve() = default;
    KeyCurve(std::initializer_list<float> pairs)
    {
        const float* p = pairs.begin();
        for (size_t i = 0; i + 1 < pairs.size(); i += 2)
            AddKey(p[i], p[i + 1]);
    }

    // False when the key was not taken (full, or a key with that x exists).
    bool AddKey(float x, float y)
    {
        if (count_ >= N)
            return false;
        Node* after = nullptr;
        for (Node* n = head_; n; n = n->next) {
            if (n->x == x)
                return false;
            if (n->x > x)
                break;
            after = n;
        }
        Node* node = &nodes_[count_++];
        node->x = x;
        node->y = y;
        node->previous = after;
        node->next = after ? after->next : head_;
        if (node->next)
            node->next->previous = node;
        if (after)
            after->next = node;
        else
            head_ = node;
        return true;
    }

    float Evaluate(float x) const
    {
        if (!head_)
            return 0.0f;
        if (x <= head_->x)
            return head_->y;
        for (const Node* n = head_; n->next; n = n->next) {
            const Node* b = n->next;
            if (x <= b->x) {
                const float span = b->x - n->x;
                return span > 0.0f ? n->y + (b->y - n->y) * (x - n->x) / span : b->y;
            }
        }
        const Node* last = head_;
        while (last->next)
            last = last->next;
        return last->y;
    }

    // The y of the key at x; false when there is none.
    bool SetKeyY(float x, float y)
    {
        for (Node* n = head_; n; n = n->next)
            if (n->x == x) {
                n->y = y;
                return true;
            }
        return false;
    }

    uint32_t GetKeyCount() const { return uint32_t(count_); }
    void Clear()
    {
        head_ = nullptr;
        count_ = 0;
    }
    // The i-th key in x order (false past the last one).
    bool GetKey(int32_t i, float* x, float* y) const
    {
        const Node* n = head_;
        for (; n && i > 0; --i)
            n = n->next;
        if (!n || i < 0)
            return false;
        *x = n->x;
        *y = n->y;
        return true;
    }

private:
    struct Node {
        float x = 0.0f;
        float y = 0.0f;
        Node* previous = nullptr;
        Node* next = nullptr;
    };
    Node nodes_[N];
    Node* head_ = nullptr;
    int32_t count_ = 0;

public:
    // The nodes link into this curve's own array: a copy rebuilds its links.
    KeyCurve(const KeyCurve& other) { *this = other; }
    KeyCurve& operator=(const KeyCurve& other)
    {
        if (this == &other)
            return *this;
        head_ = nullptr;
        count_ = 0;
        for (const Node* n = other.head_; n; n = n->next)
            AddKey(n->x, n->y);
        return *this;
    }
};
