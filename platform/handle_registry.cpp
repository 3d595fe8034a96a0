// The set of native addresses a JNI binding has handed to Java and still holds.
#include "platform/handle_registry.h"

namespace kavro {

void HandleRegistry::remember(const void* address, const void* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_[address] = owner;
}

bool HandleRegistry::holds(const void* address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.count(address) != 0;
}

const void* HandleRegistry::ownerOf(const void* address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = held_.find(address);
    return it != held_.end() ? it->second : nullptr;
}

bool HandleRegistry::forget(const void* address) {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.erase(address) != 0;
}

}  // namespace kavro
