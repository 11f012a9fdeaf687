// The desktop program's own entry, watched for the tests of its command line: when the main
// window closes (ORVANE_SCREENSHOT makes the run close it after its first check) its caption,
// its rows and every message the run showed are printed on standard output, one per line:
// "caption <text>", "row <file name>\t<result>", "message <text>". Every dialog is answered by
// cancelling.
#include "orvane/OrvaneProgram.h"
#include "orvane/Orvane_FRM.h"
#include "support/gui/qvDialogHost.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

namespace {

qv::ScriptedDialogHost *s_host = nullptr;

void print(const char *what, const QString &text)
{
    std::printf("%s %s\n", what, text.toUtf8().constData());
}

class CloseWatcher : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && watched == frmOrvaneFiles) {
            print("caption", frmOrvaneFiles->windowTitle());
            for (int i = 0; i < frmOrvaneFiles->tlFiles->topLevelItemCount(); ++i) {
                const QTreeWidgetItem *row = frmOrvaneFiles->tlFiles->topLevelItem(i);
                print("row", row->text(TfrmOrvaneFiles::clFileName) + QLatin1Char('\t') + row->text(TfrmOrvaneFiles::clResult));
            }
            for (const auto &box : s_host->messageBoxes)
                print("message", box.text);
            for (const QString &dialog : s_host->unanswered)
                print("message", dialog);
            std::fflush(stdout);
        }
        return false;
    }
};

// Runs when the program makes its application object: waits for the main window.
void watch()
{
    s_host = new qv::ScriptedDialogHost;
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        if (!frmOrvaneFiles)
            return;
        poll->stop();
        poll->deleteLater();
        frmOrvaneFiles->installEventFilter(new CloseWatcher);
    });
    poll->start(0);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watch)

int main(int argc, char *argv[])
{
    return OrvaneMain(argc, argv);
}
