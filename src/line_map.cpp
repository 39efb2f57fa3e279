#include "line_map.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane {
namespace {

constexpr char base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// An added line ends as the template's first line: with a carriage return
// before the line feed when that line has one.
std::string_view lineEndAfter(std::string_view firstLine) {
    return firstLine.ends_with('\r') ? "\r\n" : "\n";
}

// The bytes at `at` as a UTF-8 decoder takes them, the one JavaScript's
// hosts use: how many, and whether they are a character. Bytes of no valid
// UTF-8 (a stray continuation byte, a sequence cut short, an overlong
// form, a surrogate, past U+10FFFF) go as the longest start of a valid
// sequence, or one byte, which the decoder reads as one U+FFFD.
struct Utf8Step {
    std::size_t length;
    bool valid;
};
Utf8Step utf8Step(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto lead = byte(at);
    if (lead < 0x80)
        return {1, true};
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false};
    }
    std::size_t taken = 1;
    for (; taken < length && at + taken < text.size(); ++taken) {
        const auto next = byte(at + taken);
        if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF))
            break;
    }
    return {taken, taken == length};
}

// The text in double quotes, a quote and a backslash escaped by a
// backslash, valid UTF-8 kept, and every other byte the language cannot
// hold as it is (a control byte, a byte of no valid UTF-8, and what
// `alsoEscaped` names) escaped as the language asks.
std::string quoted(std::string_view text, std::string_view alsoEscaped,
                   void (*escape)(std::string &, unsigned char)) {
    std::string quoted = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || alsoEscaped.find(c) != std::string_view::npos) {
            quoted += '\\';
            quoted += c;
            ++at;
        } else if (byte < 0x20 || byte == 0x7F) {
            escape(quoted, byte);
            ++at;
        } else if (const auto step = utf8Step(text, at); step.valid) {
            quoted.append(text.substr(at, step.length));
            at += step.length;
        } else {
            escape(quoted, byte);
            ++at;
        }
    }
    return quoted + "\"";
}

// JSON is UTF-8: a byte of no valid UTF-8 reads as U+FFFD, as a decoder
// of the map's data would read it anyway.
std::string jsonString(std::string_view text) {
    return quoted(text, {}, [](std::string &to, unsigned char byte) {
        if (byte >= 0x80) {
            to += "\\ufffd";
            return;
        }
        to += "\\u00";
        to += "0123456789abcdef"[byte >> 4];
        to += "0123456789abcdef"[byte & 0xF];
    });
}

// Where the first of the bytes stands in the text from `from` on, or the
// text's size. Most lines hold none of the bytes a map looks for: with
// SSE2 (every x86-64) sixteen bytes are compared at once, elsewhere one.
template <unsigned char... Bytes> std::size_t findFirstOf(std::string_view text, std::size_t from) {
#if defined(__SSE2__)
    // The hits among the sixteen bytes from `at`, as bits.
    const auto hits = [&](std::size_t at) {
        const auto block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + at));
        const auto found = (_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(Bytes))) | ...);
        return static_cast<unsigned>(_mm_movemask_epi8(found));
    };
    if (text.size() >= 16) {
        for (; from + 32 <= text.size(); from += 32)
            if (const auto found = hits(from) | hits(from + 16) << 16; found != 0)
                return from + static_cast<std::size_t>(std::countr_zero(found));
        if (from + 16 <= text.size()) {
            if (const auto found = hits(from); found != 0)
                return from + static_cast<std::size_t>(std::countr_zero(found));
            from += 16;
        }
        if (from == text.size())
            return from;
        // The last bytes, in a block that ends with the text.
        const auto last = text.size() - 16;
        const auto found = hits(last) & (~0u << (from - last));
        return found != 0 ? last + static_cast<std::size_t>(std::countr_zero(found)) : text.size();
    }
#endif
    while (from < text.size() && ((static_cast<unsigned char>(text[from]) != Bytes) && ...))
        ++from;
    return from;
}

