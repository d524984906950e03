#pragma once
// XML property lists: the form of the reporter's key store, crash index, summary list and
// record archives. Values: QString <string>, bool <true/>/<false/>, integers <integer>,
// double <real>, QByteArray <data>, QVariantMap <dict>, QVariantList <array>.
#include <QByteArray>
#include <QVariant>
#include <optional>

namespace dxlplist {

// Deeper documents are refused when read.
constexpr int kMaxDepth = 32;

// Null for a value of a kind the list cannot hold.
QByteArray serialize(const QVariant& value);
// None when the document is malformed, too deep or holds an unknown element.
std::optional<QVariant> parse(const QByteArray& document);

}  // namespace dxlplist
