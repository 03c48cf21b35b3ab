#pragma once

#include <string>
#include <string_view>

namespace ardmark::admin {

// A salted argon2id hash of the text (as libsodium's crypto_pwhash_str writes it).
std::string HashSecret(std::string_view text);
// True when the text matches the hash; false for an empty or malformed hash.
bool VerifySecret(const std::string& hash, std::string_view text);
// Logins compare names and passwords in upper case, as they are typed.
std::string UpperCase(std::string_view text);

}  // namespace ardmark::admin
