/*
 * Maps hashcodes to shaders by chaining within one block of nodes supplied by the caller, buckets
 * first and overflow links behind them. A null shader marks an empty bucket, which is why Reset
 * zeroes the block.
 */
#include "render/shaders/shader_hash_table.h"

#include "core/logger.h"

#include <cstring>

void ShaderHashTable::Init(Node* nodes, uint32_t buckets_, uint32_t links_)
{
    buckets = nodes;
    bucketCount = nodes ? buckets_ : 0;
    links = nodes ? nodes + buckets_ : nullptr;
    linkCount = nodes ? links_ : 0;
    Reset();
}

void ShaderHashTable::Reset()
{
    if (buckets)
        std::memset(static_cast<void*>(buckets), 0, sizeof(Node) * (size_t(bucketCount) + linkCount));
    usedLinks = 0;
}

bool ShaderHashTable::Insert(uint64_t hashcode, Shader* shader)
{
    if (!bucketCount)
        return false;
    Node* node = &buckets[hashcode % bucketCount];
    while (node->next)
        node = node->next;
    // The first entry lives in the bucket itself and later ones take links in order: with 4
    // buckets, hashcodes 1 and 5 share bucket 1, and the second goes to a link.
    if (node->shader) {
        if (usedLinks >= linkCount) {
            ASSERT_ONCE(usedLinks < linkCount);
            return false;
        }
        Node* link = &links[usedLinks++];
        node->next = link;
        node = link;
    }
    node->hashcode = hashcode;
    node->shader = shader;
    node->next = nullptr;
    return true;
}

Shader* ShaderHashTable::Find(uint64_t hashcode) const
{
    LOG_DEBUG("ShaderHashTable lookup: trying to find %p\n", reinterpret_cast<void*>(uintptr_t(hashcode)));
    if (!bucketCount)
        return nullptr;
    for (const Node* node = &buckets[hashcode % bucketCount]; node && node->shader; node = node->next)
        if (node->hashcode == hashcode)
            return node->shader;
    return nullptr;
}
