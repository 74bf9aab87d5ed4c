#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace service {

struct FormPart
{
    std::string_view name;
    std::optional<std::string_view> filename;
    std::string_view contentType;
    std::string_view content;
};

// The parts of a multipart/form-data body (RFC 7578) as views into it; nullopt when the
// content type names no boundary or the body is not such a form.
std::optional<std::vector<FormPart>> parseMultipart(std::string_view contentType,
                                                    std::string_view body);

// The first part of that name, or nullptr.
const FormPart* findPart(const std::vector<FormPart>& parts, std::string_view name);

} // namespace service
