#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Properties the designer stores as hex-encoded Delphi binary streams.

// The dataset and variable lists of older templates (the root's PropData). Each entry reads
// like an attribute list, e.g. ` DataSetName="A"`.
struct BinaryLists
{
    QStringList datasets;
    QStringList variables;
    bool damaged = false; // what was read before the damage is kept
};
BinaryLists decodeBinaryLists(const QString& hex);

// An embedded picture (Picture.PropData): the Delphi graphic class and the image file bytes.
struct EmbeddedPicture
{
    QString className;
    QByteArray data;
    QString problem; // why it cannot be used, e.g. "is truncated"; empty when fine
};
EmbeddedPicture unpackPictureProperty(const QString& hex);
