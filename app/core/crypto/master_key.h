#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace idealoom {

// The unlocked 32-byte master key, in memory only. Shared between the active-key slot and the one
// caller that made it; destroy() (or the last owner letting go) overwrites the bytes in place.
class MasterKey {
public:
    static constexpr std::size_t kLength = 32;

    // Throws std::invalid_argument unless exactly 32 bytes are given.
    static std::shared_ptr<MasterKey> fromBytes(std::span<const unsigned char> bytes);

    ~MasterKey();
    MasterKey(const MasterKey&) = delete;
    MasterKey& operator=(const MasterKey&) = delete;

    bool destroyed() const { return destroyed_; }
    // Both throw StateError "MasterKey already destroyed" once the key was wiped.
    std::span<const unsigned char, kLength> bytes() const;
    QString hex() const;

    void destroy();

    // Every key object lives in pages of its own that core dumps leave out.
    static void* operator new(std::size_t size);
    static void operator delete(void* pointer, std::size_t size) noexcept;

private:
    explicit MasterKey(std::span<const unsigned char> bytes);
    void requireAlive() const;

    std::array<unsigned char, kLength> bytes_{};
    bool destroyed_ = false;
};

}  // namespace idealoom
