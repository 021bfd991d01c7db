#pragma once
// Reading an answer's body as text, as the WHATWG Encoding Standard's decode does: a leading
// byte-order mark (UTF-8, UTF-16LE, UTF-16BE) decides and is dropped; otherwise the charset
// parameter of the Content-Type, looked up by the standard's labels; otherwise, and for a label
// the standard does not list, UTF-8. Bytes that do not decode become U+FFFD; decoding never fails.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace morvane::http {

struct Response;

// The encoding's canonical name ("UTF-8", "windows-874", ...) for a WHATWG label; the label is
// matched without surrounding ASCII white space and without regard to ASCII letter case.
std::optional<std::string> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value, unquoted; none when absent.
std::optional<std::string> charset_parameter(std::string_view content_type);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The body bytes as UTF-8 text.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);

// The whole body of an answer as text; an error when reading the body failed.
Result<std::string> read_text(const Response& response);

}  // namespace morvane::http
