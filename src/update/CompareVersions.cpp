#include "update/CompareVersions.h"

#include <QStringList>
#include <optional>

namespace {

// The numbers of a version text without leading zeros, as digit strings so that no length of
// number overflows; nullopt when a part is not a whole number.
std::optional<QStringList> versionNumbers(const QString& version)
{
    QStringList numbers = version.split(QLatin1Char('.'));
    for (QString& number : numbers) {
        if (number.isEmpty())
            return std::nullopt;
        for (const QChar c : number) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        while (number.size() > 1 && number.startsWith(QLatin1Char('0')))
            number.remove(0, 1);
    }
    return numbers;
}

// -1, 0 or 1 as a is smaller than, equal to or greater than b (both digit strings without
// leading zeros).
int compareNumbers(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

bool compareVersions(const QString& offered, const QString& running)
{
    const std::optional<QStringList> a = versionNumbers(offered);
    const std::optional<QStringList> b = versionNumbers(running);
    if (!a || !b)
        return false;
    const qsizetype count = std::max(a->size(), b->size());
    const QString zero = QStringLiteral("0");
    for (qsizetype i = 0; i < count; ++i) {
        const int order =
            compareNumbers(i < a->size() ? a->at(i) : zero, i < b->size() ? b->at(i) : zero);
        if (order != 0)
            return order > 0;
    }
    return false;
}
