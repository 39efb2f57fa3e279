#include "line_map.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <new>
#include <ostream>
#include <vector>

namespace corvane {
namespace {

constexpr char base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

// An added line ends as the template's first line: with a carriage return
// before the line feed when that line has one.
std::string_view lineEndAfter(std::string_view firstLine) {
    return firstLine.ends_with('\r') ? "\r\n" : "\n";
}

class LineDirectives final : public LineMap {
  public:
    explicit LineDirectives(const std::string &templateName)
        : quotedName_(cStringLiteral(templateName)) {}

    bool writeLine(std::ostream &output, LinePlace place, std::string_view bytes,
                   std::string_view read, std::span<const ColumnPiece>) override {
        if (lineEnd_.empty())
            lineEnd_ = lineEndAfter(read);
        if (!place.followsLast) {
            directive_.assign("#line ");
            directive_ += std::to_string(place.number);
            directive_ += ' ';
            directive_ += quotedName_;
            directive_ += lineEnd_;
            writeBytes(output, directive_);
        }
        writeBytes(output, bytes);
        return false;
    }
    void afterLastLine(std::ostream &, std::uint64_t) override {}

  private:
    std::string quotedName_;
    std::string_view lineEnd_;
    std::string directive_;
};

// Where in a line its byte `at` stands, counted as JavaScript counts: in
// UTF-16 units. A byte that starts no character of UTF-8 counts as one.
std::int64_t utf16Column(std::string_view line, std::size_t at) {
    std::int64_t column = 0;
    for (std::size_t i = 0; i < at && i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if ((byte & 0xC0) != 0x80)
            ++column;
        if (byte >= 0xF0)
            ++column; // outside the first plane: a surrogate pair
    }
    return column;
}

// Encodes a source map's stream of base64 in pieces, as it is written.
class Base64Writer {
  public:
    explicit Base64Writer(std::ostream &output) : output_(output) {}
    void write(std::string_view bytes) {
        while (heldCount_ > 0 && heldCount_ < 3 && !bytes.empty()) {
            held_[heldCount_++] = static_cast<unsigned char>(bytes.front());
            bytes.remove_prefix(1);
        }
        if (heldCount_ == 3) {
            encode(held_.data());
            heldCount_ = 0;
        }
        while (bytes.size() >= 3) {
            encode(reinterpret_cast<const unsigned char *>(bytes.data()));
            bytes.remove_prefix(3);
        }
        for (const char byte : bytes)
            held_[heldCount_++] = static_cast<unsigned char>(byte);
    }
    // The unit `count` times over. Three units end where they began among
    // the groups of three bytes, so once aligned they are copied as the
    // encoding of three, worked out once.
    void writeRepeated(std::string_view unit, std::uint64_t count) {
        for (; count > 0 && heldCount_ != 0; --count)
            write(unit);
        if (count >= 3) {
            const std::string three = std::string(unit) + std::string(unit) + std::string(unit);
            const auto before = encoded_.size();
            write(three);
            const std::string encodedThree = encoded_.substr(before);
            for (count -= 3; count >= 3; count -= 3) {
                encoded_ += encodedThree;
                if (encoded_.size() >= 64 * 1024) {
                    writeBytes(output_, encoded_);
                    encoded_.clear();
                }
            }
        }
        for (; count > 0; --count)
            write(unit);
    }

    void finish() {
        if (heldCount_ > 0) {
            const auto count = heldCount_;
            std::fill(held_.begin() + static_cast<std::ptrdiff_t>(count), held_.end(), 0);
            encode(held_.data());
            encoded_.resize(encoded_.size() - (3 - count));
            encoded_.append(3 - count, '=');
        }
        writeBytes(output_, encoded_);
        encoded_.clear();
    }

  private:
    void encode(const unsigned char *three) {
        const unsigned group = three[0] << 16 | three[1] << 8 | three[2];
        const char digits[4] = {base64Digits[group >> 18], base64Digits[(group >> 12) & 0x3F],
                                base64Digits[(group >> 6) & 0x3F], base64Digits[group & 0x3F]};
        encoded_.append(digits, 4);
        if (encoded_.size() >= 64 * 1024) {
            writeBytes(output_, encoded_);
            encoded_.clear();
        }
    }

