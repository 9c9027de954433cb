/*
 * Releases each loaded texture once and nulls its slot, so a second call finds nothing.
 */
#include "engine/IconSet.h"

void IconSet::ReleaseAll() {
    for (platform::Texture*& texture : textures) {
        if (texture != nullptr) texture->Release();
        texture = nullptr;
    }
}