bool isIdentifierByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || byte >= 0x80;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Where C's preprocessor stands at the start of each line of the copy, as
// far as a directive cares: only a line that starts in plain code, not
// spliced onto the line before, can take one. Lines are scanned as they
// are written; most hold none of the bytes that change the state, which
// are looked for sixteen bytes at a time.
class CLineStarts {
  public:
    bool directiveFits() const { return mode_ == Mode::code && !spliced_ && !unsure_; }

    // The line as written, without its line feed. A carriage return that
    // no line feed follows ends a line for the compilers too.
    void scan(std::string_view line) {
        // After a splice clang reads a line feed and a carriage return as
        // one line end, gcc as two.
        if (spliced_ && line.size() > 1 && line[0] == '\r')
            unsure_ = true;
        for (std::size_t cr;
             !unsure_ && line.size() > 1 &&
             (cr = findFirstOf<'\r'>(line.substr(0, line.size() - 1), 0)) < line.size() - 1;) {
            scanLine(line.substr(0, cr));
            line.remove_prefix(cr + 1);
        }
        scanLine(line);
    }

  private:
    enum class Mode { code, blockComment, lineComment, string, character, rawString };

    void scanLine(std::string_view line) {
        if (unsure_)
            return;
        scanFrom(line, 0);
        if (!forked_ || unsure_) {
            forked_ = false;
            return;
        }
        // C before C23 reads a digit separator as a character literal's
        // opening: both readings of the rest of the line must end alike.
        const auto asCpp = state();
        restore(forkState_);
        separatorsOpenLiterals_ = true;
        tokensFrom_ = forkAt_;
        scanFrom(line, forkAt_);
        separatorsOpenLiterals_ = false;
        forked_ = false;
        if (!(state() == asCpp))
            unsure_ = true;
    }

    // The rest of the line from `from`: the whole line, or the rest after a
    // digit separator read the other way.
    void scanFrom(std::string_view line, std::size_t from) {
        // Phase 2 splices a line whose last byte is a backslash onto the
        // next; gcc and clang do so with blanks after it too (a carriage
        // return of CR LF among them), and so it is read here.
        auto end = line.size();
        while (end > 0 && isBlank(line[end - 1]))
            --end;
        const bool splices = end > 0 && line[end - 1] == '\\';
        const auto body = splices ? end - 1 : line.size();
        auto at = from;
        if (from == 0) {
            // A new line of its own, unless a splice or a comment joins it.
            if (!spliced_ && mode_ != Mode::blockComment)
                inDirective_ = false;
            if (spliced_ && carried_ != 0 && !line.empty())
                at = joinAcrossSplice(line);
            carried_ = 0;
            tokensFrom_ = at;
        }
        while (at < body && !unsure_) {
            switch (mode_) {
            case Mode::code:
                at = scanCode(line, at, body);
                break;
            case Mode::blockComment: {
                const auto close = line.find("*/", at);
                if (close == std::string_view::npos || close + 2 > body) {
                    // "*" "\" at the line's end may close it on the next.
                    if (splices && body > at && line[body - 1] == '*')
                        carried_ = '*';
                    at = body;
                } else {
                    mode_ = Mode::code;
                    at = tokensFrom_ = close + 2;
                }
                break;
            }
            case Mode::lineComment:
                at = body;
                break;
            case Mode::string:
            case Mode::character:
                at = scanLiteral(line, at, body, mode_ == Mode::string ? '"' : '\'');
                break;
            case Mode::rawString: {
                // A raw string keeps backslashes and line ends as they are.
                const auto close = line.find(rawEnd_, at);
                if (close == std::string_view::npos) {
                    at = line.size();
                } else {
                    mode_ = Mode::code;
                    at = tokensFrom_ = close + rawEnd_.size();
                }
                break;
            }
            }
        }
        // A line a splice or a comment joins to the next may be a
        // directive's, which then goes on there.
        if ((splices || mode_ == Mode::blockComment) && !inDirective_ &&
            line.find('#') != std::string_view::npos)
            inDirective_ = true;
        // Under trigraphs "?\?/" at the end splices too, in a comment as well.
        if (end >= 3 && mode_ != Mode::rawString && line.substr(end - 3, 3) == "?\?/")
            unsure_ = true;
        if (mode_ == Mode::rawString) {
            // A directive ends with its line, and a raw string in it too.
            if (rawMayBeInDirective_)
                unsure_ = true;
            spliced_ = false;
        } else if (splices) {
            spliced_ = true;
            tokenCarried_ = mode_ == Mode::code && body > 0 &&
                            (isIdentifierByte(line[body - 1]) || line[body - 1] == '.' ||
                             line[body - 1] == '\'' || line[body - 1] == '"');
            // A backslash escaping the spliced one reaches into the next line.
            if ((mode_ == Mode::string || mode_ == Mode::character) && escapePending_)
                unsure_ = true;
        } else {
            spliced_ = false;
            carried_ = 0;
            // An unterminated literal and a line comment end with the line.
            if (mode_ != Mode::blockComment)
                mode_ = Mode::code;
        }
        escapePending_ = false;
        rawMayBeInDirective_ = false;
    }

