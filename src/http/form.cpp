/*
 * Encodes each field's name and value byte by byte, then joins the fields into one
 * name=value&name=value form body.
 */
#include "http/form.hpp"

namespace morvane::http {

std::string form_urlencode_component(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Three output bytes per input byte is the worst case, when every byte becomes %XX.
  out.reserve(text.size() * 3);
  for (unsigned char b : text) {
    if (b == ' ') {
      out.push_back('+');
    } else if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '*' ||
               b == '-' || b == '.' || b == '_') {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back('%');
      // The high nibble comes first: "/" is 0x2F, giving '2' then 'F', so "a b/" becomes "a+b%2F".
      out.push_back(HEX[b >> 4]);
      out.push_back(HEX[b & 0x0F]);
    }
  }
  return out;
}

std::string form_urlencode(const std::vector<FormField>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Only fields after the first get a separator; no fields gives an empty string.
    if (!out.empty()) out.push_back('&');
    out += form_urlencode_component(name);
    out.push_back('=');
    out += form_urlencode_component(value);
  }
  return out;
}

}  // namespace morvane::http
