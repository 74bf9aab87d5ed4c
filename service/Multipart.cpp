/*
 * Splits an uploaded multipart/form-data body into parts without copying any of its bytes. The
 * boundary from the content type gives the delimiter, and a single loop then steps from one
 * delimiter to the next, reading the headers between them and taking what follows as content. One
 * malformed part refuses the whole form, so callers get a complete list or nothing. The parts are
 * views, so the body must outlive them.
 */
#include "service/Multipart.h"

#include <cctype>
#include <string>

namespace service {
namespace {

// Compares without regard to ASCII case, as header and parameter names need. The casts matter:
// tolower on a negative char is undefined.
bool sameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A parameter of a header value (`name=value` or `name="value"`), after the first ';'.
std::optional<std::string_view> parameter(std::string_view value, std::string_view name)
{
    // Each round handles one parameter, with pos at the ';' before it. For `form-data; name="a;b";
    // filename="x"`, looking for filename, the first round skips past the closing quote before
    // searching for the next ';', so the one inside "a;b" separates nothing.
    std::size_t pos = value.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = trim(value.substr(pos + 1));
        const auto eq = rest.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = trim(rest.substr(0, eq));
        std::string_view v = rest.substr(eq + 1);
        std::size_t end;
        if (!v.empty() && v.front() == '"') {
            // The program puts names between quotes as they are, without escaping.
            const auto close = v.find('"', 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            end = close + 1;
            if (sameLetters(key, name))
                return v.substr(1, close - 1);
        } else {
            end = v.find(';');
            if (sameLetters(key, name))
                return trim(v.substr(0, end));
        }
        if (end == std::string_view::npos)
            return std::nullopt;
        const auto next = v.find(';', end);
        if (next == std::string_view::npos)
            return std::nullopt;
        // The search ran inside v, so its result is shifted back to an offset in value.
        pos = (v.data() - value.data()) + next;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<FormPart>> parseMultipart(std::string_view contentType,
                                                    std::string_view body)
{
    const auto semicolon = contentType.find(';');
    if (!sameLetters(trim(contentType.substr(0, semicolon)), "multipart/form-data"))
        return std::nullopt;
    const auto boundary = parameter(contentType, "boundary");
    // An empty boundary would make every "--" look like a delimiter.
    if (!boundary || boundary->empty() || boundary->size() > 200)
        return std::nullopt;
    const std::string dashBoundary = "--" + std::string(*boundary);
    const std::string delimiter = "\r\n" + dashBoundary;

    std::vector<FormPart> parts;
    // The first delimiter may stand at the very start (no preamble) or after one.
    std::size_t pos;
    if (body.substr(0, dashBoundary.size()) == dashBoundary) {
        pos = dashBoundary.size();
    } else {
        pos = body.find(delimiter);
        if (pos == std::string_view::npos)
            return std::nullopt;
        pos += delimiter.size();
    }
    // Here pos is just past a delimiter: "--" ends the form and whatever follows it is ignored,
    // while a line break opens another part.
    for (;;) {
        if (body.substr(pos, 2) == "--")
            return parts; // the closing delimiter
        if (body.substr(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        const auto headEnd = body.find("\r\n\r\n", pos);
        const auto next = body.find(delimiter, pos);
        if (next == std::string_view::npos)
            return std::nullopt;
        FormPart part;
        // The blank line has to come before the delimiter, but its second line break may be the
        // one the delimiter starts with, hence + 2 and not + 4.
        if (headEnd == std::string_view::npos || headEnd + 2 > next) {
            return std::nullopt;
        }
        std::string_view head = body.substr(pos, headEnd - pos);
        bool named = false;
        while (!head.empty()) {
            const auto eol = head.find("\r\n");
            const std::string_view line = head.substr(0, eol);
            head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
            const auto colon = line.find(':');
            if (colon == std::string_view::npos)
                return std::nullopt;
            const std::string_view field = trim(line.substr(0, colon));
            const std::string_view value = trim(line.substr(colon + 1));
            if (sameLetters(field, "Content-Disposition")) {
                if (!sameLetters(trim(value.substr(0, value.find(';'))), "form-data"))
                    return std::nullopt;
                auto name = parameter(value, "name");
                if (!name)
                    return std::nullopt;
                part.name = *name;
                // Stays nullopt for an ordinary field, which differs from a file field sent with
                // an empty name.
                part.filename = parameter(value, "filename");
                named = true;
            } else if (sameLetters(field, "Content-Type")) {
                part.contentType = value;
            }
        }
        if (!named)
            return std::nullopt;
        // A part without content can have headEnd 60 and next 62: contentStart is then 64, past
        // next, and the subtraction would wrap round to a huge length. Such a part gets an empty
        // view.
        const std::size_t contentStart = headEnd + 4;
        part.content = contentStart <= next ? body.substr(contentStart, next - contentStart)
                                            : std::string_view();
        parts.push_back(part);
        pos = next + delimiter.size();
    }
}

// Names are compared exactly, case included. The pointer is into the vector and lasts as long as
// its elements stay in place.
const FormPart* findPart(const std::vector<FormPart>& parts, std::string_view name)
{
    for (const FormPart& p : parts)
        if (p.name == name)
            return &p;
    return nullptr;
}

} // namespace service
