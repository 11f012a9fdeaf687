#pragma once
// The program's start-up and shut-down, shared by main() and the tests.
#include <QString>
#include <QStringList>

class QApplication;

// The first command-line parameter: the path to check (empty: nothing to check). A parameter
// given wrapped in double quotes, as the Explorer-style launchers pass it, loses the quotes.
QString FirstParam(const QStringList &arguments);

// Qt's own dialogs speak Russian like the program, whatever the locale: Qt's "qtbase_ru"
// translations are installed (once). False when they cannot be loaded.
bool LoadQtRussianTranslations();
// The windows ask for "Tahoma": Wine's metric-compatible one, outside fontconfig's folders, is
// registered when present (once). The number of font files registered.
int RegisterTahomaFonts();

// Module start-up in dependency order, and shut-down in the reverse order.
void StartModules();
void StopModules();

// Runs the program with `path` to check (empty: nothing): modules, windows, message loop,
// shut-down. With the environment variable
// ORVANE_SCREENSHOT set, the main window is grabbed into that PNG file after the first
// activation's check, and the program ends.
int RunOrvane(QApplication &app, const QString &path);

// The program's entry: the COM server's registration switches end the run before any window (or
// display) is needed; any other first parameter, one that starts with "-" or is one of Qt's own
// options too, is the path to check (RunOrvane).
int OrvaneMain(int argc, char *argv[]);
