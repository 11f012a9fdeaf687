#include "platform/registry/RegHive.h"

#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>

namespace qv::reg {

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00";
constexpr int kWrapColumn = 76;

// The name as the index keeps it: each code point folded on its own, as QString::compare folds
// without regard to case, so that two names are one exactly when that compare says so.
QString folded(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name[i], name[i + 1]);
            ++i;
        }
        c = QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(c)) {
            out += QChar(QChar::highSurrogate(c));
            out += QChar(QChar::lowSurrogate(c));
        } else {
            out += QChar(c);
        }
    }
    return out;
}

// Takes the entry of that name out of a list and its index; the entries after it move up.
template <typename T>
bool eraseIndexed(std::vector<T> *list, QHash<QString, qsizetype> *index, const QString &name)
{
    const auto found = index->constFind(folded(name));
    if (found == index->cend())
        return false;
    const qsizetype at = found.value();
    index->erase(found);
    list->erase(list->begin() + at);
    for (auto it = index->begin(); it != index->end(); ++it)
        if (it.value() > at)
            --it.value();
    return true;
}

bool hasControl(const QString &s)
{
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QString quoted(const QString &s)
{
    QString out;
    out.reserve(s.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : s) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// Reads a quoted text at line[*pos] (the opening quote); *pos ends past the closing quote.
bool readQuoted(QStringView line, qsizetype *pos, QString *out, QString *why)
{
    qsizetype i = *pos + 1;
    out->clear();
    while (i < line.size()) {
        const QChar c = line[i];
        if (c == QLatin1Char('"')) {
            *pos = i + 1;
            return true;
        }
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= line.size() || (line[i + 1] != QLatin1Char('\\') && line[i + 1] != QLatin1Char('"'))) {
                *why = QStringLiteral("bad escape in quoted text");
                return false;
            }
            ++i;
        }
        *out += line[i];
        ++i;
    }
    *why = QStringLiteral("quoted text not closed");
    return false;
}

bool parseHexBytes(QStringView text, QByteArray *out)
{
    out->clear();
    text = text.trimmed();
    if (text.isEmpty())
        return true;
    for (QStringView part : text.split(QLatin1Char(','))) {
        part = part.trimmed();
        bool ok = false;
        const uint byte = part.toUInt(&ok, 16);
        if (!ok || part.size() > 2 || byte > 0xff)
            return false;
        out->append(char(byte));
    }
    return true;
}

// A string value that a quoted text can carry: UTF-16 ending in one terminator, no control
// characters before it.
bool quotable(const QByteArray &data, QString *text)
{
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    const qsizetype n = data.size() / 2 - 1;
    if (qFromLittleEndian<quint16>(data.constData() + 2 * n) != 0)
        return false;
    QString s(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        s[i] = QChar(qFromLittleEndian<quint16>(data.constData() + 2 * i));
    if (hasControl(s))
        return false;
    // Lone surrogates would not survive UTF-8.
    if (QString::fromUtf8(s.toUtf8()) != s)
        return false;
    *text = s;
    return true;
}

void appendHex(QByteArray *out, qsizetype column, const QByteArray &data)
{
    static const char digits[] = "0123456789abcdef";
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (i > 0) {
            out->append(',');
            ++column;
            if (column + 3 > kWrapColumn) {
                out->append("\\\n  ");
                column = 2;
            }
        }
        const uchar b = uchar(data[i]);
        out->append(digits[b >> 4]);
        out->append(digits[b & 15]);
        column += 2;
    }
}

void writeValue(QByteArray *out, const RegValue &v)
{
    QByteArray line = v.name.isEmpty() ? QByteArray("@") : quoted(v.name).toUtf8();
    line += '=';
    QString text;
    if (v.type == REG_SZ && quotable(v.data, &text)) {
        line += quoted(text).toUtf8();
        out->append(line);
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        line += "dword:" + QByteArray::number(qFromLittleEndian<quint32>(v.data.constData()), 16).rightJustified(8, '0');
        out->append(line);
    } else {
        line += v.type == REG_BINARY ? QByteArray("hex:") : "hex(" + QByteArray::number(v.type, 16) + "):";
        out->append(line);
        appendHex(out, line.size(), v.data);
    }
    out->append('\n');
}

void writeSection(QByteArray *out, const RegNode &node, const QByteArray &path)
{
    out->append('[');
    out->append(path);
    out->append("]\n");
    for (const RegValue &v : node.values())
        writeValue(out, v);
    out->append('\n');
}

} // namespace