    // What the next line starts in.
    struct State {
        Mode mode;
        bool spliced;
        char carried;
        bool tokenCarried;
        bool inDirective;
        bool rawMayBeInDirective;
        std::string rawEnd;
        bool operator==(const State &) const = default;
    };
    State state() const {
        return {mode_,
                spliced_,
                carried_,
                tokenCarried_,
                inDirective_,
                rawMayBeInDirective_,
                mode_ == Mode::rawString ? rawEnd_ : std::string()};
    }
    void restore(const State &state) {
        mode_ = state.mode;
        spliced_ = state.spliced;
        carried_ = state.carried;
        tokenCarried_ = state.tokenCarried;
        inDirective_ = state.inDirective;
        rawMayBeInDirective_ = state.rawMayBeInDirective;
        rawEnd_ = state.rawEnd;
    }

    // A "/" or "*" before a splice meets the next line's first byte.
    std::size_t joinAcrossSplice(std::string_view line) {
        if (carried_ == '/' && mode_ == Mode::code && (line[0] == '*' || line[0] == '/')) {
            mode_ = line[0] == '*' ? Mode::blockComment : Mode::lineComment;
            return 1;
        }
        if (carried_ == '*' && mode_ == Mode::blockComment && line[0] == '/') {
            mode_ = Mode::code;
            return 1;
        }
        return 0;
    }

