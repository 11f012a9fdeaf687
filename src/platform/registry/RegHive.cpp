/*
 * Keeps one registry hive in memory and converts it to and from the registry-file text. Each
 * RegNode keeps its values and subkeys in vectors in stored order, plus an open-addressed index
 * per vector keyed by FoldedNameHash, so that name lookups ignore case; findIndexed, addIndexed
 * and eraseIndexed keep each index in step with its vector. Hive::parse clears the root, then
 * walks the text line by line, reaching keys through those indexes and storing values with
 * setValue; on any error it clears the root again. Hive::serialize walks the tree depth first with
 * an explicit stack, and the write helpers escape names and text and wrap long hex lines.
 */
#include "platform/registry/RegHive.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <array>

namespace qv::reg {

namespace {

// Must be the first non-blank line when parsing, compared after trimming, and is always the first
// line written.
const char kHeader[] = "Windows Registry Editor Version 5.00";
// appendHex breaks a hex line before the next byte would pass this column.
constexpr int kWrapColumn = 76;

// SipHash-1-3: a keyed hash, so that whoever writes a hive cannot know which names collide.
class SipHash13 {
public:
    SipHash13(quint64 k0, quint64 k1)
        : v0(k0 ^ 0x736f6d6570736575ull), v1(k1 ^ 0x646f72616e646f6dull), v2(k0 ^ 0x6c7967656e657261ull),
          v3(k1 ^ 0x7465646279746573ull)
    {
    }
    void add(quint64 word)
    {
        v3 ^= word;
        // One compression round per word; finish runs three more, so this is the 1-3 variant the
        // class name states.
        round();
        v0 ^= word;
    }
    // `last` holds the bytes after the last whole word and, in its top byte, the length in bytes.
    quint64 finish(quint64 last)
    {
        add(last);
        // Marks the end of input before the final rounds, so a message cannot be extended to reach
        // the same state.
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }

private:
    static quint64 rotl(quint64 x, int b) { return (x << b) | (x >> (64 - b)); }
    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13) ^ v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotl(v1, 17) ^ v2;
        v2 = rotl(v2, 32);
    }
    quint64 v0, v1, v2, v3;
};

// Drawn once a process from the system's random source, as Qt seeds its own hash tables.
const std::array<quint64, 2> &processKey()
{
    // A function-local static is initialised once, even when threads race on the first call, so
    // every hash in the process uses the same key.
    static const std::array<quint64, 2> key = [] {
        std::array<quint64, 2> k;
        QRandomGenerator::system()->fillRange(k.data(), k.size());
        return k;
    }();
    return key;
}

} // namespace

// The hash of the name with each code point folded on its own, as QString::compare folds without
// regard to case: names that compare equal hash alike. Each folded code point (at most 21 bits)
// goes in as three bytes, packed into words as it comes, without a copy of the name.
size_t FoldedNameHash(QStringView name)
{
    const std::array<quint64, 2> &key = processKey();
    SipHash13 hash(key[0], key[1]);
    quint64 word = 0;
    int bits = 0; // of `word` filled
    quint64 bytes = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // A high surrogate followed by a low one is joined into one code point; a lone surrogate
        // is folded as it stands.
        char32_t c = name[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name[i], name[i + 1]);
            ++i;
        }
        const quint64 folded = QChar::toCaseFolded(c);
        // Each code point takes a 24-bit slot. For "ab", 'a' sits in bits 0–23 and 'b' in bits
        // 24–47, leaving bits at 48; a third character would overflow the word.
        word |= folded << bits;
        bits += 24;
        if (bits >= 64) {
            hash.add(word);
            bits -= 64;
            // Keeps the part of `folded` that did not fit. With bits 48 before, the sum is 72, so
            // 8 bits are left over and folded >> 16 starts the next word with its top 8 bits. With
            // bits exactly 0 the shift is 24 and the word starts empty.
            word = folded >> (24 - bits);
        }
        bytes += 3;
    }
    // The byte count in the top byte means "a" and "a" followed by a folded NUL differ even where
    // their words match.
    return size_t(hash.finish(word | bytes << 56));
}

