#include "data/transcript/speaker_turns.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <cmath>

namespace quorlin {
namespace {

constexpr qint64 kSameTurnGapMs = 2000;

// A JSON number with a whole value that fits in 64 bits; fractions, strings and the rest are not.
std::optional<qint64> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const QCborValue cbor = QCborValue::fromJsonValue(value);
    if (cbor.isInteger()) return cbor.toInteger();
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<qint64>(d);
}

std::optional<SpeakerTurn> decodeTurn(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto speaker = wholeNumber(o.value(QLatin1String("s")));
    const auto start = wholeNumber(o.value(QLatin1String("startMs")));
    const auto end = wholeNumber(o.value(QLatin1String("endMs")));
    const QJsonValue text = o.value(QLatin1String("text"));
    if (!speaker || !start || !end || !text.isString()) return std::nullopt;
    if (*speaker < std::numeric_limits<int>::min() || *speaker > std::numeric_limits<int>::max())
        return std::nullopt;
    return SpeakerTurn{static_cast<int>(*speaker), *start, *end, text.toString()};
}

// A JSON string literal. Escapes what must be escaped plus the characters that do not survive a round
// trip as raw UTF-8: unpaired surrogates (no UTF-8 form) and U+FEFF, which Qt's JSON parser drops as a
// byte order mark wherever it stands. U+2028/U+2029 are escaped for JavaScript readers.
QByteArray jsonString(const QString& text) {
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    const qsizetype n = text.size();
    qsizetype plainFrom = 0;
    auto flushPlain = [&](qsizetype upTo) {
        if (upTo > plainFrom) out += QStringView(text).mid(plainFrom, upTo - plainFrom).toUtf8();
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        const char* escape = nullptr;
        switch (u) {
        case u'"': escape = "\\\""; break;
        case u'\\': escape = "\\\\"; break;
        case u'\n': escape = "\\n"; break;
        case u'\r': escape = "\\r"; break;
        case u'\t': escape = "\\t"; break;
        default: break;
        }
        const bool hex = u < 0x20 || u == 0xFEFF || u == 0x2028 || u == 0x2029 || c.isSurrogate();
        if (!escape && !hex) continue;
        flushPlain(i);
        plainFrom = i + 1;
        if (escape)
            out += escape;
        else
            out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
    }
    flushPlain(n);
    out += '"';
    return out;
}

// RFC 8259 forbids raw control characters (below U+0020) inside strings, but Qt's parser lets them
// through; a file that holds one is not JSON and is refused like any other malformed file.
bool hasRawControlInString(const QByteArray& json) {
    bool inString = false;
    const qsizetype n = json.size();
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(json[i]);
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c < 0x20) return true;
        if (c == '"')
            inString = false;
        else if (c == '\\' && ++i < n && static_cast<unsigned char>(json[i]) < 0x20)
            return true;
    }
    return false;
}

} // namespace

QList<SpeakerTurn>& appendWordsToTurns(QList<SpeakerTurn>& turns, const QList<DeepgramWord>& words) {
    for (const DeepgramWord& word : words) {
        if (word.speaker < 0 || word.text.isEmpty()) continue;
        SpeakerTurn* last = turns.isEmpty() ? nullptr : &turns.last();
        // Unsigned difference: exact even when the two times are far apart.
        const bool longPause = last && word.start > last->end &&
                               quint64(word.start) - quint64(last->end) > quint64(kSameTurnGapMs);
        if (!last || last->speaker != word.speaker || longPause) {
            turns.append(SpeakerTurn{word.speaker, word.start, word.end, word.text});
            continue;
        }
        last->text += u' ';
        last->text += word.text;
        last->end = std::max(last->end, word.end);
    }
    return turns;
}

QList<SpeakerTurn> sliceTurns(const QList<SpeakerTurn>& turns, qint64 fromMs, qint64 toMs) {
    QList<SpeakerTurn> slice;
    for (const SpeakerTurn& turn : turns) {
        if (turn.end <= fromMs || turn.start >= toMs) continue;
        SpeakerTurn copy = turn;
        copy.start = std::max(turn.start, fromMs) - fromMs;
        copy.end = std::min(turn.end, toMs) - fromMs;
        slice.append(copy);
    }
    return slice;
}

int distinctSpeakers(const QList<SpeakerTurn>& turns) {
    QSet<int> speakers;
    for (const SpeakerTurn& turn : turns) speakers.insert(turn.speaker);
    return int(speakers.size());
}

QString speakerSidecarPath(const QString& audioPath) {
    return audioPath + QLatin1String(".speakers.json");
}

QString encodeSpeakerSidecar(const QList<SpeakerTurn>& turns) {
    // Written by hand because QJsonObject sorts keys and the file keeps v, engine, speakers, turns in order.
    QByteArray out = R"({"v":1,"engine":"deepgram","speakers":)" +
                     QByteArray::number(distinctSpeakers(turns)) + R"(,"turns":[)";
    for (qsizetype i = 0; i < turns.size(); ++i) {
        const SpeakerTurn& t = turns[i];
        if (i > 0) out += ',';
        out += R"({"s":)" + QByteArray::number(t.speaker) + R"(,"startMs":)" + QByteArray::number(t.start) +
               R"(,"endMs":)" + QByteArray::number(t.end) + R"(,"text":)" + jsonString(t.text) + '}';
    }
    out += "]}";
    return QString::fromUtf8(out);
}

std::optional<QList<SpeakerTurn>> decodeSpeakerSidecar(const QByteArray& utf8Json) {
    if (hasRawControlInString(utf8Json)) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8Json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonValue turnsValue = doc.object().value(QLatin1String("turns"));
    if (!turnsValue.isArray()) return std::nullopt;
    const QJsonArray array = turnsValue.toArray();
    QList<SpeakerTurn> turns;
    turns.reserve(array.size());
    for (const QJsonValue& value : array) {
        auto turn = decodeTurn(value);
        if (!turn) return std::nullopt; // one bad turn spoils the file: never show a partial list
        turns.append(std::move(*turn));
    }
    return turns;
}

std::optional<QList<SpeakerTurn>> decodeSpeakerSidecar(const QString& json) {
    return decodeSpeakerSidecar(json.toUtf8());
}

} // namespace quorlin
