#pragma once
// Messages of the output sink.
#include <QString>

namespace qv {

// No list and no file to write to.
inline QString SqvOutputNoStorage()
{
    return QStringLiteral("Не задано хранилище для списка сообщений.");
}

// The file cannot be opened: the system's error code, then the file name.
inline QString SqvOutputOpenError(int ioResult, const QString &fileName)
{
    return QStringLiteral("Ошибка при открытии выходного файла. IOResult [%1].\n\n%2").arg(QString::number(ioResult), fileName);
}

} // namespace qv
