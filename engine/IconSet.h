// IconSet: the engine's textures of the interface's icons (kIcons), one
// reference each, null until loaded. The interface thread loads them into
// their slots, draws them by name and releases them all at the window's end.
#pragma once

#include <array>
#include <cstddef>

#include "engine/IconTable.h"
#include "platform/Texture.h"

class IconSet {
public:
    IconSet() = default;
    IconSet(const IconSet&) = delete;
    IconSet& operator=(const IconSet&) = delete;

    platform::Texture* operator[](Icon icon) const { return textures[Index(icon)]; }
    // Where the icon's texture is loaded to.
    platform::Texture** Slot(Icon icon) { return &textures[Index(icon)]; }
    // Gives up every icon's reference; each slot is null after.
    void ReleaseAll();

private:
    static std::size_t Index(Icon icon) { return static_cast<std::size_t>(icon); }
    std::array<platform::Texture*, kIconCount> textures{};
};
