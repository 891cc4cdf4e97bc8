#include "app/shell/redaction.h"

#include "app/shell/program_identity.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

namespace korvex::shell {
namespace {

// UseUnicodePropertiesOption makes \b, \w and \s count letters and digits of every script, so a name glued to
// a Chinese character is not a field name and a token glued to one is not a token.
constexpr auto UNICODE = QRegularExpression::UseUnicodePropertiesOption;

const QString PEM_MASK = QStringLiteral("[已脱敏：私钥]");
const QString FIELD_MASK = QStringLiteral("[已脱敏：授权或凭据信息]");
const QString JWT_MASK = QStringLiteral("[已脱敏：令牌]");
const QString LONG_SECRET_MASK = QStringLiteral("[已脱敏：长凭证字段]");

struct Patterns {
    QRegularExpression pem;
    QRegularExpression field;
    QRegularExpression jwt;
    QRegularExpression long_secret;
};

QRegularExpression compiled(const QString& pattern, QRegularExpression::PatternOptions options)
{
    QRegularExpression expression(pattern, options | UNICODE);
    expression.optimize();  // compile now, once, not on the first match of some later thread
    return expression;
}

const Patterns& patterns()
{
    static const Patterns compiled_patterns = [] {
        const QString marker = QStringLiteral("(?:[A-Z0-9 ]+ )?PRIVATE KEY-----");
        // Two-word names also count written together or joined by one underscore, space or hyphen.
        const QString names = QStringLiteral(
            "code[_ -]?pepper|code|access[_ -]?token|refresh[_ -]?token|admin[_ -]?token|token|authorization|"
            "bearer|api[_ -]?key|private[_ -]?key|device[_ -]?key|secret|password|passwd|signature|payload");
        return Patterns{
            compiled(QStringLiteral("-----BEGIN ") + marker + QStringLiteral("(?:.*?-----END ") + marker +
                         QStringLiteral("|.*\\z)"),
                     QRegularExpression::DotMatchesEverythingOption),
            compiled(QStringLiteral("(?:[\"']?(?<![\\p{L}\\p{N}_])(?:") + names +
                         QStringLiteral(")[\"']?|密钥|令牌|密码)\\s*[:：=]"),
                     QRegularExpression::CaseInsensitiveOption),
            compiled(QStringLiteral("\\beyJ[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\b"),
                     QRegularExpression::NoPatternOption),
            compiled(QStringLiteral("[A-Za-z0-9_+/=-]{40,}"), QRegularExpression::NoPatternOption),
        };
    }();
    return compiled_patterns;
}

QString mask_field_lines(const QString& text, const QRegularExpression& field)
{
    // Only the line feed cuts lines: a carriage return stays with its line, and goes when the line is masked.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (field.match(line).hasMatch())
            line = FIELD_MASK;
    }
    return lines.join(QLatin1Char('\n'));
}

// Long runs of token characters are masked, except inside paths of the program's own assets: an icon's path is
// no credential, and a log that hides it cannot say which file was missing.
QString mask_long_runs(const QString& text, const QRegularExpression& long_secret)
{
    static const QString assets = QString::fromStdString(assets_folder().string());
    std::vector<std::pair<qsizetype, qsizetype>> kept;
    for (qsizetype at = text.indexOf(assets); at >= 0 && !assets.isEmpty(); at = text.indexOf(assets, at + 1)) {
        qsizetype end = at + assets.size();
        while (end < text.size() && !text[end].isSpace() && !QStringLiteral("'\"<>|").contains(text[end]))
            ++end;
        kept.emplace_back(at, end);
    }
    QString out;
    qsizetype done = 0;
    for (auto it = long_secret.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const bool inside = std::any_of(kept.begin(), kept.end(), [&](const auto& span) {
            return match.capturedStart() >= span.first && match.capturedEnd() <= span.second;
        });
        if (inside)
            continue;
        out += text.mid(done, match.capturedStart() - done) + LONG_SECRET_MASK;
        done = match.capturedEnd();
    }
    return out + text.mid(done);
}

}  // namespace

QString redact_sensitive(const QString& value)
{
    const Patterns& p = patterns();
    QString text = value;
    text.replace(p.pem, PEM_MASK);
    text = mask_field_lines(text, p.field);
    text.replace(p.jwt, JWT_MASK);
    return mask_long_runs(text, p.long_secret);
}

std::string redact_sensitive(std::string_view value)
{
    return redact_sensitive(QString::fromUtf8(value.data(), qsizetype(value.size()))).toStdString();
}

}  // namespace korvex::shell
