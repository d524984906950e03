/*
 * Turns QVariant trees into XML property lists and back. Both directions recurse one call per
 * nested value, carry the depth along and give up on the whole document at the first value they
 * cannot handle, so callers get a complete result or none. The reader's branches each end just
 * after their own element, which lets the dictionary and array loops go on to the next one.
 */
#include "crashreporter/util/DxlPropertyList.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace dxlplist {

namespace {

// False means the output is already partly written and must be thrown away, as serialize does.
bool writeValue(QXmlStreamWriter& w, const QVariant& v, int depth) {
  // The top value has depth 0, so 33 nested levels pass and the next is refused.
  if (depth > kMaxDepth) return false;
  switch (v.typeId()) {
    case QMetaType::QString:
      w.writeTextElement("string", v.toString());
      return true;
    case QMetaType::Bool:
      w.writeEmptyElement(v.toBool() ? "true" : "false");
      return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::UShort:
      w.writeTextElement("integer", QString::number(v.toLongLong()));
      return true;
    // Kept apart from the signed kinds: a value above 9223372036854775807 would turn negative
    // through toLongLong.
    case QMetaType::ULongLong:
      w.writeTextElement("integer", QString::number(v.toULongLong()));
      return true;
    case QMetaType::Double:
    case QMetaType::Float:
      // Seventeen significant digits bring any finite double back exactly; 0.1 is written as
      // 0.10000000000000001.
      w.writeTextElement("real", QString::number(v.toDouble(), 'g', 17));
      return true;
    case QMetaType::QByteArray:
      w.writeTextElement("data", QString::fromLatin1(v.toByteArray().toBase64()));
      return true;
    case QMetaType::QVariantMap: {
      w.writeStartElement("dict");
      const QVariantMap m = v.toMap();
      for (auto it = m.begin(); it != m.end(); ++it) {
        w.writeTextElement("key", it.key());
        if (!writeValue(w, it.value(), depth + 1)) return false;
      }
      w.writeEndElement();
      return true;
    }
    case QMetaType::QVariantList: {
      w.writeStartElement("array");
      for (const QVariant& e : v.toList())
        if (!writeValue(w, e, depth + 1)) return false;
      w.writeEndElement();
      return true;
    }
    default:
      return false;
  }
}

// Reads the value whose start element the reader stands on; leaves it after the end element.
std::optional<QVariant> readValue(QXmlStreamReader& r, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  const QStringView name = r.name();
  if (name == u"string") return QVariant(r.readElementText());
  if (name == u"integer") {
    bool ok = false;
    // Integers of every width come back as qint64, so a caller that stored an int must convert.
    qint64 v = r.readElementText().trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return QVariant(v);
  }
  if (name == u"real") {
    bool ok = false;
    double v = r.readElementText().trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
    return QVariant(v);
  }
  if (name == u"true" || name == u"false") {
    bool v = name == u"true";
    // Moves past the end tag, where readElementText leaves the reader in the other scalar
    // branches.
    r.skipCurrentElement();
    return QVariant(v);
  }
  if (name == u"data") {
    auto decoded = QByteArray::fromBase64Encoding(r.readElementText().simplified().toLatin1());
    if (!decoded) return std::nullopt;
    return QVariant(*decoded);
  }
  // Keys and values must alternate. A repeated key keeps its last value.
  if (name == u"dict") {
    QVariantMap m;
    while (r.readNextStartElement()) {
      if (r.name() != u"key") return std::nullopt;
      QString key = r.readElementText();
      if (!r.readNextStartElement()) return std::nullopt;
      auto value = readValue(r, depth + 1);
      if (!value) return std::nullopt;
      m.insert(key, *value);
    }
    // readNextStartElement returns false both at the closing tag and on broken XML; only the error
    // state tells a finished dictionary from a cut-off one.
    if (r.hasError()) return std::nullopt;
    return QVariant(m);
  }
  if (name == u"array") {
    QVariantList l;
    while (r.readNextStartElement()) {
      auto value = readValue(r, depth + 1);
      if (!value) return std::nullopt;
      l.append(*value);
    }
    if (r.hasError()) return std::nullopt;
    return QVariant(l);
  }
  return std::nullopt;
}

}  // namespace

QByteArray serialize(const QVariant& value) {
  QByteArray out;
  QXmlStreamWriter w(&out);
  w.setAutoFormatting(true);
  w.writeStartDocument();
  w.writeStartElement("plist");
  w.writeAttribute("version", "1.0");
  // An unsupported value anywhere in the tree discards everything written so far, so half a
  // document is never returned.
  if (!writeValue(w, value, 0)) return QByteArray();
  w.writeEndElement();
  w.writeEndDocument();
  return out;
}

std::optional<QVariant> parse(const QByteArray& document) {
  QXmlStreamReader r(document);
  if (!r.readNextStartElement() || r.name() != u"plist") return std::nullopt;
  if (!r.readNextStartElement()) return std::nullopt;
  auto value = readValue(r, 0);
  if (!value) return std::nullopt;
  // Nothing but the closing tag may follow.
  if (r.readNextStartElement() || r.hasError()) return std::nullopt;
  return value;
}

}  // namespace dxlplist
