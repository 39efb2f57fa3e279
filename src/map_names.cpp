/*
 * Turns file names into what a line map writes: the map form chosen by an output's extension or by
 * name, the template's name for #line directives, and the template's reference in a source map.
 * Names are cut by partsOf into a root and folder parts, with "." and ".." resolved as text, so
 * relativeName can count the shared leading parts and climb out of the rest. On Windows a
 * backslash also separates, drive letters and \\server\share roots are read, and parts compare
 * without case. Wherever two names have different roots no relative name exists, and the absolute
 * name or a file URL is used instead.
 */
#include "map_names.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace corvane {
namespace {

// The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool isSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// A name cut into its root ("/", "C:", "//server/share") and the names of
// its folders and file, "." and ".." resolved as text.
struct NameParts {
    std::string root;
    std::vector<std::string_view> parts;
};

// Example: "/a/./b/../c" gives root "/" and parts {a, c}; a ".." at the top is dropped, so "/.."
// gives root "/" and no parts; "a/b" gives an empty root, which relativeName refuses.
NameParts partsOf(std::string_view name) {
    NameParts parts;
    std::size_t at = 0;
#ifdef _WIN32
    if (name.size() >= 2 && isSeparator(name[0]) && isSeparator(name[1])) {
        // \\server\share: both belong to the root.
        at = 2;
        parts.root.assign(1, '/');
        // "\\server\share\x" builds root "//server/share" here and leaves the loop below to take
        // "x".
        for (int part = 0; part < 2; ++part) {
            const auto end = std::find_if(name.begin() + static_cast<std::ptrdiff_t>(at),
                                          name.end(), isSeparator);
            const auto length = static_cast<std::size_t>(end - name.begin()) - at;
            parts.root += '/';
            parts.root += name.substr(at, length);
            // With no separator after the part, at stays at the name's end, so the loop below
            // takes nothing.
            at += length + (end == name.end() ? 0 : 1);
        }
    } else if (name.size() >= 2 && name[1] == ':') {
        // The drive letter is upper-cased, so "c:" and "C:" give the same root.
        parts.root =
            std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])))) +
            ":";
        at = 2;
    }
#endif
    if (parts.root.empty() && !name.empty() && isSeparator(name[0]))
        parts.root.assign(1, '/');
    while (at < name.size()) {
        const auto end =
            std::find_if(name.begin() + static_cast<std::ptrdiff_t>(at), name.end(), isSeparator);
        const auto part = name.substr(at, static_cast<std::size_t>(end - name.begin()) - at);
        if (part == "..") {
            if (!parts.parts.empty())
                parts.parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.parts.push_back(part);
        }
        // Past the last part this is one beyond the name's size, which ends the loop.
        at = static_cast<std::size_t>(end - name.begin()) + 1;
    }
    return parts;
}

bool samePart(std::string_view a, std::string_view b) {
#ifdef _WIN32
    return equalsIgnoringCase(a, b);
#else
    return a == b;
#endif
}

} // namespace

std::optional<LineMapForm> lineMapFormOfOutput(std::string_view outputName) {
    const auto dot = outputName.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const auto extension = outputName.substr(dot + 1);
    // A dot only in a folder name, as in "out.d/file", leaves a separator in the extension and so
    // no form.
    if (std::any_of(extension.begin(), extension.end(), isSeparator))
        return std::nullopt;
    for (const auto &known : mapExtensions)
        if (equalsIgnoringCase(extension, known.extension))
            return known.form;
    return std::nullopt;
}

std::optional<LineMapForm> lineMapFormNamed(std::string_view name) {
    if (name == "c")
        return LineMapForm::c;
    if (name == "js")
        return LineMapForm::js;
    return std::nullopt;
}

std::string extensionsOf(LineMapForm form) {
    std::string list;
    for (const auto &known : mapExtensions) {
        if (known.form != form)
            continue;
        if (!list.empty())
            list += ' ';
        list += '.';
        list += known.extension;
    }
    return list;
}

// The given name stands unless both absolute names are known; then it is taken relative to the
// root, or stays absolute when the two have different roots.
std::string directiveName(const std::string &given,
                          const std::optional<std::string> &absoluteTemplate,
                          const std::optional<std::string> &absoluteRoot) {
    if (!absoluteTemplate || !absoluteRoot)
        return given;
    const auto relative = relativeName(*absoluteTemplate, *absoluteRoot);
    return relative ? *relative : *absoluteTemplate;
}

std::string sourceReference(const std::string &given,
                            const std::optional<std::string> &absoluteTemplate,
                            const std::optional<std::string> &absoluteOutputFolder) {
    std::string reference;
    if (!absoluteTemplate || !absoluteOutputFolder)
        reference = urlPath(given);
    else if (const auto relative = relativeName(*absoluteTemplate, *absoluteOutputFolder))
        reference = urlPath(*relative);
    else
        return fileUrl(*absoluteTemplate);
    // "a:b.js.in" would read as the scheme "a"; "./a:b.js.in" cannot.
    const auto colon = reference.find(':');
    // With no slash, find gives npos, so any colon counts: "a:b.js.in" becomes "./a:b.js.in",
    // while "x/a:b" is left alone.
    if (colon != std::string::npos && colon < reference.find('/'))
        reference.insert(0, "./");
    return reference;
}

std::optional<std::string> relativeName(std::string_view absoluteName,
                                        std::string_view absoluteFolder) {
    const auto target = partsOf(absoluteName);
    const auto folder = partsOf(absoluteFolder);
    if (target.root.empty() || !samePart(target.root, folder.root))
        return std::nullopt;
    // Example: target "/p/src/t.in" and folder "/p/out" share one part, so one "../" and then
    // "src/t.in" give "../src/t.in".
    std::size_t shared = 0;
    while (shared < target.parts.size() && shared < folder.parts.size() &&
           samePart(target.parts[shared], folder.parts[shared]))
        ++shared;
    std::string relative;
    for (auto up = shared; up < folder.parts.size(); ++up)
        relative += "../";
    for (auto down = shared; down < target.parts.size(); ++down) {
        relative += target.parts[down];
        relative += '/';
    }
    if (relative.empty())
        return ".";
    // Drops the trailing slash: target "/p" from folder "/p/out" gives "../" and so "..".
    relative.pop_back();
    return relative;
}

// Letters, digits and "-._~/!$&'()*+,;=:@" are kept; every other byte becomes %XX in upper-case
// hex, so a space becomes "%20".
std::string urlPath(std::string_view name) {
    std::string url;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 ||
            std::string_view("-._~/!$&'()*+,;=:@").find(c) != std::string_view::npos) {
            url += c;
            continue;
        }
        url += '%';
        url += "0123456789ABCDEF"[byte >> 4];
        url += "0123456789ABCDEF"[byte & 0xF];
    }
    return url;
}

std::string fileUrl(std::string_view absoluteName) {
    // file:///home/a, file:///C:/a, and file://server/share/a.
    const auto parts = partsOf(absoluteName);
    std::string path = parts.root == "/" || parts.root.starts_with("//") ? "" : "/" + parts.root;
    if (parts.root.starts_with("//"))
        path = parts.root.substr(2);
    for (const auto part : parts.parts) {
        path += '/';
        path += part;
    }
    return "file://" + urlPath(path);
}

// Keeps the last separator: "a/b.in" gives "a/", "/x" gives "/", and a name with no separator
// gives ".".
std::string folderOf(std::string_view name) {
    std::size_t last = name.size();
    while (last > 0 && !isSeparator(name[last - 1]))
        --last;
    if (last == 0)
        return ".";
    return std::string(name.substr(0, last));
}

} // namespace corvane
