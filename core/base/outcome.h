#pragma once
// What a step of the core hands back: done, or why not, in the words the person
// reads. The core never shows anything itself; whoever called it (a command of
// the window, a command-line program) decides how the text reaches the person,
// and branches on the kind, never on the wording.
#include <string>
#include <utility>

namespace quenvale {

enum class OutcomeKind {
    Done,
    NotFound,    // the file or folder is not there
    Exists,      // the target name is taken; nothing was replaced
    FileError,   // the file system refused (rights, space, a path it cannot take)
    Unreadable,  // the file is there but holds no picture that can be read
    Refused,     // the request or its target is not one that can be served
    Cancelled,
};

// How loudly the text should reach the person. A step that was done may still
// carry a note (something worth knowing) or a warning (something went less
// well than asked); a step that failed is always an error.
enum class Severity { Quiet, Note, Warning, Error };

class [[nodiscard]] Outcome {
public:
    Outcome() = default;  // done, nothing to say

    static Outcome Note(std::string text) { return {OutcomeKind::Done, Severity::Note, std::move(text)}; }
    static Outcome Warning(std::string text)
    {
        return {OutcomeKind::Done, Severity::Warning, std::move(text)};
    }
    static Outcome Failed(OutcomeKind kind, std::string text)
    {
        return {kind, Severity::Error, std::move(text)};
    }

    bool Ok() const { return m_kind == OutcomeKind::Done; }
    explicit operator bool() const { return Ok(); }
    OutcomeKind Kind() const { return m_kind; }
    Severity Level() const { return m_severity; }
    // Empty exactly for a quiet success.
    const std::string& Text() const { return m_text; }

private:
    Outcome(OutcomeKind kind, Severity severity, std::string text)
        : m_kind(kind), m_severity(severity), m_text(std::move(text))
    {
    }

    OutcomeKind m_kind = OutcomeKind::Done;
    Severity m_severity = Severity::Quiet;
    std::string m_text;
};

}  // namespace quenvale
