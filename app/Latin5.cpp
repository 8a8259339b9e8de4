#include "Latin5.h"

namespace {
// ISO-8859-9 is Latin-1 except for six positions.
struct Swap {
    unsigned char byte;
    char16_t unicode;
};
constexpr Swap kSwaps[] = {{0xD0, u'Ğ'}, {0xDD, u'İ'}, {0xDE, u'Ş'}, {0xF0, u'ğ'}, {0xFD, u'ı'}, {0xFE, u'ş'}};
} // namespace

namespace Latin5 {

QByteArray encode(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        char byte = u < 0x100 ? char(u) : '?';
        for (const Swap &s : kSwaps) {
            if (s.unicode == u)
                byte = char(s.byte);
            else if (s.byte == u) // a Latin-1 letter whose place the Turkish letters took
                byte = '?';
        }
        out.append(byte);
    }
    return out;
}

QString decode(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char b : bytes) {
        const auto byte = static_cast<unsigned char>(b);
        char16_t u = byte;
        for (const Swap &s : kSwaps) {
            if (s.byte == byte)
                u = s.unicode;
        }
        out.append(QChar(u));
    }
    return out;
}

QString firstForeignCharacter(const QString &text)
{
    if (decode(encode(text)) == text)
        return {};
    for (int i = 0; i < text.size(); ++i) {
        const int width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString one = text.mid(i, width);
        if (decode(encode(one)) != one)
            return one;
        i += width - 1;
    }
    return {};
}

} // namespace Latin5
