/*
 * Hashes and verifies secrets with libsodium. Neither function changes letter case, so callers
 * must apply UpperCase alike before hashing and before verifying.
 */
#include "admin/Passwords.h"

#include <sodium.h>

#include <cctype>
#include <stdexcept>

namespace ardmark::admin {

namespace {
void Init() {
    // sodium_init returns 0 or 1 on success and -1 on failure; the static keeps the first outcome
    // for later calls.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}
}  // namespace

std::string HashSecret(std::string_view text) {
    Init();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, text.data(), text.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return out;
}

bool VerifySecret(const std::string& hash, std::string_view text) {
    Init();
    // A hash with its terminator must fit in crypto_pwhash_STRBYTES, so longer texts are refused
    // unread.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(hash.c_str(), text.data(), text.size()) == 0;
}

std::string UpperCase(std::string_view text) {
    std::string s(text);
    // The cast to unsigned char matters because toupper is undefined for negative values.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace ardmark::admin
