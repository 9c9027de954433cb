/*
 * Checks that embedded resources are found by id and type together, that a table registered later
 * hides equal entries of an earlier one, and that unregistering it brings the earlier entry back.
 */
#include <gtest/gtest.h>

#include "platform/Resources.h"

namespace {

// The two blobs differ in address and size, so a result shows which table it came from.
const unsigned char kBlobA[] = {1, 2, 3};
const unsigned char kBlobB[] = {9};

TEST(Resources, LookupByIdAndTypeWithLaterTablesFirst) {
    const platform::ResourceEntry base[] = {{7001, "BINARY", kBlobA, sizeof(kBlobA)}, {7002, "ICON", kBlobA, 1}};
    const platform::ResourceEntry shadow[] = {{7001, "BINARY", kBlobB, sizeof(kBlobB)}};
    platform::RegisterResourceTable(base, 2);
    EXPECT_EQ(platform::FindResource(7001, "BINARY").size(), 3u);
    EXPECT_EQ(platform::FindResource(7002, "BINARY").data(), nullptr);  // same id, other type
    EXPECT_EQ(platform::FindResource(7003, "BINARY").data(), nullptr);
    EXPECT_EQ(platform::FindResource(7001, nullptr).data(), nullptr);

    platform::RegisterResourceTable(shadow, 1);
    EXPECT_EQ(platform::FindResource(7001, "BINARY").data(), kBlobB);
    platform::UnregisterResourceTable(shadow);
    EXPECT_EQ(platform::FindResource(7001, "BINARY").data(), kBlobA);
    // Leaves nothing of this test registered, as both tables are locals.
    platform::UnregisterResourceTable(base);
    EXPECT_EQ(platform::FindResource(7001, "BINARY").data(), nullptr);
}

}  // namespace