bool IsValidKeyName(const QString &name)
{
    return !name.isEmpty() && name.size() <= 255 && !name.contains(QLatin1Char('\\')) && !hasControl(name);
}

bool IsValidValueName(const QString &name)
{
    return name.size() <= 16383 && !hasControl(name);
}

RegNode::~RegNode()
{
    std::vector<std::unique_ptr<RegNode>> pending = std::move(m_keys);
    while (!pending.empty()) {
        std::unique_ptr<RegNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto &k : node->m_keys)
            pending.push_back(std::move(k));
        node->m_keys.clear();
    }
}

RegNode *RegNode::child(const QString &name) const
{
    const auto it = m_keyIndex.constFind(folded(name));
    return it == m_keyIndex.cend() ? nullptr : m_keys[it.value()].get();
}

RegNode *RegNode::addChild(const QString &name)
{
    m_keyIndex.insert(folded(name), qsizetype(m_keys.size()));
    m_keys.push_back(std::make_unique<RegNode>(name));
    return m_keys.back().get();
}

bool RegNode::removeChild(const QString &name)
{
    return eraseIndexed(&m_keys, &m_keyIndex, name);
}

RegValue *RegNode::value(const QString &name)
{
    const auto it = m_valueIndex.constFind(folded(name));
    return it == m_valueIndex.cend() ? nullptr : &m_values[it.value()];
}

const RegValue *RegNode::value(const QString &name) const
{
    return const_cast<RegNode *>(this)->value(name);
}

void RegNode::setValue(RegValue value)
{
    QString key = folded(value.name);
    const auto it = m_valueIndex.constFind(key);
    if (it != m_valueIndex.cend()) {
        RegValue &old = m_values[it.value()];
        old.type = value.type;
        old.data = std::move(value.data);
        return;
    }
    m_valueIndex.insert(std::move(key), qsizetype(m_values.size()));
    m_values.push_back(std::move(value));
}

bool RegNode::removeValue(const QString &name)
{
    return eraseIndexed(&m_values, &m_valueIndex, name);
}

void RegNode::clear()
{
    m_values.clear();
    m_valueIndex.clear();
    m_keys.clear();
    m_keyIndex.clear();
}

RegNode *Hive::find(const QStringList &path)
{
    RegNode *node = &m_root;
    for (const QString &part : path) {
        node = node->child(part);
        if (!node)
            return nullptr;
    }
    return node;
}

RegNode *Hive::create(const QStringList &path, bool *created)
{
    if (created)
        *created = false;
    if (path.size() > kMaxKeyDepth)
        return nullptr;
    RegNode *node = &m_root;
    for (const QString &part : path) {
        RegNode *next = node->child(part);
        if (!next) {
            next = node->addChild(part);
            if (created)
                *created = true;
        }
        node = next;
    }
    return node;
}

bool Hive::remove(const QStringList &path)
{
    if (path.isEmpty())
        return false;
    RegNode *parent = find(path.mid(0, path.size() - 1));
    return parent && parent->removeChild(path.last());
}

