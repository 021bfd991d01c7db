/*
 * Converts secrets between the UTF-8 text the application uses and the UTF-16 little-endian blob
 * the credential store keeps, and checks names against the Windows credential manager's limits
 * before any store is called. next_code_point is the shared strict decoder. utf16_length uses it
 * to count units for the limit checks, and secret_to_blob uses it to transcode, with append_unit
 * writing each unit low byte first. blob_to_secret reverses this, joining surrogate pairs and
 * refusing unpaired ones.
 */
#include "platform/credential_store.hpp"
#include "core/utf8.hpp"

namespace morvane::platform {
namespace {

// The message gives the measured length, its unit and the limit, e.g. "The user name is too long:
// 600 characters, the credential store takes at most 513".
CredentialError too_long(std::string_view what, std::size_t length, std::size_t limit, std::string_view unit) {
  return {CredentialErrorKind::TooLong,
          std::string(what) + " is too long: " + std::to_string(length) + " " + std::string(unit) +
              ", the credential store takes at most " + std::to_string(limit)};
}

// Decodes one code point of valid UTF-8 at `pos`; false for a malformed sequence.
bool next_code_point(std::string_view text, std::size_t& pos, char32_t& out) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // The lead byte fixes the sequence length and its payload bits. E.g. 0xE0 0xB8 0x81 has length 3
  // and value 0; shifting in 0x38 and then 0x01 gives 0xE01.
  if (lead < 0x80) {
    out = lead;
    ++pos;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    // A continuation byte (10xxxxxx) or a byte of 0xF8 and above cannot start a sequence.
    return false;
  }
  // A sequence cut off by the end of the text is malformed, rather than read past the end.
  if (pos + length > text.size()) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return false;
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  // Refuses overlong forms (0xC0 0x80 decodes to 0, below the minimum of 0x80), values above
  // U+10FFFF, and surrogate code points, which UTF-8 may not encode.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  out = value;
  pos += length;
  return true;
}

// Number of UTF-16 code units of a UTF-8 text (malformed bytes count one each).
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    // Advancing by a single byte keeps the count defined for any input; secret_to_blob refuses
    // such text instead of counting it.
    if (!next_code_point(text, pos, cp)) {
      ++pos;
      ++units;
      continue;
    }
    // Code points from U+10000 upward take a surrogate pair in UTF-16.
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

void append_unit(std::string& blob, char16_t unit) {
  // Low byte first, the little-endian order that blob_to_secret reads back.
  blob.push_back(static_cast<char>(unit & 0xFF));
  blob.push_back(static_cast<char>(unit >> 8));
}


}  // namespace

std::string credential_target_name(std::string_view service, std::string_view user) {
  // E.g. user "u" and service "s" give "u.s"; check_entry_limits measures this same string.
  return std::string(user) + "." + std::string(service);
}

CredentialResult<void> check_entry_limits(std::string_view service, std::string_view user) {
  std::size_t user_length = utf16_length(user);
  // Lengths are in UTF-16 code units, as the Windows limits count them, not in UTF-8 bytes.
  if (user_length > CRED_MAX_USER_NAME) {
    return std::unexpected(too_long("The user name", user_length, CRED_MAX_USER_NAME, "characters"));
  }
  std::size_t target_length = utf16_length(credential_target_name(service, user));
  if (target_length > CRED_MAX_TARGET_NAME) {
    return std::unexpected(too_long("The target name", target_length, CRED_MAX_TARGET_NAME, "characters"));
  }
  // The comment is a constant, so this check can fail only if CREDENTIAL_COMMENT itself grows past
  // 256 units.
  std::size_t comment_length = utf16_length(CREDENTIAL_COMMENT);
  if (comment_length > CRED_MAX_ALIAS_OR_COMMENT) {
    return std::unexpected(too_long("The comment", comment_length, CRED_MAX_ALIAS_OR_COMMENT, "characters"));
  }
  return {};
}

CredentialResult<std::string> secret_to_blob(std::string_view text) {
  std::string blob;
  // This reservation is always enough: a 1-byte sequence yields 2 blob bytes and a 4-byte sequence
  // yields 4.
  blob.reserve(text.size() * 2);
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    if (!next_code_point(text, pos, cp)) {
      return std::unexpected(CredentialError{CredentialErrorKind::BadEncoding, "The secret is not valid UTF-8"});
    }
    if (cp >= 0x10000) {
      // E.g. U+1F600 minus 0x10000 is 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and the
      // low unit is 0xDC00 + 0x200 = 0xDE00.
      cp -= 0x10000;
      append_unit(blob, static_cast<char16_t>(0xD800 + (cp >> 10)));
      append_unit(blob, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      append_unit(blob, static_cast<char16_t>(cp));
    }
  }
  // The limit is in blob bytes, so it is checked after encoding; the message halves both numbers
  // to code units, e.g. 2562 bytes are reported as 1281 units against 1280.
  if (blob.size() > CRED_MAX_BLOB_BYTES) {
    return std::unexpected(too_long("The secret", blob.size() / 2, CRED_MAX_BLOB_BYTES / 2, "UTF-16 code units"));
  }
  return blob;
}

CredentialResult<std::string> blob_to_secret(std::string_view blob) {
  // Each unit is two bytes, so an odd byte count cannot be UTF-16.
  if (blob.size() % 2 != 0) {
    return std::unexpected(CredentialError{
        CredentialErrorKind::BadEncoding,
        "The stored secret is not UTF-16: odd length of " + std::to_string(blob.size()) + " bytes"});
  }
  auto unit = [&](std::size_t i) -> char16_t {
    return static_cast<char16_t>(static_cast<unsigned char>(blob[2 * i]) |
                                 (static_cast<unsigned char>(blob[2 * i + 1]) << 8));
  };
  const std::size_t units = blob.size() / 2;
  std::string text;
  text.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    char32_t cp = u;
    // A high surrogate followed by a low one is joined, e.g. 0xD83D 0xDE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600, and i skips the low unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return std::unexpected(CredentialError{
          CredentialErrorKind::BadEncoding,
          "The stored secret is not UTF-16: unpaired surrogate at code unit " + std::to_string(i)});
    }
    morvane::append_utf8(text, static_cast<char32_t>(cp));
  }
  return text;
}

}  // namespace morvane::platform
