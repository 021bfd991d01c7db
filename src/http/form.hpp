#pragma once
// The application/x-www-form-urlencoded serializer of the WHATWG URL Standard, over UTF-8: a space
// becomes "+", the bytes of "*-._", digits and ASCII letters stay, every other byte is written
// as "%" and two upper-case hex digits ("$" as %24, "/" as %2F).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::http {

using FormField = std::pair<std::string, std::string>;

std::string form_urlencode(const std::vector<FormField>& fields);

// One name or value in that encoding.
std::string form_urlencode_component(std::string_view text);

}  // namespace morvane::http
