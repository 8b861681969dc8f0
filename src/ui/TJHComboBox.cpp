#include "ui/TJHComboBox.h"

#include <QCollator>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>
#include <stdexcept>

namespace {

// A value loaded from a list file is at most this long; longer text stays with the item.
constexpr qsizetype kMaxValueLength = 256;

QString decodeListFile(const QByteArray& bytes)
{
    // A byte-order mark selects its encoding; anything else is read as the system's 8-bit
    // encoding, which is UTF-8 here.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16, QStringDecoder::Flag::ConvertInitialBom);
        QString text = decoder(bytes);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text;
    }
    return QString::fromLocal8Bit(bytes);
}

// Splits text into lines at CR LF, LF or CR; a final line end does not start another line.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    QString current;
    bool open = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines.append(current);
            current.clear();
            open = false;
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        } else {
            current.append(c);
            open = true;
        }
    }
    if (open)
        lines.append(current);
    return lines;
}

} // namespace

TJHComboBox::TJHComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    // However the list is emptied (QComboBox::clear(), removing every item), its values go with
    // it, so a value can never outlive its item and be read back for a later entry.
    const auto dropValuesWhenEmpty = [this] {
        if (count() == 0)
            m_valueList.clear();
    };
    connect(model(), &QAbstractItemModel::rowsRemoved, this, dropValuesWhenEmpty);
    connect(model(), &QAbstractItemModel::modelReset, this, dropValuesWhenEmpty);
}

TJHComboBox::~TJHComboBox() = default;

void TJHComboBox::setValueList(const QStringList& values)
{
    m_valueList = values;
}

QString TJHComboBox::Actual()
{
    const int index = currentIndex();
    m_actual = (index >= 0 && index < m_valueList.size()) ? m_valueList.at(index) : QString();
    return m_actual;
}

int TJHComboBox::ActualInt() const
{
    bool ok = false;
    const int value = m_actual.trimmed().toInt(&ok);
    return ok ? value : 0;
}

void TJHComboBox::Clear()
{
    clear();
    m_valueList.clear(); // also when the list had values but no items
}

void TJHComboBox::Sort()
{
    const int items = count();
    const bool keepValues = m_valueList.size() >= items;
    QStringList lines;
    lines.reserve(items);
    for (int i = 0; i < items; ++i)
        lines.append(itemText(i) + u';' + (keepValues ? m_valueList.at(i) : QString()));

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(lines.begin(), lines.end(), [&collator](const QString& a, const QString& b) {
        return collator.compare(a, b) < 0;
    });

    Clear();
    for (const QString& line : std::as_const(lines)) {
        const qsizetype cut = line.indexOf(u';');
        addItem(line.left(cut));
        m_valueList.append(line.mid(cut + 1));
    }
    setCurrentIndex(-1);
}

void TJHComboBox::LoadFromFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot open file \"" + fileName.toStdString() + "\". " +
                                 file.errorString().toStdString());
    const QStringList lines = splitLines(decodeListFile(file.readAll()));

    m_valueList.clear();
    clear();
    for (const QString& line : lines) {
        const qsizetype semicolon = line.indexOf(u';'); // -1 when there is none
        // Without a ";" the value is the start of the line and the item keeps the whole line.
        const qsizetype valueStart = semicolon + 1;
        m_valueList.append(line.mid(valueStart, kMaxValueLength));
        QString item = line;
        if (semicolon >= 0)
            item.remove(semicolon, kMaxValueLength);
        addItem(item);
    }
}

void TJHComboBox::SaveToFile(const QString& fileName) const
{
    QByteArray bytes;
    for (int i = 0; i < count(); ++i) {
        if (i >= m_valueList.size())
            throw std::out_of_range("List index out of bounds (" + std::to_string(i) + ")");
        bytes += (itemText(i) + u';' + m_valueList.at(i)).toLocal8Bit();
        bytes += "\r\n";
    }
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("Cannot create file \"" + fileName.toStdString() + "\". " +
                                 file.errorString().toStdString());
}
