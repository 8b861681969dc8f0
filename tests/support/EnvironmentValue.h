#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The environment variable `name` set to `value` (unset when null) for the life of the scope,
// then put back as it was, set or unset, however the test ends.
class EnvironmentValue final
{
public:
    EnvironmentValue(const char* name, const QString* value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_was(qgetenv(name))
    {
        if (value)
            qputenv(m_name, value->toLocal8Bit());
        else
            qunsetenv(m_name);
    }
    ~EnvironmentValue()
    {
        if (m_had)
            qputenv(m_name, m_was);
        else
            qunsetenv(m_name);
    }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_was;
};