    std::size_t scanCode(std::string_view line, std::size_t at, std::size_t body) {
        at = findFirstOf<'"', '\'', '/', '?'>(line.substr(0, body), at);
        if (at >= body)
            return body;
        const char c = line[at];
        if (c == '/') {
            if (at + 1 < body && line[at + 1] == '*') {
                mode_ = Mode::blockComment;
                return at + 2;
            }
            if (at + 1 < body && line[at + 1] == '/') {
                mode_ = Mode::lineComment;
                return body;
            }
            // A lone "/" before a splice may open a comment on the next line.
            if (at + 1 == body)
                carried_ = '/';
            tokensFrom_ = at + 1;
            return at + 1;
        }
        if (c == '?') {
            if (line.substr(at, 3) == "?\?/")
                unsure_ = true;
            tokensFrom_ = at + 1;
            return at + 1;
        }
        const auto before = tokenBefore(line, at);
        // A token spliced from the line before is longer than it looks here.
        if (before.from == 0 && spliced_ && tokenCarried_) {
            unsure_ = true;
            return line.size();
        }
        const auto token = line.substr(before.from, at - before.from);
        // Whether a character beyond ASCII belongs to the token before a
        // quote or stands apart depends on the character and the compiler.
        if (std::any_of(token.begin(), token.end(),
                        [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; })) {
            unsure_ = true;
            return line.size();
        }
        if (c == '\'') {
            // After a number and right before a splice, whether it is a
            // digit separator depends on the next line's first byte.
            if (before.isNumber && at + 1 == body && body < line.size()) {
                unsure_ = true;
                return line.size();
            }
            // A digit separator (1'000) continues its number.
            if (before.isNumber && at + 1 < body && isIdentifierByte(line[at + 1]) &&
                !separatorsOpenLiterals_) {
                // Whether a character beyond ASCII may follow one depends
                // on the character and the compiler.
                if (static_cast<unsigned char>(line[at + 1]) >= 0x80) {
                    unsure_ = true;
                    return line.size();
                }
                if (!forked_) {
                    forked_ = true;
                    forkAt_ = at;
                    forkState_ = state();
                    forkState_.mode = Mode::code;
                }
                return at + 2;
            }
            mode_ = Mode::character;
            return at + 1;
        }
        bool raw = false;
        for (const std::string_view prefix : {"u8R", "LR", "uR", "UR", "R"}) {
            if (!token.ends_with(prefix))
                continue;
            raw = !before.isNumber && token.size() == prefix.size();
            // Right after a literal, C++ reads the prefix as its suffix.
            if (raw && before.from > 0 &&
                (line[before.from - 1] == '"' || line[before.from - 1] == '\'')) {
                unsure_ = true;
                return line.size();
            }
            break;
        }
        if (!raw) {
            mode_ = Mode::string;
            return at + 1;
        }
        // R"delimiter( ... )delimiter": up to 16 bytes, none of them a
        // blank, a parenthesis, a backslash or a control byte.
        auto open = at + 1;
        while (open < line.size() && open - at - 1 <= 16 && line[open] != '(' &&
               line[open] != ')' && line[open] != '\\' &&
               static_cast<unsigned char>(line[open]) > ' ' &&
               static_cast<unsigned char>(line[open]) < 0x7F)
            ++open;
        if (open >= line.size() || line[open] != '(' || open - at - 1 > 16) {
            unsure_ = true;
            return line.size();
        }
        rawMayBeInDirective_ =
            inDirective_ || spliced_ || line.substr(0, at).find('#') != std::string_view::npos;
        rawEnd_.assign(1, ')');
        rawEnd_.append(line.substr(at + 1, open - at - 1));
        rawEnd_ += '"';
        mode_ = Mode::rawString;
        return open + 1;
    }

    std::size_t scanLiteral(std::string_view line, std::size_t at, std::size_t body, char quote) {
        for (; at < body; ++at) {
            const char c = line[at];
            if (c == '\\') {
                if (at + 1 == body) {
                    escapePending_ = true;
                    return body;
                }
                ++at;
            } else if (c == quote) {
                mode_ = Mode::code;
                tokensFrom_ = at + 1;
                return at + 1;
            } else if (c == '?' && line.substr(at, 3) == "?\?/") {
                unsure_ = true;
                return body;
            }
        }
        return body;
    }

    // The preprocessing token that ends just before `at`, lexed from the
    // last place known to start one: where it starts, and whether it is a
    // number (which an apostrophe continues and no raw string follows).
    struct Token {
        std::size_t from;
        bool isNumber;
    };
    Token tokenBefore(std::string_view line, std::size_t at) const {
        Token token{at, false};
        for (auto k = tokensFrom_; k < at;) {
            const auto from = k;
            const char c = line[k];
            if (isDigit(c) || (c == '.' && k + 1 < at && isDigit(line[k + 1]))) {
                ++k;
                while (k < at) {
                    if (isIdentifierByte(line[k]) || line[k] == '.')
                        ++k;
                    else if ((line[k] == '+' || line[k] == '-') &&
                             std::strchr("eEpP", line[k - 1]) != nullptr)
                        ++k;
                    else if (line[k] == '\'' && k + 1 < at && isIdentifierByte(line[k + 1]))
                        k += 2;
                    else
                        break;
                }
                token = {from, true};
            } else if (isIdentifierByte(c)) {
                while (k < at && isIdentifierByte(line[k]))
                    ++k;
                token = {from, false};
            } else {
                ++k;
                token = {k, false};
            }
        }
        return token;
    }