bool Hive::parse(const QByteArray &bytes, QString *error)
{
    m_root.clear();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    int lineNo = 0;
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("line %1: %2").arg(lineNo).arg(why);
        m_root.clear();
        return false;
    };
    if (decoder.hasError())
        return fail(QStringLiteral("not UTF-8 text"));
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    const QList<QStringView> lines = QStringView(text).split(QLatin1Char('\n'));
    bool headerSeen = false;
    RegNode *current = nullptr;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        lineNo = int(i + 1);
        QStringView line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        if (!headerSeen) {
            if (line.trimmed() != QLatin1String(kHeader))
                return fail(QStringLiteral("not a registry file (no \"%1\" line)").arg(QLatin1String(kHeader)));
            headerSeen = true;
            continue;
        }
        if (line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return fail(QStringLiteral("key line without \"]\""));
            if (line.count(QLatin1Char('\\')) > kMaxKeyDepth)
                return fail(QStringLiteral("key deeper than %1 levels").arg(kMaxKeyDepth));
            const QList<QStringView> parts = line.mid(1, line.size() - 2).split(QLatin1Char('\\'));
            if (parts.first().compare(m_rootName, Qt::CaseInsensitive) != 0)
                return fail(QStringLiteral("key outside %1").arg(m_rootName));
            QStringList path;
            path.reserve(parts.size() - 1);
            for (qsizetype p = 1; p < parts.size(); ++p) {
                path << parts[p].toString();
                if (!IsValidKeyName(path.last()))
                    return fail(QStringLiteral("bad key name"));
            }
            current = create(path, nullptr);
            continue;
        }
        if (!line.startsWith(QLatin1Char('"')) && !line.startsWith(QLatin1Char('@')))
            return fail(QStringLiteral("unexpected text"));
        if (!current)
            return fail(QStringLiteral("value before any key"));
        RegValue v;
        qsizetype pos = 0;
        QString why;
        if (line.startsWith(QLatin1Char('@'))) {
            pos = 1;
        } else if (!readQuoted(line, &pos, &v.name, &why)) {
            return fail(why);
        }
        if (pos >= line.size() || line[pos] != QLatin1Char('='))
            return fail(QStringLiteral("\"=\" expected after the value name"));
        ++pos;
        const QStringView rest = line.mid(pos);
        if (rest.startsWith(QLatin1Char('"'))) {
            QString s;
            qsizetype q = 0;
            if (!readQuoted(rest, &q, &s, &why))
                return fail(why);
            if (!rest.mid(q).trimmed().isEmpty())
                return fail(QStringLiteral("text after the closing quote"));
            v.type = REG_SZ;
            v.data = StringToRegData(s);
        } else if (rest.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
            const QStringView digits = rest.mid(6).trimmed();
            bool ok = false;
            const uint n = digits.toUInt(&ok, 16);
            if (!ok || digits.isEmpty() || digits.size() > 8)
                return fail(QStringLiteral("bad dword"));
            v.type = REG_DWORD;
            v.data.resize(4);
            qToLittleEndian<quint32>(n, v.data.data());
        } else if (rest.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
            qsizetype colon = rest.indexOf(QLatin1Char(':'));
            if (colon < 0)
                return fail(QStringLiteral("\":\" expected after hex"));
            const QStringView kind = rest.left(colon);
            if (kind.compare(QLatin1String("hex"), Qt::CaseInsensitive) == 0) {
                v.type = REG_BINARY;
            } else if (kind.size() > 5 && kind.startsWith(QLatin1String("hex("), Qt::CaseInsensitive)
                       && kind.endsWith(QLatin1Char(')'))) {
                bool ok = false;
                v.type = kind.mid(4, kind.size() - 5).toUInt(&ok, 16);
                if (!ok)
                    return fail(QStringLiteral("bad value type"));
            } else {
                return fail(QStringLiteral("bad value type"));
            }
            QString hex = rest.mid(colon + 1).trimmed().toString();
            while (hex.endsWith(QLatin1Char('\\'))) {
                hex.chop(1);
                if (++i >= lines.size())
                    return fail(QStringLiteral("continued line at the end"));
                lineNo = int(i + 1);
                QStringView next = lines[i];
                if (next.endsWith(QLatin1Char('\r')))
                    next.chop(1);
                hex += next.trimmed();
            }
            if (!parseHexBytes(hex, &v.data))
                return fail(QStringLiteral("bad hex data"));
        } else {
            return fail(QStringLiteral("bad value data"));
        }
        current->setValue(std::move(v));
    }
    if (!headerSeen) {
        lineNo = 1;
        return fail(QStringLiteral("not a registry file (no \"%1\" line)").arg(QLatin1String(kHeader)));
    }
    return true;
}

bool Hive::serialize(QByteArray *text, qsizetype maxSize) const
{
    QByteArray &out = *text;
    out = kHeader;
    out += "\n\n";
    QByteArray path = m_rootName.toUtf8();
    if (!m_root.values().empty())
        writeSection(&out, m_root, path);
    // Depth first in stored order, each key's section before its subkeys', without recursion.
    struct Frame {
        const RegNode *node;
        qsizetype pathSize;
        size_t next;
    };
    std::vector<Frame> stack{{&m_root, path.size(), 0}};
    while (!stack.empty() && out.size() <= maxSize) {
        Frame &top = stack.back();
        if (top.next == top.node->keys().size()) {
            stack.pop_back();
            continue;
        }
        const RegNode &key = *top.node->keys()[top.next++];
        path.truncate(top.pathSize);
        path += '\\';
        path += key.name().toUtf8();
        writeSection(&out, key, path);
        stack.push_back({&key, path.size(), 0});
    }
    return out.size() <= maxSize;
}

QByteArray StringToRegData(const QString &text)
{
    QByteArray data((text.size() + 1) * 2, '\0');
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text[i].unicode(), data.data() + 2 * i);
    return data;
}

QString RegDataToString(const QByteArray &data)
{
    QString s;
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        const quint16 c = qFromLittleEndian<quint16>(data.constData() + i);
        if (c == 0)
            break;
        s += QChar(c);
    }
    return s;
}

} // namespace qv::reg
