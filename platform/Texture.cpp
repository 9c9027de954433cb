#include "platform/Texture.h"

#include <atomic>
#include <new>

namespace platform {
namespace {
std::atomic<Texture::DeleteHandleFn> deleteHandleFn{nullptr};
}

void Texture::SetDeleteHandleFn(DeleteHandleFn fn) { deleteHandleFn.store(fn); }

Texture* Texture::Create(int width, int height, const float* rgba) {
    if (width <= 0 || height <= 0) return nullptr;
    Texture* t = new (std::nothrow) Texture(width, height);
    if (t == nullptr) return nullptr;
    try {
        const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        if (rgba != nullptr) {
            t->pixels_.assign(rgba, rgba + n);
        } else {
            t->pixels_.assign(n, 0.0f);
        }
    } catch (const std::bad_alloc&) {
        delete t;
        return nullptr;
    }
    return t;
}

void Texture::Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

Texture::~Texture() {
    if (handle_ != 0) {
        if (DeleteHandleFn fn = deleteHandleFn.load()) fn(handle_);
    }
}

}  // namespace platform