    Mode mode_ = Mode::code;
    // The line before ended with a splice.
    bool spliced_ = false;
    // A "/" (in code) or "*" (in a comment) just before that splice.
    char carried_ = 0;
    // And a byte of a name, a number or a literal's end just before it.
    bool tokenCarried_ = false;
    bool escapePending_ = false;
    // A digit separator was met on this line, and where: the rest of the
    // line is read again as C before C23 reads it.
    bool forked_ = false;
    bool separatorsOpenLiterals_ = false;
    std::size_t forkAt_ = 0;
    State forkState_{};
    // The line may be a directive's, joined to one that held a "#" by a
    // splice or a comment; and a raw string opened on this line may be a
    // directive's: a "#" stands before it, or the line is so joined.
    bool inDirective_ = false;
    bool rawMayBeInDirective_ = false;
    // From here on the copy can be read two ways: no directive follows.
    bool unsure_ = false;
    std::size_t tokensFrom_ = 0;
    std::string rawEnd_;
};

class LineDirectives final : public LineMap {
  public:
    explicit LineDirectives(const std::string &templateName)
        : quotedName_(cStringLiteral(templateName)) {}

    void beforeLine(std::ostream &output, const WrittenLine &place) override {
        const auto written = place.written;
        const bool first = lineEnd_.empty();
        if (first)
            lineEnd_ = lineEndAfter(place.read);
        if (!place.followsLast)
            pending_ = true;
        // A byte-order mark is skipped only as the file's first bytes.
        const bool markOpensFile = first && written.starts_with("\xEF\xBB\xBF");
        if (pending_ && !markOpensFile && starts_.directiveFits()) {
            directive_.assign("#line ");
            directive_ += std::to_string(place.number);
            directive_ += ' ';
            directive_ += quotedName_;
            directive_ += lineEnd_;
            writeBytes(output, directive_);
            pending_ = false;
        }
        starts_.scan(markOpensFile ? written.substr(3) : written);
    }
    void afterLastLine(std::ostream &) override {}

  private:
    std::string quotedName_;
    std::string_view lineEnd_;
    std::string directive_;
    bool pending_ = false;
    CLineStarts starts_;
};

// Where in a line its byte `at` stands, counted as JavaScript counts: in
// UTF-16 units of the text as decoded, bytes of no valid UTF-8 as U+FFFD.
std::int64_t utf16Column(std::string_view line, std::size_t at) {
    std::int64_t column = 0;
    for (std::size_t i = 0; i < at && i < line.size();) {
        const auto step = utf8Step(line, i);
        // Outside the first plane: a surrogate pair.
        column += step.valid && step.length == 4 ? 2 : 1;
        i += step.length;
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

// Whether the bytes hold a carriage return or a byte beyond ASCII, which
// every line end that JavaScript sees inside a line starts with: the quick
// look that passes over most lines whole, 32 bytes at a time with SSE2.
bool holdsCarriageReturnOrBeyondAscii(std::string_view bytes) {
    std::size_t at = 0;
#if defined(__SSE2__)
    const auto load = [&](std::size_t from) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data() + from));
    };
    const auto carriageReturn = _mm_set1_epi8('\r');
    // A byte beyond ASCII has its sign bit set, as has a match.
    const auto marks = [&](__m128i block) {
        return _mm_or_si128(block, _mm_cmpeq_epi8(block, carriageReturn));
    };
    for (; at + 32 <= bytes.size(); at += 32)
        if (_mm_movemask_epi8(_mm_or_si128(marks(load(at)), marks(load(at + 16)))) != 0)
            return true;
    if (bytes.size() >= 16) {
        // The rest in one or two blocks, the last one ending with the bytes.
        if (bytes.size() - at > 16 && _mm_movemask_epi8(marks(load(at))) != 0)
            return true;
        return at < bytes.size() && _mm_movemask_epi8(marks(load(bytes.size() - 16))) != 0;
    }
