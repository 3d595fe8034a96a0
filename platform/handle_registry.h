// The set of native addresses a JNI binding has handed to Java and still holds.
//
// Java keeps a native record's address in a long field, where a stale, copied or
// forged value can sit as easily as a live one. A binding remembers every address
// it issues and reads through a value only while the value is remembered, so a
// value it never issued, or one already released, is never dereferenced.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace kavro {

class HandleRegistry {
public:
    // Remembers an issued address, with the binding's tag for whom it was issued to.
    void remember(const void* address, const void* owner = nullptr);
    // True when the address was issued and not forgotten since.
    bool holds(const void* address) const;
    // The tag remembered with a held address; null when it is not held.
    const void* ownerOf(const void* address) const;
    // Forgets the address; true when it was held.
    bool forget(const void* address);

    // The held address behind a Java long value; null for 0 and for every value
    // not held.
    template <typename T>
    T* lookUp(int64_t value) const {
        const void* address = reinterpret_cast<const void*>(static_cast<intptr_t>(value));
        return value != 0 && holds(address) ? static_cast<T*>(const_cast<void*>(address)) : nullptr;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<const void*, const void*> held_;  // address -> owner tag
};

}  // namespace kavro
