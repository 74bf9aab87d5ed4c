/*
 * Builds the JSON file that lets another program upload for an account, and the HTML form that
 * asks for that file. The JSON is put together as text, with the values from outside passed
 * through jsonString. Its argument names and file field are the ones UploadEndpoint::upload looks
 * for, so a change there needs one here. The base address must end in a slash, since the upload
 * path is appended to it directly.
 */
#include "service/UploaderFile.h"

#include "service/Text.h"

#include <cctype>
#include <cstdio>

namespace service {

namespace {

// A JSON string: quotes, backslashes and control characters escaped.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, the bytes of non-ASCII characters are negative and would otherwise
        // test as controls.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The host of the base address, for the file's name.
std::string hostOf(const std::string& baseUrl)
{
    const auto start = baseUrl.find("://");
    const auto from = start == std::string::npos ? 0 : start + 3;
    // A port stays part of the host. Without a slash after it find gives npos, the count reaches
    // past the end, and substr takes the rest.
    return baseUrl.substr(from, baseUrl.find('/', from) - from);
}

} // namespace

Reply uploaderFileReply(const std::string& baseUrl, const std::string& login,
                        const std::string& digest)
{
    Reply r;
    r.body = "{\n"
             "  \"Version\": \"14.0.0\",\n"
             "  \"Name\": " +
             jsonString("Vantelo " + hostOf(baseUrl)) +
             ",\n"
             "  \"DestinationType\": \"ImageUploader\",\n"
             "  \"RequestMethod\": \"POST\",\n"
             "  \"RequestURL\": " +
             jsonString(baseUrl + "upload/upload.php") +
             ",\n"
             "  \"Body\": \"MultipartFormData\",\n"
             "  \"Arguments\": {\n"
             "    \"comment\": \"{input}\",\n"
             "    \"login\": " +
             jsonString(login) +
             ",\n"
             "    \"pass\": " +
             jsonString(digest) +
             "\n"
             "  },\n"
             "  \"FileFormName\": \"screen\",\n"
             "  \"URL\": \"{response}\",\n"
             "  \"ErrorMessage\": \"{response}\"\n"
             "}\n";
    r.header("Content-Type", "application/json; charset=utf-8");
    // The login may hold anything; the file's name holds only what is safe in a header.
    std::string safe;
    // Works byte by byte, so a space or a quote becomes one underscore each; the cast is needed
    // because isalnum takes no negative char.
    for (const char c : login)
        safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    r.header("Content-Disposition", "attachment; filename=\"vantelo-" + safe + ".sxcu\"");
    // The body carries the password's digest, so no cache may keep a copy.
    r.header("Cache-Control", "no-store");
    return r;
}

std::string uploaderFileForm(const std::string& pageUrl, const std::string& csrf)
{
    return "<form method=\"post\" action=\"" + html(pageUrl) +
           "\"><p>An uploader file for other programs (it holds your password's digest; keep it "
           "to yourself): <label>Password <input type=\"password\" name=\"password\" "
           "autocomplete=\"current-password\" required></label> "
           "<input type=\"hidden\" name=\"csrf\" value=\"" +
           csrf +
           "\"><button type=\"submit\" name=\"action\" value=\"uploader_file\">Download</button>"
           "</p></form>\n";
}

} // namespace service
