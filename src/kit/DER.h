#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Just enough ASN.1 DER to walk an X.509 certificate's outer structure, render
// its names and read its times. It validates nothing but what it is asked to.
namespace DER {

// One tag-length-value element; offsets index the array it was read from.
struct Element {
    quint8 tag = 0;
    qsizetype start = 0;
    qsizetype contentStart = 0;
    qsizetype end = 0; // exclusive

    bool operator==(const Element&) const = default;
};

std::optional<Element> read(const QByteArray& bytes, qsizetype offset);
// Whether the element, and everything in it, is in the one encoding DER
// allows for its value (X.690 10 and 11): tags in one byte, lengths in the
// fewest bytes, children filling their parent, SEQUENCE and SET constructed
// and nothing else of the universal class, BOOLEAN, INTEGER, BIT STRING and
// NULL in their single form.
bool isDistinguished(const QByteArray& bytes, const Element& element);
// The consecutive elements inside the element's content; stops at the first
// one that cannot be read or runs past the parent.
QList<Element> children(const QByteArray& bytes, const Element& parent);
// An X.501 Name as "CN=example, O=Org", in certificate order.
QString name(const QByteArray& bytes, const Element& element);
// A UTCTime or GeneralizedTime ending in "Z", in UTC.
std::optional<QDateTime> time(const QByteArray& bytes, const Element& element);

}
