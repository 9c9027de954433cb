// Resources compiled into the executable ("BINARY" blobs looked up by id):
// the network models, icons and fonts. The table is generated at build time
// and registers itself before main runs; tests may register tables of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

struct ResourceEntry {
    int id;
    const char* type;
    const unsigned char* bytes;
    std::size_t size;
};

// Makes the entries findable; later tables are searched before earlier ones,
// so a test can shadow a built-in resource. Always returns true (it is used
// to run at static initialisation).
bool RegisterResourceTable(const ResourceEntry* entries, std::size_t count);

// Removes a table registered earlier (tests).
void UnregisterResourceTable(const ResourceEntry* entries);

// The bytes of resource id of the given type, or an empty span when there is none.
std::span<const unsigned char> FindResource(int id, const char* type);

}  // namespace platform
