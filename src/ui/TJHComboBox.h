#pragma once

#include <QComboBox>
#include <QStringList>

// A drop-down list whose entries each carry a hidden value: item i of the list belongs to value
// i of ValueList(). The program's template picker shows template descriptions and keeps their
// file names as values. Nothing forces the two lists to the same length: users add and clear
// both together.
class TJHComboBox final : public QComboBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TJHComboBox)

public:
    explicit TJHComboBox(QWidget* parent = nullptr);
    ~TJHComboBox() override;

    // The value list itself, so callers add, read and clear entries in place.
    QStringList& ValueList() { return m_valueList; }
    const QStringList& ValueList() const { return m_valueList; }
    // Copies the entries of `values` into the value list.
    void setValueList(const QStringList& values);

    // The value of the selected entry, empty when nothing is selected or the value list has no
    // entry there. Remembered for ActualInt().
    QString Actual();
    // What Actual() returned last, as a whole number; 0 when empty or not a number.
    int ActualInt() const;
    // The number of values (not items).
    int Count() const { return static_cast<int>(m_valueList.size()); }

    void Clear();
    // Sorts the entries by item text without regard to letter case, each value staying with its
    // item; when there are fewer values than items, all values are dropped. Nothing is selected
    // afterwards.
    void Sort();
    // Replaces items and values with the lines of a list file ("item;value" per line).
    void LoadFromFile(const QString& fileName);
    // Writes "item;value" lines ended by CR LF. Throws std::out_of_range, writing nothing, when
    // there are fewer values than items.
    void SaveToFile(const QString& fileName) const;

private:
    QStringList m_valueList;
    QString m_actual;
};
