#include "data/transcript/voice_commands.h"

#include "data/transcript/transcript_text_rules.h"

#include <QRegularExpression>

#include <vector>

namespace quorlin {
namespace {

using namespace transcript_text;

// "Not right after a determiner and one space or tab". PCRE2 needs every top-level branch of a
// look-behind to have a fixed length, hence one branch per word.
constexpr const char* kNotAfterDeterminer = R"((?<!\bthe[ \t]|\ba[ \t]|\ban[ \t]|\bthis[ \t]|\bthat[ \t])"
                                            R"(|\bmy[ \t]|\byour[ \t]|\bhis[ \t]|\bher[ \t]|\bits[ \t])"
                                            R"(|\bour[ \t]|\btheir[ \t]))";

QRegularExpression caseless(const QString& pattern) {
    return compilePattern(asciiCaseless(pattern));
}

QString guarded(const char* core) {
    return QString::fromLatin1(kNotAfterDeterminer) + QString::fromLatin1(core);
}

// For a core that starts with "\b": that cheap test goes in front of the guard. Both are zero-width tests
// of the same position, so the order does not change what matches, but most positions now fail before the
// twelve look-behind branches run.
QString wordStartGuarded(const char* core) {
    Q_ASSERT(QLatin1String(core).startsWith(QLatin1String("\\b")));
    return QStringLiteral("\\b") + guarded(core + 2);
}

struct CommandRule {
    QRegularExpression core; // the command without the blanks in front of it
    QString replacement;
};

// Applied in this order. Every command also swallows the spaces and tabs in front of it; that part is
// not in the patterns but added while replacing (see replaceCommand), because a leading [ \t]* would make
// every search over a long run of blanks quadratic.
const std::vector<CommandRule>& commandRules() {
    static const std::vector<CommandRule> rules = [] {
        std::vector<CommandRule> r;
        auto add = [&r](const QString& pattern, QChar marker) {
            r.push_back({caseless(pattern), QString(marker)});
        };
        add(wordStartGuarded(
                R"(\b(?:(?:next|new)[ \t]+line|(?:press[ \t]+)?shift[ \t-]*(?:enter|return))\b[.,!?]*[ \t]*)"),
            QChar(u'\n'));
        add(wordStartGuarded(R"(\b(?:next|new|resume)[ \t]+(?:note|dictation|dictating)\b[.,!?:]*[ \t]*)"),
            kDictationBoundary);
        add(wordStartGuarded(R"(\b(?:end|stop)[ \t]+(?:note|dictation|dictating)\b[.,!?:]*[ \t]*)"),
            kDictationClose);
        add(wordStartGuarded(R"(\b(?:(?:next|new)[ \t]+paragraph|press[ \t]+enter)\b[.,!?]*[ \t]*)"),
            kParagraphSep);
        add(QStringLiteral(R"(\b(?:create[ \t]+(?:a[ \t]+)?|)") +
                guarded(R"((?:new|next)[ \t]+)task\b[.,!?:]*[ \t]*)"),
            kTaskOpen);
        add(QStringLiteral(R"(\bend[ \t]+task\b[.,!?]*[ \t]*)"), kTaskClose);
        add(wordStartGuarded(R"(\b(?:new|next)[ \t]+meeting\b[.,!?:]*[ \t]*)"), kMeetingOpen);
        add(QStringLiteral(R"(\bend[ \t]+meeting\b[.,!?]*[ \t]*)"), kMeetingClose);
        add(QStringLiteral(
                R"(\bsend[ \t]+(?:(?:this|that|it|the[ \t]+message)[ \t]+)?to[ \t]+claude\b[.,!?]*[ \t]*)"),
            kClaudeSend);
        return r;
    }();
    return rules;
}

// Replaces every match, left to right, writing the result into out (whose buffer is reused from pass to
// pass); false when nothing matched. The leftmost match of "[ \t]*" + core starts at the beginning of the
// blank run in front of the leftmost core match (but not before the end of the previous match), so
// extending each core match backwards over blanks gives the same result in linear time.
bool replaceCommand(const QString& text, const CommandRule& rule, bool cleanUtf16, QString& out) {
    QRegularExpressionMatchIterator it = rule.core.globalMatch(cleanUtf16 ? text : regexSubject(text));
    if (!it.hasNext())
        return false;
    out.truncate(0);
    out.reserve(text.size());
    qsizetype done = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        qsizetype start = m.capturedStart();
        while (start > done && isBlank(text[start - 1]))
            --start;
        out.append(QStringView(text).mid(done, start - done));
        out.append(rule.replacement);
        done = m.capturedEnd();
    }
    out.append(QStringView(text).mid(done));
    return true;
}

// Start of the longest suffix made only of characters that a trailing command can consist of. A match
// anchored at the end lies inside it, so the search can start there (look-behinds still see the text
// before it). Keeps per-chunk calls cheap on long texts.
qsizetype commandTailStart(const QString& text) {
    qsizetype i = text.size();
    while (i > 0) {
        const QChar c = text[i - 1];
        if (!(isAsciiLetter(c) || isBlank(c) || c == u'.' || c == u',' || c == u'!' || c == u'?' ||
              c == u':'))
            break;
        --i;
    }
    return i;
}

} // namespace

