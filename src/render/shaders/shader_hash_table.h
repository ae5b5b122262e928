#pragma once
// The shader hash table: hashcode to shader object, over two fixed arrays of nodes (the
// buckets and the overflow links) that the render module carves once. Duplicates are not
// checked: a find returns the first shader inserted under a hashcode.

#include <cstddef>
#include <cstdint>

class Shader;

class ShaderHashTable {
public:
    struct Node {
        uint64_t hashcode;
        Shader* shader;
        Node* next;
    };

    // Takes `nodes` of bucketCount + linkCount entries (cleared here).
    void Init(Node* nodes, uint32_t bucketCount, uint32_t linkCount);
    // Empties the buckets and the overflow links.
    void Reset();
    // False (reported once) when every overflow link is in use.
    bool Insert(uint64_t hashcode, Shader* shader);
    Shader* Find(uint64_t hashcode) const;

    uint32_t GetBucketCount() const { return bucketCount; }
    uint32_t GetUsedLinks() const { return usedLinks; }

private:
    Node* buckets = nullptr;
    Node* links = nullptr;
    uint32_t bucketCount = 0;
    uint32_t linkCount = 0;
    uint32_t usedLinks = 0;
};