namespace {

// The position of the name in a list through its index, or -1.
template <typename Slot, typename NameAt>
qsizetype findIndexed(const std::vector<Slot> &index, const QString &name, size_t hash, NameAt nameAt)
{
    if (index.empty())
        return -1;
    // The table size is always a power of two (16, then doubled), so masking wraps the probe
    // around the table.
    const size_t mask = index.size() - 1;
    // Linear probing; it ends because addIndexed keeps the table at most half full, so a free slot
    // is always reached.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot &slot = index[i];
        if (slot.position < 0)
            return -1;
        // Hashes are compared first, so the case-insensitive string compare runs only on likely
        // matches.
        if (slot.hash == hash && nameAt(slot.position).compare(name, Qt::CaseInsensitive) == 0)
            return slot.position;
    }
}

// Notes a position in the index of a list that now holds `count` entries; the table stays at most
// half full.
template <typename Slot>
void addIndexed(std::vector<Slot> *index, size_t count, size_t hash, qsizetype position)
{
    // Grows when the new count would leave the table more than half full. For example, 16 slots
    // with count 9 gives 16 < 18, so it doubles to 32. Because count rises by one at a time, one
    // doubling is always enough.
    if (index->size() < 2 * count) {
        std::vector<Slot> old(std::max<size_t>(16, index->size() * 2));
        old.swap(*index);
        // Re-inserts the old entries into the doubled table; the new entry is added below, after
        // the rehash.
        for (const Slot &slot : old)
            if (slot.position >= 0)
                addIndexed(index, count, slot.hash, slot.position);
    }
    const size_t mask = index->size() - 1;
    size_t i = hash & mask;
    // Probes from the home slot to the first free one; a free slot exists because of the growth
    // above.
    while ((*index)[i].position >= 0)
        i = (i + 1) & mask;
    (*index)[i] = Slot{hash, position};
}

// Takes the entry of that name out of a list; the index is made again for the positions after it.
template <typename T, typename Slot, typename NameAt>
bool eraseIndexed(std::vector<T> *list, std::vector<Slot> *index, const QString &name, NameAt nameAt)
{
    const qsizetype at = findIndexed(*index, name, FoldedNameHash(name), nameAt);
    if (at < 0)
        return false;
    // Erasing shifts every later entry down by one, so the stored positions no longer hold and the
    // whole index is rebuilt. Each removal therefore costs time in proportion to the list.
    list->erase(list->begin() + at);
    // Keeps the table size and only marks every slot free; addIndexed below will not grow it,
    // since the list has just shrunk.
    index->assign(index->size(), Slot{});
    for (qsizetype i = 0; i < qsizetype(list->size()); ++i)
        addIndexed(index, list->size(), FoldedNameHash(nameAt(i)), i);
    return true;
}

bool hasControl(const QString &s)
{
    // Counts the C0 controls and DEL only. Characters from U+0080 on pass, so they may appear in
    // names and quoted text.
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QString quoted(const QString &s)
{
    QString out;
    out.reserve(s.size() + 2);
    out += QLatin1Char('"');
    qsizetype from = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('\\') || s[i] == QLatin1Char('"')) {
            // Copies the run before the special character and then a backslash. The character
            // itself starts the next run, so a"b becomes "a\"b".
            out.append(QStringView(s).mid(from, i - from)).append(QLatin1Char('\\'));
            from = i;
        }
    }
    out.append(QStringView(s).mid(from));
    out += QLatin1Char('"');
    return out;
}