QString applyVoiceCommands(const QString& text) {
    if (text.isEmpty())
        return text;
    // Replacements never pair up or split surrogates, so one check serves all passes.
    const bool cleanUtf16 = !hasUnpairedSurrogate(text);
    QString current = text;
    QString spare;
    for (const CommandRule& rule : commandRules())
        if (replaceCommand(current, rule, cleanUtf16, spare))
            current.swap(spare);
    return current;
}

bool containsVoiceCommand(const QString& text) {
    return !text.isEmpty() && applyVoiceCommands(text) != text;
}

CommandOpenerSplit splitTrailingCommandOpener(const QString& text) {
    static const QRegularExpression opener = caseless(QStringLiteral(
        R"((?:^|[ \t])((?:(?:the|a|an|this|that|my|your|his|her|its|our|their)[ \t]+)?)"
        R"((?:new|next|press(?:[ \t]+shift)?|shift|create(?:[ \t]+a)?|send|end|stop)[.,!?]*)\z)"));
    const QString trimmed = ecmaTrimmedEnd(text);
    if (!trimmed.isEmpty()) {
        const QRegularExpressionMatch m = opener.match(regexSubject(trimmed), commandTailStart(trimmed));
        if (m.hasMatch())
            return {trimmed.left(m.capturedStart()), trimmed.mid(m.capturedStart(1), m.capturedLength(1))};
    }
    return {text, QString()};
}

std::optional<TrailingUnitCommand> matchTrailingUnitCommand(const QString& text) {
    struct UnitRule {
        QRegularExpression re;
        QChar marker;
    };
    static const std::vector<UnitRule> rules = [] {
        std::vector<UnitRule> r;
        auto add = [&r](const QString& pattern, QChar marker) { r.push_back({caseless(pattern), marker}); };
        add(wordStartGuarded(R"(\b((?:next|new|resume)[ \t]+(?:note|dictation|dictating))\b[.,!?:]*\z)"),
            kDictationBoundary);
        add(wordStartGuarded(R"(\b((?:end|stop)[ \t]+(?:note|dictation|dictating))\b[.,!?:]*\z)"),
            kDictationClose);
        add(QStringLiteral(R"(\b(end[ \t]+task)\b[.,!?]*\z)"), kTaskClose);
        add(QStringLiteral(R"(\b(create[ \t]+(?:a[ \t]+)?task)\b[.,!?:]*\z)"), kTaskOpen);
        add(wordStartGuarded(R"(\b((?:new|next)[ \t]+task)\b[.,!?:]*\z)"), kTaskOpen);
        add(QStringLiteral(R"(\b(end[ \t]+meeting)\b[.,!?]*\z)"), kMeetingClose);
        add(wordStartGuarded(R"(\b((?:new|next)[ \t]+meeting)\b[.,!?:]*\z)"), kMeetingOpen);
        return r;
    }();
    const QString trimmed = ecmaTrimmedEnd(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString subject = regexSubject(trimmed);
    const qsizetype from = commandTailStart(trimmed);
    for (const UnitRule& rule : rules) {
        const QRegularExpressionMatch m = rule.re.match(subject, from);
        if (m.hasMatch())
            return TrailingUnitCommand{rule.marker, trimmed.mid(m.capturedStart(1), m.capturedLength(1))};
    }
    return std::nullopt;
}

bool matchesPlayListeningCommand(const QString& text) {
    // Matched on lower-cased text, so these are case-sensitive.
    static const std::vector<QRegularExpression> patterns{
        compilePattern(QStringLiteral(R"(\bplay\b[ \ta-z]{0,24}\blisten(?:ing)?\b)")),
        compilePattern(QStringLiteral(R"(\bstart(?:[ \t]+the)?[ \t]+listen(?:ing)?\b)")),
        compilePattern(QStringLiteral(R"(\bplay(?:[ \t]+(?:the|my))?[ \t]+list\b)")),
    };
    const QString lower = ecmaTrimmed(text.toLower());
    if (lower.isEmpty())
        return false;
    const QString subject = regexSubject(lower);
    for (const QRegularExpression& re : patterns)
        if (re.match(subject).hasMatch())
            return true;
    return false;
}

} // namespace quorlin
