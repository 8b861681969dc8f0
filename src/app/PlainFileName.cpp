/*
 * Rejects names that could leave their folder or hold control characters.
 */
#include "app/PlainFileName.h"

bool isPlainFileName(const QString& fileName)
{
    if (fileName.isEmpty() || fileName == u"."_qs || fileName == u".."_qs)
        return false;
    for (const QChar c : fileName) {
        // Codes below 0x20, and 0x7f, are the ASCII control characters.
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}
