#pragma once
// The program's start-up and shut-down, shared by main() and the tests.
#include <QByteArray>
#include <QByteArrayList>
#include <QString>

class QApplication;

// The first command-line parameter's bytes: the path to check (empty: nothing to check). A
// parameter given wrapped in double quotes, as the Explorer-style launchers pass it, loses the
// quotes.
QByteArray FirstParam(const QByteArrayList &arguments);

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
// shut-down. A path that is not valid UTF-8 is not checked: its row says so. With the environment variable
// ORVANE_SCREENSHOT set, the main window is grabbed into that PNG file after the first
// activation's check, and the program ends.
int RunOrvane(QApplication &app, const QByteArray &path);

// The program's entry: the COM server's registration switches end the run before any window (or
// display) is needed; any other first parameter, one that starts with "-" or is one of Qt's own
// options too, is the path to check (RunOrvane).
int OrvaneMain(int argc, char *argv[]);
