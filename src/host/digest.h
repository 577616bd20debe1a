#pragma once
// SHA-1 and SHA-256 through the host's hashing service, fed in pieces.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qorn::host {

// Fails with "OpenSSL hash error: 0x{:08X}" and the library's error code when the hashing
// service refuses a step.
class Digest {
public:
    enum class Algorithm { sha1, sha256 };

    explicit Digest(Algorithm algorithm);
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    ~Digest();

    void update(std::span<const std::uint8_t> data);
    std::vector<std::uint8_t> finish();

private:
    void* context_;
};

} // namespace qorn::host