#endif
    for (; at < bytes.size(); ++at)
        if (bytes[at] == '\r' || static_cast<unsigned char>(bytes[at]) >= 0x80)
            return true;
    return false;
}

// The byte just after each place JavaScript ends a line inside this one:
// U+2028, U+2029, and a carriage return that no line feed follows (the
// line's own line feed is not in it).
template <typename Found> void forEachInnerLineEnd(std::string_view line, Found found) {
    for (auto at = findFirstOf<'\r', 0xE2>(line, 0); at < line.size();
         at = findFirstOf<'\r', 0xE2>(line, at + 1)) {
        if (line[at] == '\r' && at + 1 < line.size())
            found(at + 1);
        else if (line.compare(at, 3, "\xE2\x80\xA8") == 0 ||
                 line.compare(at, 3, "\xE2\x80\xA9") == 0)
            found(at + 3);
    }
}

class SourceMap final : public LineMap {
  public:
    explicit SourceMap(const std::string &sourceUrl) : source_(jsonString(sourceUrl)) {}

    void beforeLine(std::ostream &, const WrittenLine &place) override {
        // A whole line after the one mapped last, from its start, is counted.
        if (place.number == nextWholeLine_ && place.pieces.size() == 1 &&
            place.pieces[0].read == 0 && !holdsInnerLineEnd(place.written)) {
            ++wholeLines_;
            ++nextWholeLine_;
            return;
        }
        mapLine(place.written, place.read, place.pieces,
                static_cast<std::int64_t>(place.number) - 1);
    }
    bool ranOutOfMemory() const override { return memoryRanOut_; }

    void afterLastLine(std::ostream &output) override {
        writeBytes(output, "//# sourceMappingURL=data:application/json;base64,");
        Base64Writer base64(output);
        base64.write(R"({"version":3,"sources":[)");
        base64.write(source_);
        base64.write(R"(],"names":[],"mappings":")");
        for (const auto &chunk : mappings_) {
            base64.writeRepeated(wholeLineMapping, chunk.wholeLinesBefore);
            base64.write(chunk.text);
        }
        base64.writeRepeated(wholeLineMapping, wholeLines_);
        base64.write("\"}");
        base64.finish();
        writeBytes(output, lineEnd_.empty() ? "\n" : lineEnd_);
    }

  private:
    static bool holdsInnerLineEnd(std::string_view line) {
        // A carriage return as the last byte is the line feed's.
        return holdsCarriageReturnOrBeyondAscii(
                   line.substr(0, line.size() - line.ends_with('\r'))) &&
               holdsInnerLineEndAfterAll(line);
    }
    [[gnu::noinline]] static bool holdsInnerLineEndAfterAll(std::string_view line) {
        bool holds = false;
        forEachInnerLineEnd(line, [&](std::size_t) { holds = true; });
        return holds;
    }

    // Where the written line's byte `at` came from in the line as read.
    static std::size_t readAt(std::span<const ColumnPiece> pieces, std::size_t at) {
        auto piece = pieces.begin();
        for (auto next = piece + 1; next != pieces.end() && next->written <= at; ++next)
            piece = next;
        return piece->read + (at - piece->written);
    }

    // Kept out of beforeLine(), so that a whole line costs no more than
    // the look that tells it is one.
    [[gnu::noinline]] void mapLine(std::string_view written, std::string_view read,
                                   std::span<const ColumnPiece> pieces, std::int64_t readLine) {
        try {
            mapPieces(written, read, pieces, readLine);
        } catch (const std::bad_alloc &) {
            memoryRanOut_ = true;
            throw;
        }
    }

