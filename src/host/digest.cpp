/*
 * Runs one OpenSSL digest context per object, from setup in the constructor through update to
 * finish. Nothing initialises the context again, so one object yields one digest.
 */
#include "host/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdexcept>

#include <fmt/format.h>

namespace qorn::host {
namespace {

[[noreturn]] void fail()
{
    // Takes the oldest queued error; clearing the rest keeps a later failure from reporting a
    // stale code.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    throw std::runtime_error(fmt::format("OpenSSL hash error: 0x{:08X}", static_cast<std::uint32_t>(code)));
}

EVP_MD_CTX* evp(void* context)
{
    return static_cast<EVP_MD_CTX*>(context);
}

} // namespace

Digest::Digest(Algorithm algorithm) : context_(EVP_MD_CTX_new())
{
    if (!context_)
        fail();
    const EVP_MD* method = algorithm == Algorithm::sha1 ? EVP_sha1() : EVP_sha256();
    if (EVP_DigestInit_ex(evp(context_), method, nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here.
        EVP_MD_CTX_free(evp(context_));
        fail();
    }
}

Digest::~Digest()
{
    EVP_MD_CTX_free(evp(context_));
}

void Digest::update(std::span<const std::uint8_t> data)
{
    if (!data.empty() && EVP_DigestUpdate(evp(context_), data.data(), data.size()) != 1)
        fail();
}

std::vector<std::uint8_t> Digest::finish()
{
    // Sized for the largest digest, then cut to the written length: 20 bytes for SHA-1.
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(evp(context_), digest.data(), &length) != 1)
        fail();
    digest.resize(length);
    return digest;
}

} // namespace qorn::host