    std::ostream &output_;
    std::array<unsigned char, 3> held_{};
    std::size_t heldCount_ = 0;
    std::string encoded_;
};

// The text in double quotes, a quote and a backslash escaped by a
// backslash, and each control byte escaped as the language asks.
std::string quoted(std::string_view text, void (*escapeControl)(std::string &, unsigned char)) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            escapeControl(quoted, byte);
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string jsonString(std::string_view text) {
    return quoted(text, [](std::string &to, unsigned char byte) {
        to += "\\u00";
        to += "0123456789abcdef"[byte >> 4];
        to += "0123456789abcdef"[byte & 0xF];
    });
}

class SourceMap final : public LineMap {
  public:
    explicit SourceMap(const std::string &sourceUrl) : source_(jsonString(sourceUrl)) {}

    bool writeLine(std::ostream &output, LinePlace place, std::string_view bytes,
                   std::string_view read, std::span<const ColumnPiece> pieces) override {
        writeBytes(output, bytes);
        if (lineEnd_.empty())
            lineEnd_ = lineEndAfter(read);
        countWholeLines(place.linesBefore);
        readLine_ = place.number - 1;
        try {
            mapLine(bytes.substr(0, bytes.size() - 1), read, pieces);
        } catch (const std::bad_alloc &) {
            memoryRanOut_ = true;
            throw;
        }
        // The next line, whole or not, needs a segment of its own to take
        // it back to its start.
        return mappedReadColumn_ != 0;
    }
    bool ranOutOfMemory() const override { return memoryRanOut_; }

    void afterLastLine(std::ostream &output, std::uint64_t lines) override {
        countWholeLines(lines);
        writeBytes(output, "//# sourceMappingURL=data:application/json;base64,");
        Base64Writer base64(output);
        base64.write(R"({"version":3,"sources":[)");
        base64.write(source_);
        base64.write(R"(],"names":[],"mappings":")");
        for (const auto &chunk : mappings_) {
            base64.writeRepeated(nextWholeLine, chunk.wholeLinesBefore);
            base64.write(chunk.text);
        }
        base64.writeRepeated(nextWholeLine, wholeLines_);
        base64.write("\"}");
        base64.finish();
        writeBytes(output, lineEnd_.empty() ? "\n" : lineEnd_);
    }

  private:
    // The lines the rewriter wrote by itself since the last one handed
    // here: whole lines, each the template's line after the one before.
    void countWholeLines(std::uint64_t linesBefore) {
        const auto skipped = linesBefore - linesMapped_;
        wholeLines_ += skipped;
        linesMapped_ = linesBefore;
        mappedReadLine_ += static_cast<std::int64_t>(skipped);
    }

    void mapLine(std::string_view written, std::string_view read,
                 std::span<const ColumnPiece> pieces) {
        const bool first = linesMapped_++ == 0;
        if (wholeLines_ > 0 || mappings_.empty()) {
            mappings_.push_back({wholeLines_, {}});
            wholeLines_ = 0;
        }
        auto &text = mappings_.back().text;
        if (!first)
            text += ';';
        std::int64_t writtenColumn = 0;
        bool firstPiece = true;
        for (const auto &piece : pieces) {
            // A piece that starts where the line ends maps nothing.
            if (piece.written >= written.size() && piece.written > 0)
                continue;
            const auto column = utf16Column(written, piece.written);
            if (!firstPiece && column == writtenColumn)
                continue;
            const auto readColumn = utf16Column(read, piece.read);
            if (!firstPiece)
                text += ',';
            addNumber(text, column - writtenColumn);
            text += 'A'; // the one source
            addNumber(text, static_cast<std::int64_t>(readLine_) - mappedReadLine_);
            addNumber(text, readColumn - mappedReadColumn_);
            writtenColumn = column;
            mappedReadLine_ = static_cast<std::int64_t>(readLine_);
            mappedReadColumn_ = readColumn;
            firstPiece = false;
        }
    }

