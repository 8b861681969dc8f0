/*
 * Returns the fixed text of each version item; items without a text return an empty string.
 */
#include "app/VersionInfo.h"

// Two levels, so the version macros expand before being stringized: major 3 and minor 1 give
// "3.1".
#define PRINTSERVER_STRINGIFY2(x) #x
#define PRINTSERVER_STRINGIFY(x) PRINTSERVER_STRINGIFY2(x)

QString getVersionInfo(VersionItem item)
{
    switch (item) {
    case vtCompanyName:
        return QStringLiteral("Quillbay");
    case vtFileDescription:
        return QStringLiteral("printServer");
    case vtFileVersion:
        return QStringLiteral(PRINTSERVER_VERSION);
    case vtProductName:
        return QStringLiteral("Vivivaz Ivavoz Odeve Dededi");
    case vtProductVersion:
        return QStringLiteral(PRINTSERVER_STRINGIFY(
            PRINTSERVER_VERSION_MAJOR) "." PRINTSERVER_STRINGIFY(PRINTSERVER_VERSION_MINOR));
    case vtInternalName:
    case vtLegalCopyright:
    case vtLegalTradeMark:
    case vtOriginalFileName:
    case vtComments:
        break;
    }
    return QString();
}
