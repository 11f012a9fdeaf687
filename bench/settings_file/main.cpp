// Time of reading a settings file into the settings store and saving it back, as the main window
// does at start and at exit, for files of N keys in one section and of N sections of one key;
// each run in a process of its own so that its peak memory is its own.
//   bench_settings_file [N...]          (default: 2000 20000 50000)
#include "../qvBenchRuns.h"
#include "platform/base/qvException.h"
#include "support/qvSetting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {

const char kUsage[] = "usage: bench_settings_file [N...]\n"
                      "Times reading and saving a settings file of N keys in one section and one of N\n"
                      "sections, one process each (default: 2000 20000 50000).\n";

enum class Shape { Keys, Sections };

QByteArray settingsText(Shape shape, int n)
{
    QByteArray text = "[Main]\r\nFormPos=0,1,100,100,800,600\r\nedFullDir=0\r\n\r\n";
    if (shape == Shape::Keys)
        text += "[Many]\r\n";
    for (int i = 0; i < n; ++i) {
        if (shape == Shape::Sections)
            text += "[COL_" + QByteArray::number(i) + "]\r\n";
        text += "Width" + QByteArray::number(i) + "=" + QByteArray::number(100 + i % 300) + "\r\n";
    }
    return text;
}

int runOne(Shape shape, int n)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Orvane.ini");
    const QByteArray text = settingsText(shape, n);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return 1;
    file.close();
    QElapsedTimer timer;
    timer.start();
    qv::TqvSettingManager store(QString{});
    try {
        store.Load(path, false);
    } catch (const qv::Exception &e) {
        std::printf("%d: %s\n", n, qPrintable(e.message()));
        return 0;
    }
    const qint64 loadMs = timer.restart();
    store.Save(path, false);
    const qint64 saveMs = timer.elapsed();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%d %s (%lld bytes): read %lld ms, save %lld ms, %d settings, peak memory %ld MB\n", n,
                shape == Shape::Keys ? "keys in one section" : "sections of one key",
                static_cast<long long>(text.size()), static_cast<long long>(loadMs), static_cast<long long>(saveMs),
                store.Count(), usage.ru_maxrss / 1024);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    int exitCode = 0;
    const std::optional<QList<int>> sizes = BenchSizes(argc, argv, kUsage, {2000, 20000, 50000}, exitCode);
    if (!sizes)
        return exitCode;
    for (const Shape shape : {Shape::Keys, Shape::Sections}) {
        const bool ran = RunEachInChild(*sizes, [&](int n) {
            QCoreApplication app(argc, argv);
            return runOne(shape, n);
        });
        if (!ran)
            return 1;
    }
    return 0;
}
