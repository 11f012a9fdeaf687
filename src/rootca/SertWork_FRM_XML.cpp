// The catalogue builder of the root-certificate window: the catalogue and the folders of every
// authority, made from the table of the catalogue database.
#include "rootca/SertWork_FRM.h"

#include "platform/base/qvAtomicFile.h"
#include "platform/base/qvDateTime.h"
#include "platform/base/qvException.h"
#include "support/qvCommon.h"

#include <QDir>
#include <QDockWidget>
#include <QDomDocument>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <exception>
#include <limits>

namespace {

// The decimal text of an "ID" that is a whole number; anything else cannot name a folder.
QString FolderName(const qv::Variant &id)
{
    if (id.isInteger()) {
        const std::int64_t v = id.toInt64();
        if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
            return QString::number(v);
    } else if (id.isFloat()) {
        const double v = id.toDouble();
        if (std::floor(v) == v && v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
            return QString::number(std::int64_t(v));
    } else if (id.isString()) {
        static const QRegularExpression whole(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
        bool ok = false;
        const int v = id.toString().trimmed().toInt(&ok);
        if (ok && whole.match(id.toString()).hasMatch())
            return QString::number(v);
        throw qv::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(id.toString()));
    }
    qv::ThrowVariantCastError(id, qv::VarKind::Int32);
}

// Whether a column's name can be an attribute's: the writer takes any text, so a name that would
// not read back (a blank in it, a leading digit) is found by reading it back first.
bool IsAttributeName(const QString &name)
{
    QXmlStreamReader reader(QStringLiteral("<a %1=\"\"/>").arg(name));
    reader.setNamespaceProcessing(false);
    if (reader.readNext() != QXmlStreamReader::StartDocument || reader.readNext() != QXmlStreamReader::StartElement)
        return false;
    const QXmlStreamAttributes attrs = reader.attributes();
    return attrs.size() == 1 && attrs.at(0).qualifiedName() == name && reader.readNext() == QXmlStreamReader::EndElement
        && reader.readNext() == QXmlStreamReader::EndDocument && !reader.hasError();
}

// QtXml keeps no order of attributes, so the writer gives one: the table's columns in column order,
// then any other attribute by name.
void WriteNode(QXmlStreamWriter &w, const QDomNode &node, const QStringList &columns)
{
    switch (node.nodeType()) {
    case QDomNode::ElementNode: {
        const QDomElement e = node.toElement();
        w.writeStartElement(e.tagName());
        const QDomNamedNodeMap attrs = e.attributes();
        QStringList rest;
        for (int i = 0; i < attrs.count(); ++i) {
            if (!columns.contains(attrs.item(i).nodeName()))
                rest << attrs.item(i).nodeName();
        }
        rest.sort();
        for (const QString &name : columns) {
            if (e.hasAttribute(name))
                w.writeAttribute(name, e.attribute(name));
        }
        for (const QString &name : rest)
            w.writeAttribute(name, e.attribute(name));
        for (QDomNode child = e.firstChild(); !child.isNull(); child = child.nextSibling())
            WriteNode(w, child, columns);
        w.writeEndElement();
        break;
    }
    case QDomNode::TextNode:
        w.writeCharacters(node.nodeValue());
        break;
    case QDomNode::CDATASectionNode:
        w.writeCDATA(node.nodeValue());
        break;
    case QDomNode::CommentNode:
        w.writeComment(node.nodeValue());
        break;
    case QDomNode::ProcessingInstructionNode: {
        const QDomProcessingInstruction pi = node.toProcessingInstruction();
        if (pi.target() != QLatin1String("xml"))   // the declaration is written anew
            w.writeProcessingInstruction(pi.target(), pi.data());
        break;
    }
    case QDomNode::EntityReferenceNode:
        w.writeEntityReference(node.nodeName());
        break;
    case QDomNode::DocumentTypeNode: {
        const QDomDocumentType type = node.toDocumentType();
        const QString subset = type.internalSubset();
        w.writeDTD(QStringLiteral("<!DOCTYPE %1%2>").arg(type.name(), subset.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(subset)));
        break;
    }
    default:
        break;
    }
}

// The document as UTF-8 text, whatever encoding the loaded file had; the declaration says so.
QByteArray XmlBytes(const QDomDocument &doc, const QStringList &columns)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartDocument(QStringLiteral("1.0"));
    for (QDomNode child = doc.firstChild(); !child.isNull(); child = child.nextSibling())
        WriteNode(w, child, columns);
    w.writeEndDocument();
    return out;
}

void SaveXmlDocument(const QDomDocument &doc, const QStringList &columns, const QString &path)
{
    QString error;
    if (!qv::WriteFileAtomic(path, XmlBytes(doc, columns), &error))
        throw qv::EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, error));
}

} // namespace

