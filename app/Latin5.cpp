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
        char byte = '?';
        bool done = false;
        for (const Swap &s : kSwaps) {
            if (s.unicode == u) {
                byte = char(s.byte);
                done = true;
            }
        }
        if (!done && u < 0x100) {
            bool replaced = false;
            for (const Swap &s : kSwaps)
                replaced = replaced || s.byte == u;
            if (!replaced)
                byte = char(u);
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

} // namespace Latin5