    // A number in base64 VLQ, the sign in the lowest bit.
    static void addNumber(std::string &text, std::int64_t value) {
        auto rest = static_cast<std::uint64_t>(value < 0 ? ((-value) << 1) | 1 : value << 1);
        do {
            unsigned digit = rest & 0x1F;
            rest >>= 5;
            if (rest != 0)
                digit |= 0x20;
            text += base64Digits[digit];
        } while (rest != 0);
    }

    std::string source_;
    // The mappings, held short: the run of whole lines, each the line after
    // the last one mapped, is counted, and written out only at the end.
    static constexpr std::string_view nextWholeLine = ";AACA";
    struct Chunk {
        std::uint64_t wholeLinesBefore;
        std::string text;
    };
    std::vector<Chunk> mappings_;
    std::uint64_t wholeLines_ = 0;
    std::string_view lineEnd_;
    std::uint64_t linesMapped_ = 0;
    // The template's line being mapped, counted from 0 as the map counts.
    std::uint64_t readLine_ = 0;
    std::int64_t mappedReadLine_ = 0;
    std::int64_t mappedReadColumn_ = 0;
    bool memoryRanOut_ = false;
};

// A name cut into its root ("/", "C:", "//server/share") and the names of
// its folders and file, "." and ".." resolved as text.
struct NameParts {
    std::string root;
    std::vector<std::string_view> parts;
};

NameParts partsOf(std::string_view name) {
    NameParts parts;
    std::size_t at = 0;
#ifdef _WIN32
    if (name.size() >= 2 && isSeparator(name[0]) && isSeparator(name[1])) {
        // \\server\share: both belong to the root.
        at = 2;
        parts.root.assign(1, '/');
        for (int part = 0; part < 2; ++part) {
            const auto end = std::find_if(name.begin() + static_cast<std::ptrdiff_t>(at),
                                          name.end(), isSeparator);
            const auto length = static_cast<std::size_t>(end - name.begin()) - at;
            parts.root += '/';
            parts.root += name.substr(at, length);
            at += length + (end == name.end() ? 0 : 1);
        }
    } else if (name.size() >= 2 && name[1] == ':') {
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
    if (std::any_of(extension.begin(), extension.end(), isSeparator))
        return std::nullopt;
    for (const auto *c : {"c", "h", "cc", "cpp", "cxx", "hh", "hpp", "hxx"})
        if (equalsIgnoringCase(extension, c))
            return LineMapForm::c;
    for (const auto *js : {"js", "mjs", "cjs", "jsx", "ts", "tsx"})
        if (equalsIgnoringCase(extension, js))
            return LineMapForm::js;
    return std::nullopt;
}

std::optional<LineMapForm> lineMapFormNamed(std::string_view name) {
    if (name == "c")
        return LineMapForm::c;
    if (name == "js")
        return LineMapForm::js;
    return std::nullopt;
}

std::unique_ptr<LineMap> makeLineDirectives(const std::string &templateName) {
    return std::make_unique<LineDirectives>(templateName);
}

std::unique_ptr<LineMap> makeSourceMap(const std::string &sourceUrl) {
    return std::make_unique<SourceMap>(sourceUrl);
}

std::string cStringLiteral(std::string_view text) {
    return quoted(text, [](std::string &to, unsigned char byte) {
        to += '\\';
        to += static_cast<char>('0' + (byte >> 6));
        to += static_cast<char>('0' + ((byte >> 3) & 7));
        to += static_cast<char>('0' + (byte & 7));
    });
}

std::optional<std::string> relativeName(std::string_view absoluteName,
                                        std::string_view absoluteFolder) {
    const auto target = partsOf(absoluteName);
    const auto folder = partsOf(absoluteFolder);
    if (target.root.empty() || !samePart(target.root, folder.root))
        return std::nullopt;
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
    relative.pop_back();
    return relative;
}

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

std::string folderOf(std::string_view name) {
    std::size_t last = name.size();
    while (last > 0 && !isSeparator(name[last - 1]))
        --last;
    if (last == 0)
        return ".";
    return std::string(name.substr(0, last));
}

} // namespace corvane