QDomElement TSertWorkFrm::FindCANode(const QDomElement &root) const
{
    const QDomNodeList children = root.childNodes();
    const int count = children.count();   // elements appended earlier in this run included
    const qv::Variant id = ADODataSet->FieldByName(QStringLiteral("ID"))->Value();
    for (int i = 0; i < count; ++i) {
        const QDomNode child = children.at(i);
        const qv::Variant attr = NodeAttribute(child, QStringLiteral("ID"));
        if (attr.isNull() || id.isNull())
            continue;
        // A numeric column compares numbers: a child's text that is no number fails here.
        const bool equal = id.isNumeric() ? attr.toDouble() == id.toDouble() : attr.toString() == id.toString();
        if (equal)
            return child.toElement();
    }
    return QDomElement();
}

void TSertWorkFrm::btUpdateXMLClick()
{
    ShowPanel(dpXMLUpdate);
    const QString folder = RootCAProgramFolder();
    const QString database = folder + QStringLiteral("RootCA/ROOTCASRC.mdb");
    ADODataSet->SetConnectionString(
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"%1\";Persist Security Info=False").arg(database));
    ADODataSet->SetCommandText(QStringLiteral("select * from [RootCASrc]"));
    ADODataSet->Open();
    DataSource1->CreateAllItems();
    // Every column becomes an attribute: one that cannot ends the run before anything is written.
    for (int i = 0; i < ADODataSet->FieldCount(); ++i) {
        const QString name = ADODataSet->Fields(i)->FieldName();
        if (!IsAttributeName(name))
            throw qv::Exception(QStringLiteral("Поле '%1' не может быть именем атрибута XML").arg(name));
    }

    QDomDocument doc;
    const QString path = CataloguePath();
    if (QFileInfo(path).isFile())
        LoadXmlDocument(doc, path);
    QDomElement root = doc.documentElement();
    if (root.isNull()) {
        root = doc.createElement(QStringLiteral("RootCA"));
        doc.appendChild(root);
    }
    root.setAttribute(QStringLiteral("DateUpdate"), qv::DateTimeToStr(qv::Now()));

    // The catalogue is saved in the end also when a record failed: what the run reached stays.
    std::exception_ptr failure;
    try {
        ADODataSet->First();
        while (!ADODataSet->Eof()) {
            QDomElement node = FindCANode(root);
            if (node.isNull()) {
                node = doc.createElement(QStringLiteral("CAInfo"));
                root.appendChild(node);
            }
            for (int i = 0; i < ADODataSet->FieldCount(); ++i) {
                const qv::mdb::TField *field = ADODataSet->Fields(i);
                node.setAttribute(field->FieldName(), field->AsString());
            }
            const QString id = FolderName(ADODataSet->FieldByName(QStringLiteral("ID"))->Value());
            for (const char *sub : {"Root", "Clr", "Cross"}) {
                const QString dir = qv::IncludeTrailingChar(
                    folder + QStringLiteral("RootCA/CAFiles/") + id + QLatin1Char('/') + QLatin1String(sub), QLatin1Char('/'));
                QDir().mkpath(dir);   // a folder that cannot be made is not reported
            }
            ADODataSet->Next();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    QStringList columns;
    for (int i = 0; i < ADODataSet->FieldCount(); ++i)
        columns << ADODataSet->Fields(i)->FieldName();
    SaveXmlDocument(doc, columns, path);
    if (failure)
        std::rethrow_exception(failure);
}
