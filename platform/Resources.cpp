/*
 * Keeps a list of registered tables, guarded by one mutex, and searches it by id and type. Only
 * pointers are stored, and the spans returned point into the tables' own bytes, so a table and its
 * bytes must outlive their use.
 */
#include "platform/Resources.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct Table {
    const ResourceEntry* entries;
    std::size_t count;
};

// Function-local statics: the generated tables register during static
// initialisation, possibly before this file's own globals would exist.
std::mutex& TablesMutex() {
    static std::mutex m;
    return m;
}
std::vector<Table>& Tables() {
    static std::vector<Table> t;
    return t;
}

}  // namespace

bool RegisterResourceTable(const ResourceEntry* entries, std::size_t count) {
    std::lock_guard lock(TablesMutex());
    // A null or empty table is skipped, yet the call still returns true.
    if (entries != nullptr && count > 0) Tables().push_back({entries, count});
    return true;
}

void UnregisterResourceTable(const ResourceEntry* entries) {
    std::lock_guard lock(TablesMutex());
    auto& tables = Tables();
    tables.erase(std::remove_if(tables.begin(), tables.end(),
                                [&](const Table& t) { return t.entries == entries; }),
                 tables.end());
}

std::span<const unsigned char> FindResource(int id, const char* type) {
    std::lock_guard lock(TablesMutex());
    const auto& tables = Tables();
    // Runs from the newest table to the oldest; within one table the first match wins.
    for (auto t = tables.rbegin(); t != tables.rend(); ++t) {
        for (std::size_t i = 0; i < t->count; ++i) {
            const ResourceEntry& e = t->entries[i];
            if (e.id == id && type != nullptr && std::strcmp(e.type, type) == 0) return {e.bytes, e.size};
        }
    }
    return {};
}

}  // namespace platform
