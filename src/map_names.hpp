// What a map of lines calls things: the form an output's extension tells,
// and the name the map gives the template. Pure functions of text: the
// entry asks the system for absolute names and hands them in, so every
// rule here is held to a table of cases.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

enum class LineMapForm { c, js };

struct MapExtension {
    std::string_view extension;
    LineMapForm form;
};

// The one list of the extensions whose form is known, each with its form.
inline constexpr MapExtension mapExtensions[] = {
    {"c", LineMapForm::c},    {"h", LineMapForm::c},    {"cc", LineMapForm::c},
    {"cpp", LineMapForm::c},  {"cxx", LineMapForm::c},  {"hh", LineMapForm::c},
    {"hpp", LineMapForm::c},  {"hxx", LineMapForm::c},  {"js", LineMapForm::js},
    {"mjs", LineMapForm::js}, {"cjs", LineMapForm::js}, {"jsx", LineMapForm::js},
    {"ts", LineMapForm::js},  {"tsx", LineMapForm::js}, {"mts", LineMapForm::js},
    {"cts", LineMapForm::js},
};

// The form the output's extension tells (case aside), or nothing.
std::optional<LineMapForm> lineMapFormOfOutput(std::string_view outputName);
// The form a user names: "c" or "js".
std::optional<LineMapForm> lineMapFormNamed(std::string_view name);
// The extensions of a form as a user reads them: ".c .h .cc ...".
std::string extensionsOf(LineMapForm form);

// The name C's #line gives the template: as given, or relative to the
// root when there is one and both names could be made absolute; absolute
// when it cannot be made relative to the root.
std::string directiveName(const std::string &given,
                          const std::optional<std::string> &absoluteTemplate,
                          const std::optional<std::string> &absoluteRoot);
// The source a source map names: the template's URL relative to the folder
// the output is written in, as its readers resolve it; a file: URL when the
// two share no root; the name given, as a URL, when either absolute name
// is unknown. A relative reference never starts with a part that holds a
// colon, which a reader would take for a scheme.
std::string sourceReference(const std::string &given,
                            const std::optional<std::string> &absoluteTemplate,
                            const std::optional<std::string> &absoluteOutputFolder);

// The first absolute name relative to the folder named by the second,
// with "/" between names, both taken as text ("." and ".." resolved, no
// link followed); nothing when they share no root (two Windows drives).
std::optional<std::string> relativeName(std::string_view absoluteName,
                                        std::string_view absoluteFolder);
// A name with "/" between its parts as a URL path: bytes outside the
// unreserved and path characters as %XX.
std::string urlPath(std::string_view name);
// An absolute name as a file: URL.
std::string fileUrl(std::string_view absoluteName);
// The folder of a name, as text; "." for a name without one.
std::string folderOf(std::string_view name);

} // namespace corvane
