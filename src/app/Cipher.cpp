#include "app/Cipher.h"

#include "app/ProgramSettings.h"

#include <array>
#include <utility>

const QString kDefaultIdentifierKey = QStringLiteral("Hq5mZt2XwVb9LcKp3NdR");

namespace {

// One state for the whole program, as the service's counterpart has it; every operation sets
// it up afresh, so nothing carries over between calls. Used only on the UI thread.
struct CipherState
{
    std::array<int, 256> state{};
    std::array<int, 256> keyTable{};
    int i = 0;
    int j = 0;
};

CipherState& cipherState()
{
    static CipherState s;
    return s;
}

int nextKeystreamByte()
{
    CipherState& s = cipherState();
    s.i = (s.i + 1) % 256;
    s.j = (s.j + s.state[s.i]) % 256;
    std::swap(s.state[s.i], s.state[s.j]);
    return s.state[(s.state[s.i] + s.state[s.j]) % 256];
}

QString effectiveKey()
{
    const QString& key = appSetting().identifierKey;
    return key.isEmpty() ? kDefaultIdentifierKey : key;
}

} // namespace

void prepareCipherKey(const QString& key)
{
    CipherState& s = cipherState();
    const qsizetype n = key.size();
    for (int i = 0; i < 256; ++i) {
        // Only the low 8 bits of a key code unit count, since the sums are taken modulo 256.
        s.keyTable[i] = n > 0 ? key.at(i % n).unicode() : 0;
        s.state[i] = i;
    }
    int j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + s.state[i] + s.keyTable[i]) % 256;
        std::swap(s.state[i], s.state[j]);
    }
    s.i = 0;
    s.j = 0;
}

QString encryptText(const QString& plainText, const QString& key)
{
    prepareCipherKey(key);
    QString out;
    out.reserve(plainText.size() * 4);
    for (const QChar c : plainText) {
        const int unit = c.unicode() ^ nextKeystreamByte();
        out += QString::number(unit);
        out += QLatin1Char('#');
    }
    return out;
}

QString decryptText(const QString& identifierText, const QString& key)
{
    QList<char16_t> units;
    qsizetype from = 0;
    for (;;) {
        const qsizetype hash = identifierText.indexOf(QLatin1Char('#'), from);
        if (hash < 0)
            break;
        bool ok = false;
        const int value = QStringView(identifierText).mid(from, hash - from).toInt(&ok);
        // Keep the low 16 bits: 70000 reads as 4464, -1 as 65535; a non-number as 0.
        units.append(ok ? static_cast<char16_t>(static_cast<quint32>(value) & 0xFFFFu) : u'\0');
        from = hash + 1;
    }

    prepareCipherKey(key);
    QString plain;
    plain.reserve(units.size());
    for (const char16_t unit : units)
        plain += QChar(static_cast<char16_t>(unit ^ nextKeystreamByte()));
    return plain;
}

QString encryptIdentifier(const QString& plainText)
{
    return encryptText(plainText, effectiveKey());
}

QString decryptIdentifier(const QString& identifierText)
{
    return decryptText(identifierText, effectiveKey());
}