// Reads a quoted text at line[*pos] (the opening quote); *pos ends past the closing quote.
bool readQuoted(QStringView line, qsizetype *pos, QString *out, QString *why)
{
    qsizetype i = *pos + 1;
    out->clear();
    while (i < line.size()) {
        // The run up to the next quote or backslash goes in at once: a value may be megabytes long.
        qsizetype end = i;
        while (end < line.size() && line[end] != QLatin1Char('"') && line[end] != QLatin1Char('\\'))
            ++end;
        out->append(line.mid(i, end - i));
        i = end;
        if (i == line.size())
            break;
        if (line[i] == QLatin1Char('"')) {
            *pos = i + 1;
            return true;
        }
        if (i + 1 >= line.size() || (line[i + 1] != QLatin1Char('\\') && line[i + 1] != QLatin1Char('"'))) {
            *why = QStringLiteral("bad escape in quoted text");
            return false;
        }
        *out += line[i + 1];
        i += 2;
    }
    *why = QStringLiteral("quoted text not closed");
    return false;
}

bool parseHexBytes(QStringView text, QByteArray *out)
{
    out->clear();
    // An empty list, such as "hex:" with no bytes, gives empty data and succeeds.
    text = text.trimmed();
    if (text.isEmpty())
        return true;
    for (QStringView part : text.split(QLatin1Char(','))) {
        part = part.trimmed();
        bool ok = false;
        const uint byte = part.toUInt(&ok, 16);
        // Each byte must be one or two hex digits. An empty item, as in "01,,02", fails toUInt.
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
    // Needs an even number of bytes, at least one UTF-16 unit; an odd size cannot be UTF-16 text.
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    const qsizetype n = data.size() / 2 - 1;
    // The last unit must be zero. An earlier zero counts as a control character, so exactly one
    // terminator passes.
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

// `column` is the byte width already on the current line, so the name prefix counts toward the
// wrap.
void appendHex(QByteArray *out, qsizetype column, const QByteArray &data)
{
    static const char digits[] = "0123456789abcdef";
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (i > 0) {
            out->append(',');
            ++column;
            // Breaks when the next byte's two digits would pass kWrapColumn. At column 74, the
            // comma makes 75, and 75 + 3 > 76 wraps, putting the backslash at column 76.
            if (column + 3 > kWrapColumn) {
                // The continuation line starts with two spaces; parse trims them and the trailing
                // backslash off again.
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
    // The default value, whose name is empty, is written as @; any other name is quoted and
    // escaped.
    QByteArray line = v.name.isEmpty() ? QByteArray("@") : quoted(v.name).toUtf8();
    line += '=';
    QString text;
    // A string value that quotable cannot carry, such as one with control characters, falls
    // through to the hex(<type>) form so that its bytes survive.
    if (v.type == REG_SZ && quotable(v.data, &text)) {
        line += quoted(text).toUtf8();
        out->append(line);
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        // Written as eight lower-case hex digits, zero-padded. A 4-byte value holding 10 gives
        // dword:0000000a.
        line += "dword:" + QByteArray::number(qFromLittleEndian<quint32>(v.data.constData()), 16).rightJustified(8, '0');
        out->append(line);
    } else {
        // Any type other than REG_BINARY, and a REG_DWORD whose data is not 4 bytes, keeps its
        // type number in hex within hex(...).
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
    // Each section ends with a blank line, which parse skips.
    out->append('\n');
}

} // namespace

bool IsValidKeyName(const QString &name)
{
    // Backslash is refused because it separates the parts of a key path; 255 is the limit this
    // code enforces.
    return !name.isEmpty() && name.size() <= 255 && !name.contains(QLatin1Char('\\')) && !hasControl(name);
}

bool IsValidValueName(const QString &name)
{
    return name.size() <= 16383 && !hasControl(name);
}

RegNode::~RegNode()
{
    // Flattens the tree into a work list. Each popped node has its subkeys moved out before it is
    // freed, so its own destructor finds m_keys empty and nesting never deepens the call stack.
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
    // Looks up the name through m_keyIndex, ignoring case; a missing name gives null.
    const qsizetype at = findIndexed(m_keyIndex, name, FoldedNameHash(name), [this](qsizetype i) -> const QString & { return m_keys[i]->name(); });
    return at < 0 ? nullptr : m_keys[at].get();
}

RegNode *RegNode::addChild(const QString &name)
{
    // Nodes are held by unique_ptr, so a pointer returned here stays valid when m_keys grows.
    // parse relies on this when it keeps pointers in lastNodes.
    m_keys.push_back(std::make_unique<RegNode>(name));
    // Adds the new subkey's position to m_keyIndex, growing the index if the table would become
    // more than half full.
    addIndexed(&m_keyIndex, m_keys.size(), FoldedNameHash(name), qsizetype(m_keys.size() - 1));
    return m_keys.back().get();
}

bool RegNode::removeChild(const QString &name)
{
    return eraseIndexed(&m_keys, &m_keyIndex, name, [this](qsizetype i) -> const QString & { return m_keys[i]->name(); });
}

RegValue *RegNode::value(const QString &name)
{
    const qsizetype at = findIndexed(m_valueIndex, name, FoldedNameHash(name), [this](qsizetype i) -> const QString & { return m_values[i].name; });
    return at < 0 ? nullptr : &m_values[at];
}

const RegValue *RegNode::value(const QString &name) const
{
    // Reuses the non-const lookup; the cast is only for that lookup, and nothing is written.
    return const_cast<RegNode *>(this)->value(name);
}

void RegNode::setValue(RegValue value)
{
    const size_t hash = FoldedNameHash(value.name);
    const qsizetype at = findIndexed(m_valueIndex, value.name, hash, [this](qsizetype i) -> const QString & { return m_values[i].name; });
    // An existing value keeps its first spelling and its place in the order; only the type and
    // data are replaced.
    if (at >= 0) {
        m_values[at].type = value.type;
        m_values[at].data = std::move(value.data);
        return;
    }
    m_values.push_back(std::move(value));
    addIndexed(&m_valueIndex, m_values.size(), hash, qsizetype(m_values.size() - 1));
}

bool RegNode::removeValue(const QString &name)
{
    return eraseIndexed(&m_values, &m_valueIndex, name, [this](qsizetype i) -> const QString & { return m_values[i].name; });
}

void RegNode::clear()
{
    m_values.clear();
    // Empty index vectors make findIndexed return -1 at once, and addIndexed rebuilds them at 16
    // slots.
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
    // The depth is checked before anything is created, so a refused path leaves the hive
    // unchanged.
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
    // An empty path would name the root, which cannot be removed.
    if (path.isEmpty())
        return false;
    // The parent is found by every part but the last, and removeChild then drops the last part's
    // subtree.
    RegNode *parent = find(path.mid(0, path.size() - 1));
    return parent && parent->removeChild(path.last());
}

bool Hive::parse(const QByteArray &bytes, QString *error)
{
    // Starting empty means a hive is never a merge with earlier contents; fail clears it again, so
    // a failed parse leaves no partial tree.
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
    // The whole input is decoded before this check, so a bad byte anywhere rejects the file.
    if (decoder.hasError())
        return fail(QStringLiteral("not UTF-8 text"));
    // A leading byte-order mark is dropped so that the header line compares equal.
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    const QList<QStringView> lines = QStringView(text).split(QLatin1Char('\n'));
    bool headerSeen = false;
    RegNode *current = nullptr;
    QList<QStringView> lastParts;            // of the last key line, root first
    std::vector<RegNode *> lastNodes{&m_root}; // the keys it named, the root first
    for (qsizetype i = 0; i < lines.size(); ++i) {
        lineNo = int(i + 1);
        QStringView line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Blank lines are skipped everywhere. The first non-blank line must be the header, so a
        // comment line before it fails.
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
            // Counting separators before splitting bounds the work on an absurdly deep key line.
            if (line.count(QLatin1Char('\\')) > kMaxKeyDepth)
                return fail(QStringLiteral("key deeper than %1 levels").arg(kMaxKeyDepth));
            const QList<QStringView> parts = line.mid(1, line.size() - 2).split(QLatin1Char('\\'));
            // The first part must be this hive's root name, ignoring case. A line of just [root]
            // makes the root the current key.
            if (parts.first().compare(m_rootName, Qt::CaseInsensitive) != 0)
                return fail(QStringLiteral("key outside %1").arg(m_rootName));
            // Sections follow each other in the text: the keys the last one named, spelled the
            // same, are taken again without a search.
            qsizetype same = 1;
            // The shared prefix is compared with exact spelling. A prefix spelled in another case
            // falls back to child(), which still finds the same node.
            while (same < parts.size() && same < lastParts.size() && parts[same] == lastParts[same])
                ++same;
            // Drops the nodes past the shared prefix. After [R\A\B], the line [R\A\C] gives same =
            // 2, so lastNodes keeps {root, A} and only C is looked up.
            lastNodes.resize(same);
            for (qsizetype p = same; p < parts.size(); ++p) {
                const QString name = parts[p].toString();
                // An empty part, as in [R\\X] or [R\], fails here.
                if (!IsValidKeyName(name))
                    return fail(QStringLiteral("bad key name"));
                RegNode *parent = lastNodes.back();
                RegNode *next = parent->child(name);
                // Creates a missing key; addChild's precondition holds because child() has just
                // found none.
                lastNodes.push_back(next ? next : parent->addChild(name));
            }
            lastParts = parts;
            current = lastNodes.back();
            continue;
        }
        // Value lines must start in the first column; indented text is refused.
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
        // The = must follow the name directly, with no blanks in between.
        if (pos >= line.size() || line[pos] != QLatin1Char('='))
            return fail(QStringLiteral("\"=\" expected after the value name"));
        ++pos;
        const QStringView rest = line.mid(pos);
        if (rest.startsWith(QLatin1Char('"'))) {
            QString s;
            qsizetype q = 0;
            if (!readQuoted(rest, &q, &s, &why))
                return fail(why);
            // Only blanks may follow the closing quote.
            if (!rest.mid(q).trimmed().isEmpty())
                return fail(QStringLiteral("text after the closing quote"));
            v.type = REG_SZ;
            v.data = StringToRegData(s);
        } else if (rest.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
            const QStringView digits = rest.mid(6).trimmed();
            bool ok = false;
            const uint n = digits.toUInt(&ok, 16);
            // Rejects a missing number and more than eight digits, the width serialize writes.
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
            // Each trailing backslash joins the next line. lineNo follows, so an error names the
            // line where it arose, and the outer loop resumes after the last joined line.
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
        // A name repeated in one section replaces the earlier value's type and data.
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
    // The root gets a section only when it holds values; each subkey always gets one, even if
    // empty.
    if (!m_root.values().empty())
        writeSection(&out, m_root, path);
    // Depth first in stored order, each key's section before its subkeys', without recursion.
    struct Frame {
        const RegNode *node;
        qsizetype pathSize;
        size_t next;
    };
    // Each frame keeps how long `path` was at its node and which subkey comes next. With root R,
    // A's child B writes R\A\B; then its sibling C truncates back to R and writes R\C.
    std::vector<Frame> stack{{&m_root, path.size(), 0}};
    // The size is checked only between sections, so one section may pass maxSize before the loop
    // stops and false is returned.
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
    // UTF-16LE plus a two-byte terminator: "ab" gives 61 00 62 00 00 00.
    QByteArray data((text.size() + 1) * 2, '\0');
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text[i].unicode(), data.data() + 2 * i);
    return data;
}

QString RegDataToString(const QByteArray &data)
{
    QString s;
    // Stops at the first zero unit or at the end; a trailing odd byte is ignored.
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        const quint16 c = qFromLittleEndian<quint16>(data.constData() + i);
        if (c == 0)
            break;
        s += QChar(c);
    }
    return s;
}

} // namespace qv::reg
