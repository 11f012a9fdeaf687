#pragma once
// Registry hives (and certificate stores) of a test: the machine's and the user's places point
// into a temporary folder for the object's life.
#include "platform/registry/TRegistry.h"
#include "qvTestEnv.h"

#include <QFile>
#include <QTemporaryDir>

#include <optional>

struct TempHives {
    QString machineDir() const { return tmp.path() + QStringLiteral("/machine/"); }
    QString userDir() const { return tmp.path() + QStringLiteral("/user/"); }

    QTemporaryDir tmp;
    ScopedEnv machine{"ORVANE_MACHINE_DIR", QFile::encodeName(tmp.path() + QStringLiteral("/machine"))};
    ScopedEnv user{"ORVANE_USER_DIR", QFile::encodeName(tmp.path() + QStringLiteral("/user"))};
};

// A text value of a key (the default value when no name is given); nullopt when the key is missing.
inline std::optional<QString> RegText(qv::reg::HKEY root, const QString &key, const QString &name = QString())
{
    qv::reg::TRegistry r(qv::reg::KEY_READ);
    r.SetRootKey(root);
    if (!r.OpenKeyReadOnly(key))
        return std::nullopt;
    return r.ReadString(name);
}