    void mapPieces(std::string_view written, std::string_view read,
                   std::span<const ColumnPiece> pieces, std::int64_t readLine) {
        if (lineEnd_.empty())
            lineEnd_ = lineEndAfter(read);
        // The whole lines counted since the last line mapped moved it on.
        mappedReadLine_ += static_cast<std::int64_t>(wholeLines_);
        if (wholeLines_ > 0 || mappings_.empty()) {
            mappings_.push_back({wholeLines_, {}});
            wholeLines_ = 0;
        }
        auto &text = mappings_.back().text;
        if (linesMapped_++ > 0)
            text += ';';
        // Each piece starts a segment, and each line JavaScript sees
        // inside this one starts a line of the map.
        struct Start {
            std::size_t written;
            std::size_t read;
            bool newLine;
        };
        std::vector<Start> starts;
        for (const auto &piece : pieces)
            starts.push_back({piece.written, piece.read, false});
        forEachInnerLineEnd(written, [&](std::size_t at) {
            const auto place = std::find_if(starts.begin(), starts.end(),
                                            [&](const Start &s) { return s.written >= at; });
            const bool replacesPiece =
                place != starts.end() && place->written == at && !place->newLine;
            const Start lineStart{at, readAt(pieces, at), true};
            if (replacesPiece)
                *place = lineStart;
            else
                starts.insert(place, lineStart);
        });
        std::size_t lineFrom = 0;
        std::int64_t writtenColumn = 0;
        bool firstOfLine = true;
        for (const auto &start : starts) {
            if (start.newLine) {
                text += ';';
                lineFrom = start.written;
                writtenColumn = 0;
                firstOfLine = true;
            } else if (start.written >= written.size() && start.written > lineFrom) {
                continue; // a piece that starts where the line ends maps nothing
            }
            const auto column = utf16Column(written.substr(lineFrom), start.written - lineFrom);
            if (!firstOfLine && column == writtenColumn)
                continue;
            const auto readColumn = utf16Column(read, start.read);
            if (!firstOfLine)
                text += ',';
            addNumber(text, column - writtenColumn);
            text += 'A'; // the one source
            addNumber(text, readLine - mappedReadLine_);
            addNumber(text, readColumn - mappedReadColumn_);
            writtenColumn = column;
            mappedReadLine_ = readLine;
            mappedReadColumn_ = readColumn;
            firstOfLine = false;
        }
        // The next line can be counted when it follows, from its start.
        nextWholeLine_ =
            mappedReadColumn_ == 0 ? static_cast<std::uint64_t>(mappedReadLine_) + 2 : 0;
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
    // The mappings, held short: a run of whole lines, each the template's
    // line after the last one mapped and mapped from its start, is
    // counted, and written out only at the end.
    static constexpr std::string_view wholeLineMapping = ";AACA";
    struct Chunk {
        std::uint64_t wholeLinesBefore;
        std::string text;
    };
    std::vector<Chunk> mappings_;
    std::uint64_t wholeLines_ = 0;
    // The number of the template's line that the next written line must
    // have to be counted whole (none before the first line is mapped).
    std::uint64_t nextWholeLine_ = 0;
    std::uint64_t linesMapped_ = 0;
    std::string_view lineEnd_;
    // Where the last segment led, counted from 0 as the map counts.
    std::int64_t mappedReadLine_ = 0;
    std::int64_t mappedReadColumn_ = 0;
    bool memoryRanOut_ = false;
};

} // namespace

std::unique_ptr<LineMap> makeLineDirectives(const std::string &templateName) {
    return std::make_unique<LineDirectives>(templateName);
}

std::unique_ptr<LineMap> makeSourceMap(const std::string &sourceUrl) {
    return std::make_unique<SourceMap>(sourceUrl);
}

std::string cStringLiteral(std::string_view text) {
    return quoted(text, "?", [](std::string &to, unsigned char byte) {
        to += '\\';
        to += static_cast<char>('0' + (byte >> 6));
        to += static_cast<char>('0' + ((byte >> 3) & 7));
        to += static_cast<char>('0' + (byte & 7));
    });
}

} // namespace corvane
