#pragma once

#include <QByteArray>
#include <utility>

// A QR symbol from libqrencode: the smallest version that holds the data and the mask the
// standard's penalty rules choose. The one place the program calls the QR encoder.
class QrCode final
{
public:
    enum class Level
    {
        L,
        M,
        Q,
        H
    };
    enum class Failure
    {
        None,
        TooLong,
        Invalid
    };

    // The bytes as they stand, in byte mode.
    static QrCode fromBytes(const QByteArray& bytes, Level level);
    // Text without NUL bytes, split into segments so that each takes the densest mode
    // (numeric, alphanumeric or byte).
    static QrCode fromText(const QByteArray& text, Level level);

    explicit QrCode(Failure failure) : m_failure(failure) {}
    // modules: width × width bytes, row by row, 1 for a dark module and 0 for a light one.
    QrCode(int width, QByteArray modules) : m_width(width), m_modules(std::move(modules)) {}

    // Why encoding failed, or None.
    Failure failure() const { return m_failure; }
    // Modules per side; 0 when encoding failed.
    int width() const { return m_width; }
    bool isDark(int x, int y) const { return m_modules.at(y * m_width + x) != 0; }

private:
    Failure m_failure = Failure::None;
    int m_width = 0;
    QByteArray m_modules;
};
