/*
 * Loads, saves and resets two small sections of the career save: a fixed table of state words with
 * values, and a list of short key and value texts. Both store every slot in array order, so Read
 * and Write must change together. A text entry with an empty key is free, and SetValue takes the
 * first free one when Find has no match.
 */
#include "player_data/saved_misc.h"

#include "core/ka_store.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

void SavedItemTable::Reset()
{
    for (int32_t i = 0; i < kCount; ++i) {
        // Assigning the whole word also drops the completed and perfect bits.
        flags[i] = kStateAvailable;
        values[i] = 0;
    }
    spare = 0;
}

void SavedItemTable::Read(kaStore& store)
{
    for (int32_t i = 0; i < kCount; ++i) {
        flags[i] = uint16_t(store.pop_uint());
        values[i] = store.pop_uint();
    }
    spare = store.pop_uint();
    Notify(0);
}

void SavedItemTable::Write(kaStore& store) const
{
    for (int32_t i = 0; i < kCount; ++i) {
        store.push_int(flags[i]);
        store.push_int(values[i]);
    }
    store.push_int(spare);
}

SavedMisc::Entry* SavedMisc::Find(const char* key)
{
    // Goes through the const overload so that the search exists once; the cast only takes off the
    // const added here.
    return const_cast<Entry*>(static_cast<const SavedMisc*>(this)->Find(key));
}

const SavedMisc::Entry* SavedMisc::Find(const char* key) const
{
    if (!key)
        return nullptr;
    for (const Entry& entry : entries)
        if (entry.key[0] != '\0' && strncasecmp(entry.key, key, kTextLength) == 0)
            return &entry;
    return nullptr;
}

const char* SavedMisc::GetValue(const char* key) const
{
    const Entry* entry = Find(key);
    return entry ? entry->value : nullptr;
}

bool SavedMisc::SetValue(const char* key, const char* value)
{
    Entry* entry = Find(key);
    if (!entry) {
        for (Entry& candidate : entries) {
            if (candidate.key[0] == '\0') {
                entry = &candidate;
                // The key is cut to 8 characters, the length Find compares, so a longer key is
                // found again.
                std::snprintf(entry->key, sizeof entry->key, "%.8s", key ? key : "");
                break;
            }
        }
    }
    if (!entry)
        return false;
    std::memset(entry->value, 0, sizeof entry->value);
    std::snprintf(entry->value, sizeof entry->value, "%.8s", value ? value : "");
    return true;
}

void SavedMisc::Reset()
{
    std::memset(entries, 0, sizeof entries);
}

void SavedMisc::Read(kaStore& store)
{
    for (Entry& entry : entries) {
        std::memset(&entry, 0, sizeof entry);
        store.pop_string_noalloc(entry.key, kTextLength);
        store.pop_string_noalloc(entry.value, kTextLength);
    }
}

void SavedMisc::Write(kaStore& store) const
{
    for (const Entry& entry : entries) {
        store.push_string(entry.key);
        store.push_string(entry.value);
    }
}
