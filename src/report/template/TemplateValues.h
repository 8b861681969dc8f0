#pragma once

#include "report/template/TemplateLoading.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <array>
#include <cstddef>

// Reads the values of a template's attributes: numbers with either decimal separator, truth
// values in any letter case, enumerations by name or order value, Delphi colours, embedded
// pictures. A value that cannot be read is logged once and its default used; a value no page
// could hold is refused with a ReportError naming the template.
class TemplateValues final
{
public:
    TemplateValues(const QString& templateName, const LoaderLog& logOnce);

    const QString& templateName() const { return m_name; }
    // Sends "Template <name>: <message>" to the log, once.
    void note(const QString& message) const;
    [[noreturn]] void fail(const QString& cause) const;

    double number(const QString& value, const QString& key) const;
    static bool boolean(const QString& value);
    int integer(const QString& value, const QString& key) const;
    // A position or size in report px, refused beyond any page.
    double geometry(const QString& value, const QString& key) const;
    // FMX reports store colours as ARGB instead of Delphi's BGR and system colours.
    void setFmxColours(bool on) { m_fmxColours = on; }
    QColor colour(const QString& value, const QString& key) const;
    // An embedded picture property (Picture.PropData, BackPicture.PropData); null when it
    // cannot be drawn.
    QImage picture(const QString& hex, const QString& objectName) const;
    // FR 6 stores some texts as UTF-16LE hex.
    static QString utf16Hex(const QString& hex);

    // An enumeration by name (without regard to case) or by its order value.
    template <typename E, std::size_t N>
    E enumeration(const QString& value, const std::array<const char*, N>& names, E fallback,
                  const QString& key) const
    {
        for (std::size_t i = 0; i < N; ++i)
            if (value.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
                return static_cast<E>(i);
        bool ok = false;
        const int index = value.toInt(&ok);
        if (ok && index >= 0 && static_cast<std::size_t>(index) < N)
            return static_cast<E>(index);
        note(QStringLiteral("%1=\"%2\" is not known, default used").arg(key, value));
        return fallback;
    }

private:
    QImage image(const QByteArray& data, const QString& className, const QString& objectName) const;

    const QString& m_name;
    const LoaderLog& m_logOnce;
    bool m_fmxColours = false;
};
