// The image library and the XMP toolkit start and end cleanly, more than once.
#include <FreeImage.h>
#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <gtest/gtest.h>

#include "imageio/ImageLibraries.h"

namespace {

TEST(ImageLibraries, StartUseAndEndTwice) {
    for (int round = 0; round < 2; ++round) {
        EXPECT_NO_THROW(InitializeImageLibraries());
        EXPECT_GT(FreeImage_GetFIFCount(), 0);
        EXPECT_NE(FreeImage_GetFormatFromFIF(FIF_PNG), nullptr);
        XmpPtr meta = xmp_new_empty();
        ASSERT_NE(meta, nullptr);
        EXPECT_TRUE(xmp_set_property(meta, NS_XAP, "CreatorTool", "Quorvelle", 0));
        xmp_free(meta);
        EXPECT_NO_THROW(TerminateImageLibraries());
    }
}

TEST(ImageLibraries, EndWithoutStartLeavesTheLibrariesUsable) {
    InitializeImageLibraries();
    TerminateImageLibraries();
    TerminateImageLibraries();  // one end too many must not take the library's own start away
    EXPECT_NE(FreeImage_GetFormatFromFIF(FIF_PNG), nullptr);
    FIBITMAP* bitmap = FreeImage_Allocate(4, 4, 24);
    ASSERT_NE(bitmap, nullptr);
    FreeImage_Unload(bitmap);
}

}  // namespace
