/*
 * Checks that getVersionInfo returns the text built into the program for each version item, and
 * empty text for items it does not carry.
 */
#include "app/VersionInfo.h"

#include <gtest/gtest.h>

namespace {

TEST(VersionInfo, CarriesTheItemsOfTheProgramFile)
{
    const std::pair<VersionItem, QString> items[] = {
        {vtCompanyName, QStringLiteral("Quillbay")},
        {vtFileDescription, QStringLiteral("printServer")},
        {vtFileVersion, QStringLiteral("7.4.0.18")},
        {vtInternalName, QString()},
        {vtLegalCopyright, QString()},
        {vtLegalTradeMark, QString()},
        {vtOriginalFileName, QString()},
        {vtProductName, QStringLiteral("Vivivaz Ivavoz Odeve Dededi")},
        {vtProductVersion, QStringLiteral("7.4")},
        {vtComments, QString()},
    };
    for (const auto& [item, text] : items)
        EXPECT_EQ(getVersionInfo(item), text) << static_cast<int>(item);
    // vtComments is the tenth item, counting from 0.
    EXPECT_EQ(static_cast<int>(vtComments), 9);
}

} // namespace
